// SPDX-License-Identifier: Apache-2.0
// `dravik compare --format csv`: the rows only, for a script or a
// spreadsheet; one line per row, RFC 4180 quoting (lines end in a plain
// newline, as Unix tools expect), an empty cell for a
// value that is not available.
#include <cmath>
#include <cstdio>
#include <string>

#include "compare_format.h"
#include "csv_export.h"

namespace dravik {

namespace {

// The counters the summary reads, base then new for each.
constexpr const char *csv_counters[] = {"voluntary_context_switches",
                                        "involuntary_context_switches", "cpu_migrations"};

// Every digit a double needs: a count per call is often far below 0.001.
std::string counter_cell(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

void line(std::ostream &out, const std::string &section, const std::string &key,
          const std::optional<double> &base, const std::optional<double> &next,
          const std::optional<double> &ratio, const std::string &low, const std::string &high,
          const std::string &verdict, const std::string &tags, const std::string &p_value,
          const compare_row *row = nullptr, const std::string &judged = "") {
    out << csv_field(section) << ',' << csv_field(key) << ',' << fixed_text(base, 5, "") << ','
        << fixed_text(next, 5, "") << ',' << fixed_text(ratio, 6, "") << ',' << low << ',' << high
        << ',' << verdict << ',' << csv_field(tags) << ',' << p_value;
    for (const char *name : csv_counters)
        for (int side = 0; side < 2; ++side) {
            out << ',';
            if (row == nullptr) continue;
            const auto &counters = side == 0 ? row->base.counters : row->next.counters;
            auto found = counters.find(name);
            if (found != counters.end()) out << counter_cell(found->second);
        }
    out << judged << "\n";
}

// The last two cells: how many rows were judged together and the alpha a
// row was judged at (the geometric mean alone, at alpha).
std::string judged_cells(size_t rows, double row_alpha) {
    char text[64];
    std::snprintf(text, sizeof text, ",%zu,%.6g", rows, row_alpha);
    return text;
}

// Every digit a double needs, for a script to compare against its alpha.
std::string p_cell(const std::optional<ratio_interval> &interval) {
    if (!interval || !std::isfinite(interval->p_value)) return "";
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", interval->p_value);
    return text;
}

}  // namespace

// Each section is named by its NEW file; keys found in one file only are
// rows too, with no figures on the side they lack and no verdict.
void render_csv(const comparison &c, std::ostream &out) {
    out << "section,key,base_median,new_median,ratio,ci_low_pct,ci_high_pct,verdict,tags,"
           "p_value";
    for (const char *name : csv_counters)
        out << ",base_" << name << "_per_call,new_" << name << "_per_call";
    out << ",rows_judged,row_alpha\n";
    for (const compare_section &s : c.sections) {
        for (const compare_row &r : s.rows)
            line(out, s.next.path, r.key, r.base.median, r.next.median, r.ratio,
                 fixed_text(r.ci_low_pct, 4, ""), fixed_text(r.ci_high_pct, 4, ""),
                 verdict_name(r.outcome), joined_tags(r.tags), p_cell(r.interval), &r,
                 judged_cells(s.rows_judged, s.row_alpha));
        const geometric_row &g = s.geometric;
        line(out, s.next.path, "geometric mean", std::nullopt, std::nullopt, g.ratio,
             fixed_text(g.ci_low_pct, 4, ""), fixed_text(g.ci_high_pct, 4, ""),
             g.interval || g.ratio ? verdict_name(g.outcome) : "", joined_tags(geometric_tags(g)),
             p_cell(g.interval), nullptr, judged_cells(1, c.judged_options().alpha));
        for (const std::string &k : s.only_base)
            line(out, s.next.path, k, std::nullopt, std::nullopt, std::nullopt, "", "", "",
                 "only in base", "", nullptr, ",,");
        for (const std::string &k : s.only_new)
            line(out, s.next.path, k, std::nullopt, std::nullopt, std::nullopt, "", "", "",
                 "only in new", "", nullptr, ",,");
    }
}

}  // namespace dravik
