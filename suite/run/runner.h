// SPDX-License-Identifier: Apache-2.0
// The suite run: the plan, then a pilot for every configuration that needs
// one (the warm-up), then the real runs in rounds: round 1 runs every
// configuration once, then round 2, so that the machine's drift spreads over
// all configurations instead of landing on one; then what the command owes,
// written by the publisher it gives (publish.h).
#ifndef DRAVIK_SUITE_RUNNER_H
#define DRAVIK_SUITE_RUNNER_H

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "context.h"
#include "environment.h"
#include "history_path.h"
#include "launcher.h"
#include "plan.h"
#include "publish.h"
#include "results_model.h"

namespace dravik {

// Rounds only where they decide (`dravik ab`): after the first rounds, the
// rows a judge finds still unsure but decidable by more rounds get them, in
// blocks up to each next look, while the block's estimated time (each row's
// own time per round so far) stays within the budget.
struct more_rounds_plan {
    // The rounds after which rows are judged: the first rounds (rounds())
    // first, the last one --max-repeat.
    std::vector<int> looks;
    // The wall time the extra rounds may take, by the launcher's clock;
    // nullopt: as long as the first rounds took.
    std::optional<double> budget_s;
    // The keys that go on from the records so far.
    std::function<std::set<std::string>(const std::vector<side_run> &records)> undecided;
};

// One side of a session of `dravik ab`: its name and its programs' folder.
struct run_side {
    std::string name;  // for the progress lines, e.g. "base"
    std::string bin;
};

struct run_settings {
    // The command the run's messages speak as ("dravik run", "dravik ab").
    std::string command;
    // The options as the results file records them (participants, --batch,
    // --bin, --repeat, --timeout, --label...): a paired run's sides add
    // their own bin and pairing.
    options_record options;
    // What exists at run time only.
    std::map<std::string, long long> batches_from;  // key -> its batch in --batch-from's file
    bool quiet = false;                             // no progress
    std::vector<std::string> command_line;
    std::vector<int> pin_cpus;       // --pin's CPUs in order, duplicates kept; empty without
    bool counters = false;           // --counters: one counted run per configuration
    std::vector<int> pin_each_cpus;  // DRAVIK_CPUS then: the --pin list, else the allowed CPUs
    bool bin_elsewhere = false;      // --bin names another folder than dravik's own

    int rounds() const { return options.repeat.value_or(1); }
    double timeout_s() const { return options.timeout_s.value_or(120); }
    std::string bin() const { return options.bin.value_or(""); }
    // Said before the environment's warnings, and kept with them: what the
    // command found in its options (--batch-from's unusable batches, say).
    std::vector<std::string> warnings;
    // Two or more: the plan runs on each side's programs.  The pilots run on
    // the first side only and every side runs with the batches they chose;
    // each round runs every configuration on every side back to back, the
    // side that goes first alternating from round to round (ABBA...), so
    // that the machine's drift falls on both alike.  The publisher the
    // command gives writes each side's records where they go.
    std::vector<run_side> sides;
    // `dravik ab`'s rounds where they decide; none: rounds() rounds of all.
    std::optional<more_rounds_plan> more_rounds;
};

// Exit statuses of a suite run.
constexpr int exit_all_ok = 0;
constexpr int exit_some_failed = 1;

// One session: the publisher checks its outputs, the plan runs (its
// pilots, then its rounds on every side), the publisher writes what the
// command owes and gives the exit status (publisher::publish).  Throws
// failure when an output fails its check or a folder cannot be made
// (nothing run), and when stopped with the finished runs saved.
int run_suite(const run_settings &settings, const std::vector<planned_run> &plan, publisher &p);
// The same through the launcher given (the tests' recorded one).
int run_suite(const run_settings &settings, const std::vector<planned_run> &plan, publisher &p,
              launcher &l);

// What the environment warnings judge for this run: the machine context,
// dravik's own build type and sanitizers, whether --bin names another build,
// the plan's largest N and the pinning.
environment_facts run_environment_facts(const context_record &context, const run_settings &settings,
                                        const std::vector<planned_run> &plan);

// Whether path names a folder (through links); false for "".
bool is_folder(const std::string &path);

// The running executable (/proc/self/exe), "" when unknown.
std::string own_executable();

// The folder of own_executable(), "" when unknown.
std::string own_folder();

// Where an installed dravik's programs are: <own folder>/../libexec/dravik
// (the install layout's relative path, made normal); "" when own_folder() is.
std::string installed_programs_folder();

// The programs' folder when --bin names none: installed_programs_folder()
// when that folder exists, else dravik's own folder when it holds any of the
// suite's programs (the build tree), else "" (--bin is needed).
std::string programs_folder();

}  // namespace dravik

#endif
