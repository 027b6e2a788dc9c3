// `dravik compare --format csv`: the rows only, for a script or a
// spreadsheet; one line per row, RFC 4180 quoting (lines end in a plain
// newline, as Unix tools expect), an empty cell for a
// value that is not available.
#include <string>

#include "compare_format.h"

namespace dravik {

namespace {

std::string cell(const std::string &text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '"') quoted += '"';
        quoted += ch;
    }
    return quoted + '"';
}

void line(std::ostream &out, const std::string &section, const std::string &key,
          const std::optional<double> &base, const std::optional<double> &next,
          const std::optional<double> &ratio, const std::string &low, const std::string &high,
          const std::string &verdict, const std::string &tags) {
    out << cell(section) << ',' << cell(key) << ',' << fixed_text(base, 5, "") << ','
        << fixed_text(next, 5, "") << ',' << fixed_text(ratio, 6, "") << ',' << low << ',' << high
        << ',' << verdict << ',' << cell(tags) << "\n";
}

}  // namespace

// Each section is named by its NEW file; keys found in one file only are
// rows too, with no figures on the side they lack and no verdict.
void render_csv(const comparison &c, std::ostream &out) {
    out << "section,key,base_median,new_median,ratio,ci_low_pct,ci_high_pct,verdict,tags\n";
    for (const compare_section &s : c.sections) {
        for (const compare_row &r : s.rows)
            line(out, s.next.path, r.key, r.base.median, r.next.median, r.ratio,
                 fixed_text(r.ci_low_pct, 4, ""), fixed_text(r.ci_high_pct, 4, ""),
                 verdict_name(r.outcome), joined_tags(r.tags));
        line(out, s.next.path, "geometric mean", std::nullopt, std::nullopt, s.geometric_mean, "",
             "", "", "over " + std::to_string(s.geometric_mean_rows) + " rows");
        for (const std::string &k : s.only_base)
            line(out, s.next.path, k, std::nullopt, std::nullopt, std::nullopt, "", "", "",
                 "only in base");
        for (const std::string &k : s.only_new)
            line(out, s.next.path, k, std::nullopt, std::nullopt, std::nullopt, "", "", "",
                 "only in new");
    }
}

}  // namespace dravik
