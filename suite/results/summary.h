// SPDX-License-Identifier: Apache-2.0
// The summary of a results document: a model (one row per program and
// variant, one cell per participant count for threads and for processes,
// with the marks a reader needs) and its rendering as text.  The model is
// built from the document alone, so any results file can be summarised.
#ifndef DRAVIK_SUITE_SUMMARY_H
#define DRAVIK_SUITE_SUMMARY_H

#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "results_model.h"

namespace dravik {

struct summary_cell {
    bool present = false;  // a run of this configuration is in the document
    int runs = 0;          // runs of the key (repetitions)
    int ok_runs = 0;
    std::string status;  // "ok", or the first status of a run that was not ok
    // The median of the ok runs' usecs/call, and for the relays that figure
    // divided by N, the cost of one hand-off (N > 1 only).
    std::optional<double> usecs;
    std::optional<double> per_hand_off;
    // With three or more ok runs, how far they spread: the median absolute
    // deviation of their usecs/call over its median, in percent (spread.h).
    std::optional<double> spread_pct;
    bool quantization = false;    // a run warned of quantization
    bool counted_errors = false;  // a run's program counted errors
    bool no_hand_off = false;     // nothing is handed on in this configuration
    // An ok run's figure drifted over its time: its drift record's slope and
    // interval over the span of its samples (theil_sen.h's rule, applied on
    // reading, so no mark of an older rule stays).
    bool drifting = false;
    // The ok runs' figures form separate modes (modes.h), which the spread
    // (a median absolute deviation) hides: 3.78, 71.06, 4.06 reads 6.8 %.
    bool modes = false;
    std::optional<long long> batch;
    std::string batch_source;
    // Context switches per participant-call (voluntary + involuntary, from
    // getrusage): the median over the ok runs that recorded them.
    std::optional<double> switches_per_call;
    // From the counted run (--counters), whose figure is in no other field:
    // CPU migrations per participant-call, and its figure, whose difference
    // from usecs is what the perf counters cost.
    std::optional<double> migrations_per_call;
    std::optional<double> counted_usecs;
};

struct summary_row {
    std::string variant;  // "relay_wakeup -o"
    bool relay = false;
    summary_cell single;                  // N = 1: -P 1 -T 1
    std::vector<summary_cell> threads;    // -P 1 -T N, one per counts entry
    std::vector<summary_cell> processes;  // -P N -T 1, one per counts entry
};

struct summary_model {
    std::vector<int> counts;  // the N > 1 of the document, ascending
    std::vector<summary_row> rows;
    bool interrupted = false;
    int repeat = 1;  // the rounds of --repeat (options.repeat; 1 in a version 1 file)
};

// The marks beside a figure (the first six) or a batch (the last two), in
// the order every rendering shows them and their legend.
enum class summary_mark {
    no_hand_off,
    quantization,
    errors,
    failed_runs,
    drifting,
    modes,
    fixed,
    capped
};
constexpr summary_mark all_marks[] = {summary_mark::no_hand_off, summary_mark::quantization,
                                      summary_mark::errors,      summary_mark::failed_runs,
                                      summary_mark::drifting,    summary_mark::modes,
                                      summary_mark::fixed,       summary_mark::capped};

// Which marks a table used, for its legend.
struct summary_marks_used {
    bool any[std::size(all_marks)] = {};
    void note(summary_mark m) { any[size_t(m)] = true; }
    bool has(summary_mark m) const { return any[size_t(m)]; }
};

// The marks of a cell's figure, and of its batch.
std::vector<summary_mark> figure_marks(const summary_cell &cell);
std::optional<summary_mark> batch_mark(const summary_cell &cell);

char mark_symbol(summary_mark mark);
// What the mark says, in a few words and in full for a legend.
const char *mark_title(summary_mark mark);
const char *mark_meaning(summary_mark mark);

// The fewest ok runs of a cell that give it a spread.
constexpr int least_runs_for_spread = 3;

// Rows in plan order, variants the suite does not know after them.
summary_model build_summary(const results_model &document);
// The same of a document as read from its text (model_of).
summary_model build_summary(const nlohmann::json &document);

std::string render_summary(const summary_model &model);

// A figure in about four significant digits: 0.02249, 13.18, 1234.5.
std::string short_figure(double value);

}  // namespace dravik

#endif
