#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "report_sections.h"
#include "report_text.h"

namespace dravik::report_parts {

using json = nlohmann::json;

void write_context(std::ostringstream &page, const std::vector<results_file> &files) {
    static const char *const known[] = {
        "host",      "sysname",     "release",      "version",       "machine",     "libc",
        "cpu_model", "cpus_online", "cpus_allowed", "mem_total_kib", "clocksource", "hypervisor",
        "governor",  "smt",         "loadavg",      "tmpdir_fstype", "pin",         "pin_each"};
    std::vector<std::string> fields(std::begin(known), std::end(known));
    std::set<std::string> seen(fields.begin(), fields.end());
    for (const results_file &file : files) {
        const json &context = object_at(file.doc, "context");
        if (!context.is_object()) continue;
        for (auto it = context.begin(); it != context.end(); ++it)
            if (seen.insert(it.key()).second) fields.push_back(it.key());
    }
    bool several = files.size() > 1;
    page << "<section id=\"context\">\n<h2>Machine</h2>\n";
    if (several)
        page << "<p>Fields that differ between the files are marked "
                "<span class=\"differs\">differs</span>.</p>\n";
    page << "<table class=\"context\">\n<tr><th>field</th>";
    for (size_t f = 0; f < files.size(); ++f) page << "<th>" << file_label(f) << "</th>";
    if (several) page << "<th></th>";
    page << "</tr>\n";
    for (const std::string &field : fields) {
        bool present = false;
        std::vector<const json *> values;
        for (const results_file &file : files) {
            const json &v = object_at(object_at(file.doc, "context"), field.c_str());
            present = present || !v.is_null();
            values.push_back(&v);
        }
        // Fields of the list above are shown even when unreadable (n/a).
        if (!present && !std::count(std::begin(known), std::end(known), field)) continue;
        bool differs = false;
        for (const json *v : values) differs = differs || *v != *values.front();
        page << "<tr" << (differs ? " class=\"differs\"" : "") << "><th>" << html_escape(field)
             << "</th>";
        for (const json *v : values) page << "<td>" << html_escape(value_text(*v)) << "</td>";
        if (several)
            page << "<td>" << (differs ? "<span class=\"differs\">differs</span>" : "") << "</td>";
        page << "</tr>\n";
    }
    page << "</table>\n</section>\n";
}

}  // namespace dravik::report_parts
