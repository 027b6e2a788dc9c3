// SPDX-License-Identifier: Apache-2.0
#include <string>

#include "report_sections.h"
#include "report_text.h"

namespace dravik::report_parts {

// Several files get a heading each, a single file none. "None." needs both an empty warning list
// and a run that was not interrupted, so an interrupted run without warnings still gets a list,
// with that one item. The interruption comes before the file's own warnings.
void write_warnings(std::ostringstream &page, const std::vector<results_file> &files) {
    page << "<section id=\"warnings\">\n<h2>Environment warnings</h2>\n";
    for (size_t f = 0; f < files.size(); ++f) {
        const results_model &m = files[f].model;
        if (files.size() > 1) page << "<h3>" << file_label(f) << "</h3>\n";
        if (m.warnings.empty() && !m.interrupted) {
            page << "<p>None.</p>\n";
            continue;
        }
        page << "<ul class=\"warnings\">\n";
        if (m.interrupted)
            page << "<li>The run was interrupted: only the runs that finished are in this "
                    "file.</li>\n";
        for (const std::string &line : m.warnings) page << "<li>" << html_escape(line) << "</li>\n";
        page << "</ul>\n";
    }
    page << "</section>\n";
}

}  // namespace dravik::report_parts
