// SPDX-License-Identifier: Apache-2.0
// The pilot that sizes a configuration's batch from per-cycle samples (the
// DRAVIK_SAMPLES document of each pilot step) rather than from a run's mean.
// The first cycles of a run are its slow ones, and a pilot of a few cycles
// has no room to trim them, so each step drops its first cycle and takes the
// median of the rest.  The batch grows tenfold until a median cycle lasts
// 1 ms, then fourfold to confirm that the per-call estimate holds; B is sized
// for 2 ms a cycle from the estimate that held.  The first real run of a
// configuration is checked once more against [0.5 ms, 8 ms] a cycle.
//
// Pure functions over the readings, so recorded pilots can be replayed; the
// runner drives them as a state machine: decide() says what to do next, the
// runner does it and calls decide() again with one more step.
#ifndef DRAVIK_SUITE_PILOT_RULE_H
#define DRAVIK_SUITE_PILOT_RULE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "catalogue.h"

namespace dravik {
struct samples_document;  // samples_read.h
}

namespace dravik::pilot_rule {

// Each step runs -W -B <batch> -C 8 -D 1 with DRAVIK_SAMPLES set: eight
// cycles leave seven, an odd count, once the first is dropped.
constexpr const char *step_samples = "8";
constexpr const char *step_duration_ms = "1";

constexpr long long first_batch = 4;
constexpr long long growth = 10;
constexpr int max_growths = 8;         // 4 to 400000000, as the pilot always went
constexpr double min_cycle_us = 1000;  // a median cycle at least this long is measured
constexpr long long confirm_growth = 4;
constexpr int max_regrowths = 3;  // fourfold steps after the first confirmation
// A fourfold step is not taken when its cycles would last longer than this:
// a series whose cycles are already 8 ms with no agreement in sight (a ring
// of two, whose ends land fast or slow by turns) would spend seconds in one
// step, and its next estimate would be no better.  It ends unsettled.
constexpr double max_step_cycle_us = 32000;
constexpr double agreement = 0.10;
// The first real run is kept when B times its median lies within these:
// four times either side of the 2 ms aimed at.  A pilot fooled by its first
// cycles is off by far more, while a configuration at many participants
// reads twice its usual cycle in a loaded minute, and resizing on that made
// sessions choose batches a factor two apart.
constexpr double first_run_low_us = 500;
constexpr double first_run_high_us = 8000;

// One run's cycles in time order, in microseconds per call; nullopt for a
// cycle that made no call.
struct cycle_samples {
    long long batch = 0;
    std::vector<std::optional<double>> usecs_per_call;
};

struct samples_read {
    std::optional<cycle_samples> samples;
    std::string why;  // when samples is empty
};

// A pilot step's cycles from the one reader of the harness's samples
// document (its batch needed, its t_us not); read_samples_file takes the
// file as the runner does (never through a link, removed).
samples_read cycles_of(const samples_document &document);
samples_read parse_samples(std::string_view text);
samples_read read_samples_file(const std::string &path);

// Microseconds as the pilot's notes write them ("%.5g").
std::string us(double value);

// The median of the cycles after the first that made a call (a value that
// is not finite counts as none), and how many those are; no median when
// there are none.
struct cycle_median {
    std::optional<double> usecs_per_call;
    int cycles = 0;
};
cycle_median median_after_first(const cycle_samples &run);

// How a step was judged, for the results file's pilot list.
enum class mark {
    short_cycle,  // under 1 ms a cycle: grow tenfold
    reached,      // the first step of 1 ms or more: its estimate is to be confirmed
    agrees,       // a fourfold step within 10 % of the step before
    differs,      // a fourfold step that moved more than that
    no_figure,    // no cycle with a call after the first
};
const char *mark_name(mark m);

struct step_record {
    long long batch = 0;
    std::optional<double> median_us;  // per call
    int cycles = 0;                   // the median is of these
    std::optional<double> cycle_us;   // batch x median
    std::optional<double> change;     // fourfold steps: median / previous median - 1
    mark judged = mark::no_figure;
};

struct decision {
    enum class kind { run_pilot, chosen, unsettled, failed };
    kind what = kind::failed;
    long long batch = 0;                // the next step's, or the chosen B
    std::optional<double> estimate_us;  // what B was sized from
    bool capped = false;                // B is the cap's
    std::string note;                   // the cap's reason, why unsettled, or why failed
    std::vector<step_record> seen;      // every step so far, as judged
};

// What to do after these steps (the runner ran each at the batch the
// decision before asked for).  run_pilot: run the next step at `batch`;
// chosen: B is `batch`; unsettled: B is `batch`, sized from the last of
// fourfold steps that never agreed (or from an estimate the cap left no room
// to confirm); failed: `note` says why.  A B the cap lowers is "chosen" and
// capped whatever the estimate, since no estimate could move it.  Steps after
// one that ended the pilot are not looked at.
decision decide(const std::vector<cycle_samples> &steps, const batch_cap &cap);

// What the runner keeps of an ending decision: chosen and unsettled choose
// its batch (an unsettled one noted "unsettled: ..."), failed fails; a
// decision that asks for another step is no choice and fails.
batch_decision as_batch_decision(const decision &d);

// The batch of a program whose batch is its load (the catalogue says which):
// its own default, lowered only by the cap, with no pilot.
decision load_batch(const batch_load &load, const batch_cap &cap);

// The check of a configuration's first real run at batch B.
struct first_run {
    enum class kind { keep, resize };
    kind what = kind::keep;
    long long batch = 0;  // to run with from now on; a resize runs once more
    long long ran_batch = 0;
    std::optional<double> median_us;
    std::optional<double> cycle_us;
    bool capped = false;
    std::string note;  // why kept although outside, or the cap's reason
};
const char *first_run_mark(first_run::kind k);  // "kept", "resized"

first_run check_first_run(long long batch, std::optional<double> median_us, const batch_cap &cap,
                          bool load);
// The same, from the run's samples (their median after the first cycle).
first_run check_first_run(const cycle_samples &run, const batch_cap &cap, bool load);

}  // namespace dravik::pilot_rule

#endif
