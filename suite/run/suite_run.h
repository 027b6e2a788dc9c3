// SPDX-License-Identifier: Apache-2.0
// The session inside: one object through the phases, its parts in files
// of their own: the set-up and the end handed to the publisher (runner.cc),
// one child through the launcher and its record (child_run.cc), the pilots
// (pilot.cc) and the rounds of real runs on every side (rounds.cc).  It
// measures only: what is written and where is the publisher's (publish.h).
#ifndef DRAVIK_SUITE_SUITE_RUN_H
#define DRAVIK_SUITE_SUITE_RUN_H

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "context.h"
#include "cpu_list.h"
#include "launcher.h"
#include "plan.h"
#include "progress.h"
#include "publish.h"
#include "record.h"
#include "results_write.h"
#include "runner.h"
#include "samples_read.h"

namespace dravik {

// One planned configuration on its way through the phases.
struct configuration {
    planned_run planned;
    std::string path;
    std::vector<std::string> side_paths;  // of a paired run: the program on each side
    std::optional<std::string> missing;   // why the program cannot be run (on any side)
    std::vector<std::optional<std::string>> side_missing;  // each side's own reason
    batch_cap cap;
    // Where its batch comes from: the pilot, --batch (fixed), --batch-from,
    // or the program's own load; a cap that lowers it makes it capped.
    batch_origin origin = batch_origin::pilot;
    std::vector<pilot_step> pilot;
    bool piloted = false;      // its pilot is over (or it needs none)
    bool check_first = false;  // its first real run is checked (a piloted batch)
    batch_decision decision;
    std::optional<run_entry> pilot_failure;  // the failed pilot, as its record
};

// Whether a configuration has real runs (still) to come: its program is
// there and its batch is chosen, or its pilot has yet to run.
inline bool runnable(const configuration &c) {
    return !c.missing && (c.decision.what == batch_decision::kind::chosen || !c.piloted);
}

// Thrown where a stop signal ends the phases.
struct stopped {
    int signal;
};

class suite_run {
  public:
    suite_run(const run_settings &s, const std::vector<planned_run> &plan, publisher &p,
              launcher &l);
    int run();

  private:
    // runner.cc: set-up, checks and the results.
    void check_stop();
    void prepare();
    void warn_about_environment();
    // The file's header fields: the times, command line, options, context
    // and warnings.
    results_model header() const;

    // child_run.cc: one child and its record.
    std::vector<std::string> argv_for(const configuration &c, long long batch, bool pilot,
                                      int side = 0) const;
    // env: variables for this child alone, beside the run's own; side: which
    // side's program runs (a pilot's is the first side's); samples, when
    // given, gets the samples document the child wrote (or why none).
    side_run launch_run(const configuration &c, long long batch, bool pilot,
                        const std::vector<std::string> &env = {}, int side = 0,
                        samples_document *samples = nullptr);
    run_entry blank_record(const configuration &c) const;

    // pilot.cc
    void pilots();
    void pilot(configuration &c);
    // The first real run at a piloted batch, or the run made once more at
    // the batch it was resized to (the first then in the pilot list).
    side_run first_run_checked(configuration &c, side_run first);
    void progress_pilot(const configuration &c) const;

    // rounds.cc: the real runs and the progress they show.
    void real_runs();
    // The rounds from round_ to last_round_ of the configurations going.
    void rounds_of_going();
    // After the first rounds: blocks of rounds for the rows still unsure.
    void more_rounds();
    // The wall time a configuration's rounds took so far, per round.
    double seconds_per_round(const configuration &c) const;
    void counted_runs();
    std::vector<std::string> counted_from(size_t from) const;
    void warn_about_perf_counters();
    side_run real_run(configuration &c, size_t index, int side);
    int sides() const { return s_.sides.empty() ? 1 : int(s_.sides.size()); }
    // The side that runs k-th of every configuration in this round.
    int side_in_turn(int k) const { return round_ % 2 == 1 ? k : sides() - 1 - k; }
    // The command its messages name, as the command gave it.
    const char *who() const { return s_.command.c_str(); }
    std::vector<std::string> runs_from(int round, size_t from) const;
    size_t total_runs() const;
    size_t pilots_left() const;
    void about_to_start(const std::string &what);
    progress_snapshot snapshot(double running_for) const;
    void progress_run(const side_run &r) const;

    const run_settings &s_;
    publisher &publisher_;
    launcher &launcher_;
    std::vector<configuration> configs_;
    std::vector<side_run> records_;
    std::vector<std::string> warnings_;
    std::string dir_;
    std::time_t started_ = 0;
    context_record context_;
    fd_limits limits_;
    std::optional<cpu_mask> mask_;        // --pin, --pin-one
    std::vector<std::string> extra_env_;  // DRAVIK_CPUS for --pin-each, --pin-one
    status_line line_;
    bool plain_ = false;  // a line per pilot and per run instead of the status line
    time_left_estimate estimate_;
    int round_ = 1;
    int last_round_ = 1;       // of the rounds planned so far
    std::vector<bool> going_;  // the configurations in those rounds
    // The runs of the blocks of extra rounds started (planned in full).
    size_t extra_runs_ = 0;
    std::optional<double> budget_s_;        // of the extra rounds, once known
    std::string running_;                   // what runs now, for the status line
    std::vector<std::string> runs_left_;    // keys of the real runs to come, the next first
    unsigned long long samples_files_ = 0;  // the samples files named so far
};

}  // namespace dravik

#endif
