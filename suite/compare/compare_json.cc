// SPDX-License-Identifier: Apache-2.0
// `dravik compare --format json`: everything the comparison found, for a
// program.  Values that are not available are null.
#include <string>

#include "compare_format.h"

namespace dravik {

namespace {

// Keys in the order written, so that a reader sees "schema" first.
using json = nlohmann::ordered_json;

// A default-constructed json is null. A value that is present but infinite or NaN also ends up as
// null, because dump() has no JSON number for it.
json optional_number(const std::optional<double> &v) {
    return v ? json(*v) : json();
}

json identity_json(const file_identity &id) {
    return {{"path", id.path},
            {"schema_version", id.schema_version},
            {"started", json(id.started)},
            {"interrupted", id.interrupted}};
}

// The estimate is filled in only for rows that did not fail and whose figures are usable. Its mean
// is the exponential of the trimmed log mean, so it can differ from the median beside it, and sd
// is the root of a winsorized variance, not the plain deviation of the figures.
json side_json(const side_summary &s) {
    return {{"repetitions", s.repetitions},
            {"median", optional_number(s.median)},
            {"mean", optional_number(s.estimate.mean)},
            {"sd", optional_number(s.estimate.sd)},
            {"n", s.estimate.n},
            {"single_run", s.single_run ? json(*s.single_run) : json()},
            {"batch", s.batch ? json(*s.batch) : json()},
            {"counters", json(s.counters)}};
}

// The test on the log scale: d the difference of the trimmed log means,
// low and high its bounds; and the same interval as a ratio.
json difference_json(const std::optional<ratio_interval> &i) {
    if (!i) return json();
    // Half the width of the interval: with d 0.05, se 0.01 and t 2.5 it is 0.025, so low is 0.025
    // and high 0.075.
    const double half = i->t * i->se;
    return {{"d", i->log_difference},
            {"se", i->se},
            {"nu", i->nu},
            {"t", i->t},
            {"low", i->log_difference - half},
            {"high", i->log_difference + half}};
}

// These bounds are ratios, where 1 means no change; ci_low_pct and ci_high_pct in the same row
// give this interval as percentages.
json interval_json(const std::optional<ratio_interval> &i) {
    if (!i) return json();
    return {{"ratio", i->ratio}, {"low", i->low}, {"high", i->high}};
}

json p_value_json(const std::optional<ratio_interval> &i) {
    return i ? json(i->p_value) : json();
}

json reason_json(verdict_reason r) {
    return r == verdict_reason::none ? json() : json(verdict_reason_text(r));
}

json row_json(const compare_row &r) {
    return {{"key", r.key},
            {"base_median", optional_number(r.base.median)},
            {"new_median", optional_number(r.next.median)},
            {"ratio", optional_number(r.ratio)},
            {"ci_low_pct", optional_number(r.ci_low_pct)},
            {"ci_high_pct", optional_number(r.ci_high_pct)},
            {"verdict", verdict_name(r.outcome)},
            {"paired", r.paired},
            {"tags", r.tags},
            {"base", side_json(r.base)},
            {"new", side_json(r.next)},
            {"difference", difference_json(r.interval)},
            {"p_value", p_value_json(r.interval)},
            {"interval", interval_json(r.interval)},
            {"no_verdict", reason_json(r.reason)}};
}

// The verdict is null when there is neither an interval nor a ratio, while a row carries a verdict
// name in every case. "rows" counts only the ratios that went into the mean: failed rows and rows
// without a finite ratio above zero are left out.
json geometric_json(const geometric_row &g) {
    return {{"ratio", optional_number(g.ratio)},
            {"rows", g.rows},
            {"ci_low_pct", optional_number(g.ci_low_pct)},
            {"ci_high_pct", optional_number(g.ci_high_pct)},
            {"verdict", g.interval || g.ratio ? json(verdict_name(g.outcome)) : json()},
            {"p_value", p_value_json(g.interval)},
            {"interval", interval_json(g.interval)},
            {"no_verdict", reason_json(g.reason)},
            {"tags", g.tags}};
}

json context_json(const compare_section &s) {
    // Explicit arrays, since a json that nothing is pushed to would otherwise be written as null
    // instead of [].
    json fields = json::array(), doubts = json::array(), compared = json::array();
    for (const context_field &f : s.context) {
        // A null value with its recorded flag false means the file lacks the field; with the flag
        // true, the field is there without a value, or is one of the pin fields, which count as
        // recorded even in files that lack them.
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
        // row_alpha is the look_alpha of the options divided by rows_judged, or by 1 when no row
        // was judged: 0.01 over 4 rows gives 0.0025. "paired" describes the two files; a single
        // row can still be unpaired when its rounds differ.
        sections.push_back(
            {{"new", identity_json(s.next)},
             {"context_diff", context_json(s)},
             {"paired", s.paired},
             {"rows_judged", s.rows_judged},
             {"row_alpha", s.row_alpha},
             {"pin_one_hint", s.pin_one_hint.empty() ? json() : json(s.pin_one_hint)},
             {"rows", rows},
             {"geometric_mean", geometric_json(s.geometric)},
             {"too_few_repetitions", s.too_few_repetitions()},
             {"only_base", s.only_base},
             {"only_new", s.only_new},
             {"fails", s.fails(c.options.allow_missing)}});
    }
    // This schema_version numbers the layout of this document; the ones under "base" and "new"
    // belong to the results files. alpha is the level asked for, look_alpha the one the rows and
    // the geometric mean were judged from. verbose is only reported here: it adds and removes
    // nothing.
    json doc = {{"schema", "dravik-compare"},
                {"schema_version", 1},
                {"options",
                 {{"statistic", statistic_name(c.options.statistic)},
                  {"alpha", c.options.alpha},
                  {"looks", c.looks},
                  {"look_alpha", c.judged_options().alpha},
                  {"threshold_pct", c.options.threshold_pct},
                  {"only", c.options.only ? json(*c.options.only) : json()},
                  {"allow_missing", c.options.allow_missing},
                  {"verbose", c.options.verbose}}},
                {"base", identity_json(c.base)},
                {"sections", sections},
                {"exit_status", c.exit_status()}};
    // Text from the files need not be valid UTF-8; replace what is not.
    out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace dravik
