// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "report_sections.h"
#include "report_text.h"

namespace dravik::report_parts {

namespace {

// One field of one file's context: its text on the page, and what tells two
// values apart (a null and an absent field are one value, "n/a"), the kind
// first: as the file's values, a number and a text never match.
struct context_cell {
    bool null = true;
    std::string shown = "n/a";
    std::string identity;
};

context_cell value_cell(char kind, std::string shown) {
    context_cell c{false, std::move(shown), std::string(1, kind)};
    c.identity += c.shown;
    return c;
}

context_cell cell_of(const std::optional<std::string> &v) {
    return v ? value_cell('s', *v) : context_cell{};
}

context_cell cell_of(const std::optional<long long> &v) {
    return v ? value_cell('n', std::to_string(*v)) : context_cell{};
}

context_cell cell_of(const std::optional<bool> &v) {
    return v ? value_cell('b', *v ? "yes" : "no") : context_cell{};
}

context_cell cell_of(const std::optional<std::vector<std::optional<double>>> &v) {
    if (!v) return {};
    context_cell c{false, "", "l"};
    for (const std::optional<double> &item : *v) {
        append_joined(c.shown, ", ", item ? plain_number(*item) : "n/a");
        // Exact, so that loads that print alike still differ.
        char exact[40] = "null";
        if (item) std::snprintf(exact, sizeof exact, "%a", *item);
        c.identity += std::string(exact) + ";";
    }
    return c;
}

struct known_field {
    const char *name;
    context_cell (*of)(const results_model &, const context_record &);
};

// The context fields this dravik knows, in the order the table lists them.
const known_field known_fields[] = {
    {"host", [](const auto &, const auto &c) { return cell_of(c.host); }},
    {"sysname", [](const auto &, const auto &c) { return cell_of(c.sysname); }},
    {"release", [](const auto &, const auto &c) { return cell_of(c.release); }},
    {"version", [](const auto &, const auto &c) { return cell_of(c.version); }},
    {"machine", [](const auto &, const auto &c) { return cell_of(c.machine); }},
    {"libc", [](const auto &, const auto &c) { return cell_of(c.libc); }},
    {"cpu_model", [](const auto &, const auto &c) { return cell_of(c.cpu_model); }},
    {"cpus_online", [](const auto &, const auto &c) { return cell_of(c.cpus_online); }},
    {"cpus_allowed", [](const auto &, const auto &c) { return cell_of(c.cpus_allowed); }},
    {"mem_total_kib", [](const auto &, const auto &c) { return cell_of(c.mem_total_kib); }},
    {"clocksource", [](const auto &, const auto &c) { return cell_of(c.clocksource); }},
    {"hypervisor", [](const auto &, const auto &c) { return cell_of(c.hypervisor); }},
    {"governor", [](const auto &, const auto &c) { return cell_of(c.governor); }},
    {"smt", [](const auto &, const auto &c) { return cell_of(c.smt); }},
    {"loadavg", [](const auto &, const auto &c) { return cell_of(c.loadavg); }},
    {"tmpdir_fstype", [](const auto &, const auto &c) { return cell_of(c.tmpdir_fstype); }},
    {"pin", [](const auto &, const auto &c) { return cell_of(c.pin); }},
    // Not in a version 1 file: "n/a" there rather than "no".
    {"pin_each",
     [](const results_model &m, const context_record &c) {
         return m.recorded("context.pin_each") ? cell_of(std::optional<bool>(c.pin_each))
                                               : context_cell{};
     }},
    // Tells cloned guests of one name apart; "n/a" before version 3.
    {"machine_id_sha256", [](const auto &, const auto &c) { return cell_of(c.machine_id_sha256); }},
    // --pin-one's CPU; "n/a" unpinned and before version 4.
    {"pin_one",
     [](const auto &, const auto &c) {
         return cell_of(c.pin_one ? std::optional<long long>(*c.pin_one) : std::nullopt);
     }},
};

void write_row(std::ostringstream &page, const std::string &field,
               const std::vector<context_cell> &cells, bool differs, bool several) {
    page << "<tr" << (differs ? " class=\"differs\"" : "") << "><th>" << html_escape(field)
         << "</th>";
    for (const context_cell &c : cells) page << "<td>" << html_escape(c.shown) << "</td>";
    if (several)
        page << "<td>" << (differs ? "<span class=\"differs\">differs</span>" : "") << "</td>";
    page << "</tr>\n";
}

}  // namespace

void write_context(std::ostringstream &page, const std::vector<results_file> &files) {
    bool several = files.size() > 1;
    page << "<section id=\"context\">\n<h2>Machine</h2>\n";
    if (several)
        page << "<p>Fields that differ between the files are marked "
                "<span class=\"differs\">differs</span>.</p>\n";
    page << "<table class=\"context\">\n<tr><th>field</th>";
    for (size_t f = 0; f < files.size(); ++f) page << "<th>" << file_label(f) << "</th>";
    if (several) page << "<th></th>";
    page << "</tr>\n";
    // The known fields are shown even when unreadable (n/a).
    for (const known_field &field : known_fields) {
        std::vector<context_cell> cells;
        for (const results_file &file : files)
            cells.push_back(file.model.context ? field.of(file.model, *file.model.context)
                                               : context_cell{});
        bool differs = false;
        for (const context_cell &c : cells)
            differs =
                differs || c.null != cells.front().null || c.identity != cells.front().identity;
        write_row(page, field.name, cells, differs, several);
    }
    // Then the fields of a later dravik, each file's in name order, each
    // once; shown when a file has a value for it.
    std::vector<std::string> later;
    std::set<std::string> seen;
    for (const results_file &file : files)
        if (file.model.context)
            for (const auto &[name, value] : file.model.context->unknown)
                if (seen.insert(name).second) later.push_back(name);
    static const nlohmann::json null_value;
    for (const std::string &field : later) {
        std::vector<const nlohmann::json *> values;
        bool present = false;
        for (const results_file &file : files) {
            const nlohmann::json *v = &null_value;
            if (file.model.context)
                if (auto found = file.model.context->unknown.find(field);
                    found != file.model.context->unknown.end())
                    v = &found->second;
            present = present || !v->is_null();
            values.push_back(v);
        }
        if (!present) continue;
        bool differs = false;
        std::vector<context_cell> cells;
        for (const nlohmann::json *v : values) {
            differs = differs || *v != *values.front();
            cells.push_back({v->is_null(), value_text(*v), ""});
        }
        write_row(page, field, cells, differs, several);
    }
    page << "</table>\n</section>\n";
}

}  // namespace dravik::report_parts
