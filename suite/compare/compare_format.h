// SPDX-License-Identifier: Apache-2.0
// The output formats of `dravik compare`.  A format is a name and the
// function that renders the whole comparison from the model; the command
// knows formats only through this table, so a new one is a row here.
#ifndef DRAVIK_SUITE_COMPARE_FORMAT_H
#define DRAVIK_SUITE_COMPARE_FORMAT_H

#include <ostream>
#include <span>
#include <string_view>

#include "compare_model.h"

namespace dravik {

struct compare_format {
    const char *name;  // as --format takes it
    void (*render)(const comparison &c, std::ostream &out);
};

// Every format, in the order --format lists them; the first is the default.
std::span<const compare_format> compare_formats();

// The format called name, nullptr when there is none.
const compare_format *find_compare_format(std::string_view name);

// The formats themselves, one source each.
void render_table(const comparison &c, std::ostream &out);
void render_markdown(const comparison &c, std::ostream &out);
void render_csv(const comparison &c, std::ostream &out);
void render_json(const comparison &c, std::ostream &out);

}  // namespace dravik

#endif
