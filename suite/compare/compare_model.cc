// SPDX-License-Identifier: Apache-2.0
#include "compare_model.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "number_text.h"

namespace dravik {

// Reads a finished comparison and changes nothing in it: it derives the exit statuses from the
// sections and renders names, values, intervals and sentences as text for output. The statuses
// build up from the rows, as a row's outcome or reason decides its section and the sections decide
// the comparison. The text helpers share one habit: a value that is absent, or an interval or
// p-value that is not finite, becomes the caller's placeholder instead of a number.
const char *field_kind_name(field_kind k) {
    switch (k) {
        case field_kind::doubt:
            return "doubt";
        case field_kind::compared:
            return "compared";
        case field_kind::other:
            return "other";
    }
    return "other";
}

namespace {
// Read in both directions, by statistic_name and statistic_named, so one entry here keeps the
// printed and the accepted spelling the same. A statistic without an entry would print as "figure"
// and could not be selected by name.
constexpr std::pair<compare_statistic, const char *> statistic_names[] = {
    {compare_statistic::figure, "figure"},
    {compare_statistic::p50, "p50"},
    {compare_statistic::p90, "p90"},
    {compare_statistic::p99, "p99"},
};
}  // namespace

const char *statistic_name(compare_statistic s) {
    for (const auto &[statistic, name] : statistic_names)
        if (statistic == s) return name;
    return "figure";
}

std::optional<compare_statistic> statistic_named(std::string_view name) {
    for (const auto &[statistic, n] : statistic_names)
        if (name == n) return statistic;
    return std::nullopt;
}

bool context_field::makes_doubtful() const {
    return differs && kind == field_kind::doubt && base_recorded && next_recorded;
}

bool compare_section::doubtful() const {
    for (const context_field &f : context)
        if (f.makes_doubtful()) return true;
    return false;
}

// Unsure rows and keys found only in NEW do not fail a section. allow_missing lifts just the check
// on missing keys; a failed row still fails.
bool compare_section::fails(bool allow_missing) const {
    if (!allow_missing && !only_base.empty()) return true;
    for (const compare_row &r : rows)
        if (r.outcome == verdict::slower || r.outcome == verdict::failed) return true;
    // Many small slowdowns can make the mean slower though no single row is.
    return geometric.outcome == verdict::slower;
}

size_t compare_section::too_few_repetitions() const {
    size_t count = 0;
    // The comparison adds 1 when true and 0 when false.
    for (const compare_row &r : rows) count += r.reason == verdict_reason::too_few_repetitions;
    return count;
}

int comparison::exit_status() const {
    for (const compare_section &s : sections)
        if (s.fails(options.allow_missing)) return 1;
    return 0;
}

// Differs from exit_status in two ways: a failed row counts as undecided, not as 1, and a key on
// one side only counts whatever allow_missing says.
int comparison::bisect_status() const {
    bool undecided = false;
    for (const compare_section &s : sections) {
        for (const compare_row &r : s.rows) {
            // A slower row outranks anything undecided before it, so undecided is returned only
            // after all sections have been searched.
            if (r.outcome == verdict::slower) return 1;
            undecided = undecided || r.outcome == verdict::unsure || r.outcome == verdict::failed;
        }
        if (s.geometric.outcome == verdict::slower) return 1;
        undecided = undecided || !s.only_base.empty() || !s.only_new.empty();
    }
    return undecided ? bisect_skip : 0;
}

std::string confidence_label(double alpha) {
    char text[32];
    // Ten significant digits hide floating-point noise yet keep a divided alpha visible: 0.01
    // gives "99%", 0.0025 gives "99.75%".
    std::snprintf(text, sizeof text, "%.10g%%", (1 - alpha) * 100);
    return text;
}

std::string context_value_text(const nlohmann::json &value) {
    if (value.is_null()) return "-";
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        // Quotes keep an empty string from showing as a blank cell, and apart from null's "-".
        return text.empty() ? "\"\"" : text;
    }
    return value.dump();
}

std::string field_side_text(const context_field &f, bool base_side) {
    if (!(base_side ? f.base_recorded : f.next_recorded)) return "(not recorded)";
    return context_value_text(base_side ? f.base : f.next);
}

