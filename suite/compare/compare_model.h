// What `dravik compare` found: built once from the results files by the
// matching, then handed unchanged to whichever output format was asked for
// (compare_format.h).
#ifndef DRAVIK_SUITE_COMPARE_MODEL_H
#define DRAVIK_SUITE_COMPARE_MODEL_H

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "compare_stats.h"

namespace dravik {

struct compare_options {
    double alpha = 0.01;
    double threshold_pct = 5;
    std::optional<std::string> only;  // the --only expression as given
    bool allow_missing = false;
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
    std::optional<double> median;   // of the result line's usecs/call
    side_estimate estimate;         // what the interval is formed from
    std::optional<int> single_run;  // the repetition used when fewer than 3
};

struct compare_row {
    std::string key;
    side_summary base;
    side_summary next;            // the NEW file's side
    std::optional<double> ratio;  // mean new / mean base
    std::optional<difference_interval> interval;
    std::optional<double> ci_low_pct;  // the interval as % of the base mean
    std::optional<double> ci_high_pct;
    verdict outcome = verdict::unsure;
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
    std::optional<double> geometric_mean;
    size_t geometric_mean_rows = 0;
    std::vector<std::string> only_base;  // in BASE, not in NEW
    std::vector<std::string> only_new;

    bool doubtful() const;
    // Whether this section makes the exit status 1.
    bool fails(bool allow_missing) const;
};

struct comparison {
    compare_options options;
    file_identity base;
    std::vector<compare_section> sections;

    // 0, or 1 when a section fails.
    int exit_status() const;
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

// The interval as percentages of the base mean, e.g. "[-0.52%, +3.10%]".
std::string interval_text(const compare_row &row, const char *if_null);

// Items joined with a separator; the tags of a row in one cell.
std::string joined(const std::vector<std::string> &items, const char *separator);
std::string joined_tags(const std::vector<std::string> &tags);

// One sentence saying what the verdicts were drawn from.
std::string threshold_text(const compare_options &options);

}  // namespace dravik

#endif
