// SPDX-License-Identifier: Apache-2.0
#include "page_head.h"

#include "page_css.h"
#include "page_text.h"

namespace dravik {

// Writes the fixed HTML around a page's content: write_page_head goes first and leaves html and
// body open, and write_page_end goes last to close them.
void write_page_head(std::ostream &page, std::string_view title) {
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page << "<title>" << html_escape(title) << "</title>\n";
    page << "<style>\n" << page_css << "</style>\n</head>\n<body>\n";
}

void write_page_end(std::ostream &page) {
    page << "</body>\n</html>\n";
}

}  // namespace dravik
