#include <string>

#include "report_sections.h"
#include "report_text.h"

namespace dravik::report_parts {

using json = nlohmann::json;

void write_title(std::ostringstream &page, const std::vector<results_file> &files) {
    const json &first = files.front().doc;
    std::string host = value_text(object_at(object_at(first, "context"), "host"));
    std::string date = value_text(object_at(first, "started"));
    std::string more = files.size() > 1 ? " and " + std::to_string(files.size() - 1) +
                                              " more file" + (files.size() > 2 ? "s" : "")
                                        : "";
    page << "<header>\n<h1>Dravik report: " << html_escape(host) << ", " << html_escape(date)
         << html_escape(more) << "</h1>\n";
    page << "<p class=\"subtitle\">usecs/call of every benchmark configuration, how it scales "
            "with the participants N, and the distribution of each run.</p>\n";
    page << "<table class=\"files\" id=\"files\">\n<tr><th>file</th><th>path</th><th>host</th>"
            "<th>started</th><th>ended</th><th>command line</th><th>dravik</th><th>build</th>"
            "<th>runs</th></tr>\n";
    for (size_t f = 0; f < files.size(); ++f) {
        const json &doc = files[f].doc;
        const json &build = object_at(doc, "build");
        std::string build_text;
        for (const char *field : {"type", "compiler", "commit", "sanitize"}) {
            const json &v = object_at(build, field);
            if (v.is_null() || (v.is_string() && v.get_ref<const std::string &>().empty()))
                continue;
            append_joined(build_text, ", ", value_text(v));
        }
        std::string command;
        const json &cl = object_at(doc, "command_line");
        if (cl.is_array())
            for (const json &word : cl) append_joined(command, " ", value_text(word));
        page << "<tr><th>" << file_label(f) << "</th><td><code>" << html_escape(files[f].path)
             << "</code></td><td>"
             << html_escape(value_text(object_at(object_at(doc, "context"), "host")))
             << "</td><td class=\"date\">" << html_escape(value_text(object_at(doc, "started")))
             << "</td><td class=\"date\">" << html_escape(value_text(object_at(doc, "ended")))
             << "</td><td><code>" << html_escape(command) << "</code></td><td>"
             << html_escape(value_text(object_at(doc, "dravik_version"))) << " (results version "
             << files[f].schema_version << ")</td><td>"
             << html_escape(build_text.empty() ? "n/a" : build_text) << "</td><td>"
             << object_at(doc, "runs").size() << "</td></tr>\n";
    }
    page << "</table>\n</header>\n";
}

}  // namespace dravik::report_parts
