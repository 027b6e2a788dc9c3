// Text of the report's page: escaping for HTML, the values of a results file
// as words, and the lists that page and plots join.
#ifndef DRAVIK_SUITE_REPORT_TEXT_H
#define DRAVIK_SUITE_REPORT_TEXT_H

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace dravik {

// Text made safe for HTML element content and quoted attribute values.
std::string html_escape(std::string_view text);

// Appends item to list, with separator after the first.
void append_joined(std::string &list, const char *separator, const std::string &item);

namespace report_parts {

// A number as "%.10g", "n/a" when it is not finite.
std::string plain_number(double value);

// A value of a results file as text: null is "n/a", lists are joined.
std::string value_text(const nlohmann::json &value);

// "file 1", "file 2", ... for the 0-based index f.
std::string file_label(size_t f);

}  // namespace report_parts

}  // namespace dravik

#endif
