// SPDX-License-Identifier: Apache-2.0
// Text of the report's page: the values of a results file as words (the
// escaping is page_text.h's).
#ifndef DRAVIK_SUITE_REPORT_TEXT_H
#define DRAVIK_SUITE_REPORT_TEXT_H

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "page_text.h"

namespace dravik {

namespace report_parts {

// A number as "%.10g", "n/a" when it is not finite.
std::string plain_number(double value);

// A value of a results file as text: null is "n/a", lists are joined.  For
// the context fields this dravik does not know, which the model keeps as the
// file has them.
std::string value_text(const nlohmann::json &value);

// A text of the model; "n/a" for one the file does not have.
std::string text_or_na(const std::optional<std::string> &text);

// "file 1", "file 2", ... for the 0-based index f.
std::string file_label(size_t f);

}  // namespace report_parts

}  // namespace dravik

#endif
