// `dravik compare --format json`: everything the comparison found, for a
// program.  Values that are not available are null.
#include <string>

#include "compare_format.h"

namespace dravik {

namespace {

// Keys in the order written, so that a reader sees "schema" first.
using json = nlohmann::ordered_json;

json optional_number(const std::optional<double> &v) {
    return v ? json(*v) : json();
}

json identity_json(const file_identity &id) {
    return {{"path", id.path},
            {"schema_version", id.schema_version},
            {"started", json(id.started)},
            {"interrupted", id.interrupted}};
}

json side_json(const side_summary &s) {
    return {{"repetitions", s.repetitions},
            {"median", optional_number(s.median)},
            {"mean", optional_number(s.estimate.mean)},
            {"sd", optional_number(s.estimate.sd)},
            {"n", s.estimate.n},
            {"single_run", s.single_run ? json(*s.single_run) : json()}};
}

json row_json(const compare_row &r) {
    json interval;
    if (r.interval)
        interval = {{"d", r.interval->d}, {"se", r.interval->se},   {"nu", r.interval->nu},
                    {"t", r.interval->t}, {"low", r.interval->low}, {"high", r.interval->high}};
    return {{"key", r.key},
            {"base_median", optional_number(r.base.median)},
            {"new_median", optional_number(r.next.median)},
            {"ratio", optional_number(r.ratio)},
            {"ci_low_pct", optional_number(r.ci_low_pct)},
            {"ci_high_pct", optional_number(r.ci_high_pct)},
            {"verdict", verdict_name(r.outcome)},
            {"tags", r.tags},
            {"base", side_json(r.base)},
            {"new", side_json(r.next)},
            {"difference", interval}};
}

json context_json(const compare_section &s) {
    json fields = json::array(), doubts = json::array(), compared = json::array();
    for (const context_field &f : s.context) {
        fields.push_back({{"field", f.name},
                          {"base", json(f.base)},
                          {"new", json(f.next)},
                          {"base_recorded", f.base_recorded},
                          {"new_recorded", f.next_recorded},
                          {"differs", f.differs},
                          {"kind", field_kind_name(f.kind)}});
        if (f.makes_doubtful()) doubts.push_back(f.name);
        if (f.differs && f.kind == field_kind::compared) compared.push_back(f.name);
    }
    return {
        {"doubtful", s.doubtful()}, {"doubts", doubts}, {"compared", compared}, {"fields", fields}};
}

}  // namespace

void render_json(const comparison &c, std::ostream &out) {
    json sections = json::array();
    for (const compare_section &s : c.sections) {
        json rows = json::array();
        for (const compare_row &r : s.rows) rows.push_back(row_json(r));
        sections.push_back(
            {{"new", identity_json(s.next)},
             {"context_diff", context_json(s)},
             {"rows", rows},
             {"geometric_mean",
              {{"ratio", optional_number(s.geometric_mean)}, {"rows", s.geometric_mean_rows}}},
             {"only_base", s.only_base},
             {"only_new", s.only_new},
             {"fails", s.fails(c.options.allow_missing)}});
    }
    json doc = {{"schema", "dravik-compare"},
                {"schema_version", 1},
                {"options",
                 {{"alpha", c.options.alpha},
                  {"threshold_pct", c.options.threshold_pct},
                  {"only", c.options.only ? json(*c.options.only) : json()},
                  {"allow_missing", c.options.allow_missing}}},
                {"base", identity_json(c.base)},
                {"sections", sections},
                {"exit_status", c.exit_status()}};
    // Text from the files need not be valid UTF-8; replace what is not.
    out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace dravik
