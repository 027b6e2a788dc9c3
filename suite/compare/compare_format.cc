// SPDX-License-Identifier: Apache-2.0
#include "compare_format.h"

namespace dravik {

namespace {

// Static storage keeps the span and the pointers handed out below valid for the whole run.
constexpr compare_format formats[] = {
    {"table", render_table},
    {"markdown", render_markdown},
    {"csv", render_csv},
    {"json", render_json},
};

}  // namespace

std::span<const compare_format> compare_formats() {
    return formats;
}

const compare_format *find_compare_format(std::string_view name) {
    // The whole name must match, case included: "CSV" finds no row.
    for (const compare_format &f : formats)
        if (name == f.name) return &f;
    return nullptr;
}

}  // namespace dravik