std::string difference_note(const context_field &f) {
    if (!f.differs) return "";
    // Tested before the kind, so a doubt field missing from one file is not called doubtful, in
    // agreement with makes_doubtful.
    if (!f.base_recorded || !f.next_recorded) return "differs: not recorded in one file";
    switch (f.kind) {
        case field_kind::doubt:
            return "differs: the comparison is doubtful";
        case field_kind::compared:
            return "differs: what is being compared";
        case field_kind::other:
            break;
    }
    return "differs";
}

std::string fixed_text(const std::optional<double> &value, int decimals, const char *if_null) {
    return value ? number_text(*value, decimals, if_null) : if_null;
}

std::string interval_text(const std::optional<double> &low_pct,
                          const std::optional<double> &high_pct, const char *if_null) {
    if (!low_pct || !high_pct || !std::isfinite(*low_pct) || !std::isfinite(*high_pct))
        return if_null;
    // As "%+.2f" would have it, a sign on every bound.
    std::string text = "[";
    for (double pct : {*low_pct, *high_pct}) {
        // Longer than the opening bracket means that a bound has already been written.
        if (text.size() > 1) text += ", ";
        // signbit also takes -0.0 as negative, so no plus is put in front of it.
        if (!std::signbit(pct)) text += '+';
        text += number_text(pct, 2, "");
        text += '%';
    }
    text += ']';
    return text;
}

std::string p_value_text(const std::optional<ratio_interval> &interval, const char *if_null) {
    if (!interval || !std::isfinite(interval->p_value)) return if_null;
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", interval->p_value);
    return text;
}

std::string joined(const std::vector<std::string> &items, const char *separator) {
    std::string text;
    for (const std::string &t : items) {
        // The test is on the text so far, not the position: leading empty items get no separator,
        // while a later empty one leaves a trailing separator.
        if (!text.empty()) text += separator;
        text += t;
    }
    return text;
}

std::string joined_tags(const std::vector<std::string> &tags) {
    return joined(tags, "; ");
}

std::vector<std::string> geometric_tags(const geometric_row &g) {
    std::vector<std::string> tags{"over " + std::to_string(g.rows) + " rows"};
    tags.insert(tags.end(), g.tags.begin(), g.tags.end());
    return tags;
}

compare_options comparison::judged_options() const {
    compare_options o = options;
    // Without looks, alpha stays as asked and no division by a zero count can arise.
    if (!looks.empty()) o.alpha = alpha_per_look(options.alpha, looks.size());
    return o;
}

std::string threshold_text(const compare_options &options, bool paired,
                           const std::vector<int> &looks) {
    // snprintf cuts off what does not fit, so a longer sentence below needs a larger buffer.
    char text[400];
    // The lower limit is the reciprocal, so a slowdown and a speedup need the same factor: 5%
    // gives 1.05 and 0.952381.
    const double up = 1 + options.threshold_pct / 100;
    // The verdict words stay in the verdict column alone, so that a count
    // of them counts rows.
    std::snprintf(text, sizeof text,
                  "Verdict: the %s interval of the ratio new/base (Yuen's test on the log "
                  "figures), with a threshold of %.10g%% as a factor: a row whose p is at most "
                  "alpha over the rows compared and whose estimate is at least %.6g or at most "
                  "%.6g decides, as does an interval within the two, else unsure.",
                  confidence_label(options.alpha).c_str(), options.threshold_pct, up, 1 / up);
    std::string said = text;
    if (paired)
        said +=
            " Paired by round: the two files are one dravik ab session, so the test is on "
            "each round's ratio.";
    // A single look leaves alpha undivided, so nothing is said of it.
    if (looks.size() > 1) {
        std::string at;
        for (int k : looks) at += (at.empty() ? "" : ", ") + std::to_string(k);
        said += " Judged after rounds " + at + ": alpha is divided over these " +
                std::to_string(looks.size()) + " looks.";
    }
    if (options.statistic == compare_statistic::figure) return said;
    return said + " Compared: the " + statistic_name(options.statistic) +
           " of each repetition's samples.";
}

std::string too_few_text(const compare_section &section) {
    size_t few = section.too_few_repetitions();
    if (few == 0) return "";
    // The total is all the section's rows, failed ones included, not rows_judged.
    return std::to_string(few) + " of " + std::to_string(section.rows.size()) +
           " rows have too few repetitions for a verdict (fewer than " +
           std::to_string(least_repetitions_for_verdict) +
           " on a side): run with --repeat 5, or use dravik ab.";
}

}  // namespace dravik
