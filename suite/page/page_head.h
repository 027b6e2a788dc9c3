// SPDX-License-Identifier: Apache-2.0
// The start of every page of dravik: the doctype, the head with its title
// and the style sheet (page.css, embedded at build time), and the opening of
// the body.  The pages are self-contained: styles inline, nothing fetched,
// no script.
#ifndef DRAVIK_SUITE_PAGE_HEAD_H
#define DRAVIK_SUITE_PAGE_HEAD_H

#include <ostream>
#include <string_view>

namespace dravik {

// Writes everything up to and with <body>; title is escaped here.
void write_page_head(std::ostream &page, std::string_view title);

// Writes the end of the body and the page.
void write_page_end(std::ostream &page);

}  // namespace dravik

#endif
