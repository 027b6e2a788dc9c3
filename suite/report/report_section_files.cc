// SPDX-License-Identifier: Apache-2.0
#include <string>

#include "report_sections.h"
#include "report_text.h"

namespace dravik::report_parts {

namespace {

// A file without a context and a context without a host both end as the same placeholder text.
std::string host_of(const results_model &m) {
    return text_or_na(m.context ? m.context->host : std::nullopt);
}

}  // namespace

// Needs at least one file, since the heading takes its host and date from the first.
void write_title(std::ostringstream &page, const std::vector<results_file> &files) {
    const results_model &first = files.front().model;
    std::string host = host_of(first);
    std::string date = text_or_na(first.started);
    // Empty for one file, " and 1 more file" for two, " and 2 more files" for three.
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
        const results_model &m = files[f].model;
        std::string build_text;
        // Walks pointers to the optional parts, so none is copied. Absent and empty parts are
        // skipped alike, leaving no stray commas; when no part is left, or there is no build
        // record, build_text stays empty and the cell shows "n/a".
        if (m.build)
            for (const std::optional<std::string> *part :
                 {&m.build->type, &m.build->compiler, &m.build->commit, &m.build->sanitize})
                if (*part && !(*part)->empty()) append_joined(build_text, ", ", **part);
        // Joined with plain spaces and no quoting, so this is text to read: a word that itself
        // holds a space looks like two. It is escaped once, as a whole, when the row is written.
        std::string command;
        for (const std::string &word : m.command_line) append_joined(command, " ", word);
        // The last cell counts the file's run entries, not its configurations, so three
        // repetitions of one key add three.
        page << "<tr><th>" << file_label(f) << "</th><td><code>" << html_escape(files[f].path)
             << "</code></td><td>" << html_escape(host_of(m)) << "</td><td class=\"date\">"
             << html_escape(text_or_na(m.started)) << "</td><td class=\"date\">"
             << html_escape(text_or_na(m.ended)) << "</td><td><code>" << html_escape(command)
             << "</code></td><td>" << html_escape(text_or_na(m.dravik_version))
             << " (results version " << files[f].schema_version << ")</td><td>"
             << html_escape(build_text.empty() ? "n/a" : build_text) << "</td><td>" << m.runs.size()
             << "</td></tr>\n";
    }
    page << "</table>\n</header>\n";
}

}  // namespace dravik::report_parts
