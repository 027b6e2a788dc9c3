// SPDX-License-Identifier: Apache-2.0
// What `dravik compare` found: built once from the results files by the
// matching, then handed unchanged to whichever output format was asked for
// (compare_format.h).
#ifndef DRAVIK_SUITE_COMPARE_MODEL_H
#define DRAVIK_SUITE_COMPARE_MODEL_H

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "compare_stats.h"
#include "looks.h"
#include "verdict.h"

namespace dravik {

// The per-repetition statistic a row tests: the result line's usecs/call,
// or a percentile of the run's samples.
enum class compare_statistic { figure, p50, p90, p99 };

const char *statistic_name(compare_statistic s);
std::optional<compare_statistic> statistic_named(std::string_view name);

struct compare_options {
    compare_statistic statistic = compare_statistic::figure;
    double alpha = 0.01;
    double threshold_pct = 5;
    std::optional<std::string> only;  // the --only expression as given
    bool allow_missing = false;
    bool verbose = false;  // the table and markdown show each row's p-value
};

// One results file as the header names it.
struct file_identity {
    std::string path;
    int schema_version = 0;
    nlohmann::json started;  // string or null
    bool interrupted = false;
};

// One key in one file.
struct side_summary {
    int repetitions = 0;
    std::optional<double> median;  // of the statistic compared (the figure by default)
    // Of the repetitions' figures: mean is the exp of the trimmed mean of
    // their logs, sd the winsorized standard deviation of the logs (a
    // relative spread), n the number of figures.
    side_estimate estimate;
    // The repetition whose figure is the median, when a side of the row has
    // fewer than least_repetitions_for_verdict.
    std::optional<int> single_run;
    std::optional<long long> batch;  // of the repetition whose figure is the median
    // Counters per participant-call (counters_of_key): shown beside the
    // row, never part of its verdict.
    std::map<std::string, double> counters;
};

struct compare_row {
    std::string key;
    side_summary base;
    side_summary next;            // the NEW file's side
    std::optional<double> ratio;  // new / base: the ratio of the exp trimmed log means
    // Yuen's interval of the ratio; none when there is no verdict to draw.
    std::optional<ratio_interval> interval;
    std::optional<double> ci_low_pct;  // the interval as percentages of the ratio
    std::optional<double> ci_high_pct;
    verdict outcome = verdict::unsure;
    verdict_reason reason = verdict_reason::none;
    bool paired = false;  // tested on the rounds' ratios (pairing_of)
    std::vector<std::string> tags;
    // Why the figures may leave the row unsure ("two modes (3.8 and 71 us)",
    // "spread 14 % between rounds"): tagged when the verdict is unsure.
    std::string unsure_because;
    // The spread that text names (nullopt when it names none), and whether
    // a side's repetitions form two modes.
    std::optional<double> spread_pct;
    bool modes = false;
    // Paired: the rounds, and their log ratios' robust centre and spread,
    // from which more_rounds_for tells whether more rounds could decide it.
    int rounds = 0;
    robust_rounds robust;
    bool more_rounds_could_decide = false;
};

// The geometric mean of the rows' ratios, with its own interval and verdict.
struct geometric_row {
    std::optional<double> ratio;
    size_t rows = 0;  // the rows it is taken over
    std::optional<ratio_interval> interval;
    std::optional<double> ci_low_pct;
    std::optional<double> ci_high_pct;
    verdict outcome = verdict::unsure;
    verdict_reason reason = verdict_reason::none;
    std::vector<std::string> tags;
};

// How a difference in a context field bears on the comparison.
enum class field_kind {
    doubt,     // makes the comparison doubtful
    compared,  // the thing being compared (kernel, C library)
    other,     // shown and marked, no more
};

const char *field_kind_name(field_kind k);

struct context_field {
    std::string name;  // e.g. "context.cpu_model", "build.type"
    nlohmann::json base;
    nlohmann::json next;
    // False when a file has no such field at all (written by an older
    // dravik): shown, but no doubt can be drawn from it.
    bool base_recorded = true;
    bool next_recorded = true;
    bool differs = false;
    field_kind kind = field_kind::other;

    bool makes_doubtful() const;
};

struct compare_section {
    file_identity next;
    std::vector<context_field> context;
    std::vector<compare_row> rows;
    geometric_row geometric;
    std::vector<std::string> only_base;  // in BASE, not in NEW
    std::vector<std::string> only_new;
    // The files are one `dravik ab` session: rows pair by round.
    bool paired = false;
    // The rows judged together (those with an interval, after --only) and
    // the alpha each is judged at, alpha / rows_judged.
    size_t rows_judged = 0;
    double row_alpha = 0.01;
    // A line under the table when unsure ring rows spread on a virtual
    // machine: what measures the ring stably there; "" when none.
    std::string pin_one_hint;

    bool doubtful() const;
    // Whether this section makes the exit status 1: a row slower or failed,
    // a slower geometric mean, or (unless allowed) a key missing.
    bool fails(bool allow_missing) const;
    // The rows with fewer than least_repetitions_for_verdict on a side.
    size_t too_few_repetitions() const;
};

// The status `git bisect run` takes as "this commit cannot be tested".
constexpr int bisect_skip = 125;

struct comparison {
    compare_options options;
    file_identity base;
    std::vector<compare_section> sections;
    // The rounds after which `dravik ab` judged its rows (its files'
    // options.ab): alpha is divided over them, so that the files are judged
    // as ab judged them; empty for any other files.
    std::vector<int> looks;

    // The options the rows were judged with: alpha over the looks.
    compare_options judged_options() const;

    // 0, or 1 when a section fails.
    int exit_status() const;
    // For `git bisect run` (`dravik ab --bisect`): 1 when a row (or a
    // geometric mean) is slower; else bisect_skip when a row is unsure or
    // failed or a key is on one side only, as nothing decides then; else 0.
    int bisect_status() const;
};

// The percentage of confidence the interval is at, e.g. "99%".
std::string confidence_label(double alpha);

// A context value as the header shows it: strings bare, null as "-".
std::string context_value_text(const nlohmann::json &value);
// One side of a field: its value, or "(not recorded)".
std::string field_side_text(const context_field &f, bool base_side);
// What a difference in the field means; empty when the two agree.
std::string difference_note(const context_field &f);

// A number with a fixed count of decimals, or if_null when there is none.
std::string fixed_text(const std::optional<double> &value, int decimals, const char *if_null);

// An interval as percentages of the ratio, e.g. "[-0.52%, +3.10%]".
std::string interval_text(const std::optional<double> &low_pct,
                          const std::optional<double> &high_pct, const char *if_null);
template <typename Row>
std::string interval_text(const Row &row, const char *if_null) {
    return interval_text(row.ci_low_pct, row.ci_high_pct, if_null);
}

// A p-value with two significant digits, or if_null.
std::string p_value_text(const std::optional<ratio_interval> &interval, const char *if_null);

// Items joined with a separator; the tags of a row in one cell.
std::string joined(const std::vector<std::string> &items, const char *separator);
std::string joined_tags(const std::vector<std::string> &tags);
// The geometric-mean row's tags: "over N rows", then why it has no verdict.
std::vector<std::string> geometric_tags(const geometric_row &g);

// One sentence saying what the verdicts were drawn from; with looks, one
// more saying alpha was divided over them.
std::string threshold_text(const compare_options &options, bool paired = false,
                           const std::vector<int> &looks = {});

// The line under a section's rows when some have too few repetitions for a
// verdict; "" when none has.
std::string too_few_text(const compare_section &section);

}  // namespace dravik

#endif
