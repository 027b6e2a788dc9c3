#include <string>

#include "report_sections.h"
#include "report_text.h"

namespace dravik::report_parts {

using json = nlohmann::json;

void write_warnings(std::ostringstream &page, const std::vector<results_file> &files) {
    page << "<section id=\"warnings\">\n<h2>Environment warnings</h2>\n";
    for (size_t f = 0; f < files.size(); ++f) {
        const json &doc = files[f].doc;
        std::vector<std::string> lines;
        const json &warnings = object_at(doc, "warnings");
        if (warnings.is_array())
            for (const json &w : warnings) lines.push_back(value_text(w));
        const json &interrupted = object_at(doc, "interrupted");
        bool stopped = interrupted.is_boolean() && interrupted.get<bool>();
        if (files.size() > 1) page << "<h3>" << file_label(f) << "</h3>\n";
        if (lines.empty() && !stopped) {
            page << "<p>None.</p>\n";
            continue;
        }
        page << "<ul class=\"warnings\">\n";
        if (stopped)
            page << "<li>The run was interrupted: only the runs that finished are in this "
                    "file.</li>\n";
        for (const std::string &line : lines) page << "<li>" << html_escape(line) << "</li>\n";
        page << "</ul>\n";
    }
    page << "</section>\n";
}

}  // namespace dravik::report_parts
