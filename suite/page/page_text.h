// SPDX-License-Identifier: Apache-2.0
// Text of the pages: escaping for HTML and the lists pages and plots join.
#ifndef DRAVIK_SUITE_PAGE_TEXT_H
#define DRAVIK_SUITE_PAGE_TEXT_H

#include <string>
#include <string_view>

namespace dravik {

// Text made safe for HTML element content and quoted attribute values;
// control characters become U+FFFD.
std::string html_escape(std::string_view text);

// Appends item to list, with separator after the first.
void append_joined(std::string &list, const char *separator, const std::string &item);

}  // namespace dravik

#endif
