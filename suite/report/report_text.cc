// SPDX-License-Identifier: Apache-2.0
#include "report_text.h"

#include <cmath>
#include <cstdio>

namespace dravik {

using json = nlohmann::json;

namespace report_parts {

// Ten significant digits hide binary rounding: 0.1 + 0.2 comes out as 0.3.
std::string plain_number(double value) {
    if (!std::isfinite(value)) return "n/a";
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string value_text(const json &value) {
    if (value.is_null()) return "n/a";
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    if (value.is_string()) return value.get<std::string>();
    // Integers are tested before is_number, which holds for them too. dump keeps all their digits,
    // where "%.10g" would turn 12345678901 into 1.23456789e+10.
    if (value.is_number_integer()) return value.dump();
    if (value.is_number()) return plain_number(value.get<double>());
    if (value.is_array()) {
        std::string out;
        // Nested lists are flattened by the recursion: [1, [2, 3]] reads "1, 2, 3".
        for (const json &item : value) append_joined(out, ", ", value_text(item));
        return out;
    }
    return value.dump();
}

std::string text_or_na(const std::optional<std::string> &text) {
    return text ? *text : "n/a";
}

std::string file_label(size_t f) {
    return "file " + std::to_string(f + 1);
}

}  // namespace report_parts

}  // namespace dravik
