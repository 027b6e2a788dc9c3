// SPDX-License-Identifier: Apache-2.0
#include "page_text.h"

namespace dravik {

// Escapes text for HTML byte by byte and joins items into lists. Bytes from 0x80 up pass
// unchanged, so UTF-8 stays whole; without the casts to unsigned char, a signed char would make
// them negative and count them as control characters.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Control characters have no place in a page: shown as U+FFFD.
                if ((unsigned char)ch < 0x20 && ch != '\t' && ch != '\n')
                    out += "&#65533;";
                else if ((unsigned char)ch == 0x7f)
                    out += "&#65533;";
                else
                    out += ch;
        }
    }
    return out;
}

void append_joined(std::string &list, const char *separator, const std::string &item) {
    // An empty list counts as having no items, so an empty first item gets no separator after it.
    if (!list.empty()) list += separator;
    list += item;
}

}  // namespace dravik
