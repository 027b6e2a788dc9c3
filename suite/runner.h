// The suite run: the plan, then a pilot for every configuration that needs
// one, then the real runs, one after another; then the results file and the
// summary.  Each phase goes over a list, so that later rounds of real runs
// can follow the same pilots.
#ifndef DRAVIK_SUITE_RUNNER_H
#define DRAVIK_SUITE_RUNNER_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plan.h"

namespace dravik {

struct run_settings {
    std::string profile = "full";
    std::vector<int> counts;
    std::optional<std::string> only;
    std::optional<int> duration_ms;
    std::optional<int> min_samples;
    std::map<std::string, long long> fixed_batch;  // program -> --batch
    double timeout_s = 120;
    std::string bin;                 // where the programs are looked up
    std::optional<std::string> out;  // --out; default results/dravik-<host>-<stamp>.json
    bool quiet = false;
    std::vector<std::string> command_line;
};

// Exit statuses of a suite run.
constexpr int exit_all_ok = 0;
constexpr int exit_some_failed = 1;

// Runs the plan; returns the exit status: 0 when every run is ok, 1 when
// any is not (or the results cannot be written), 128 + N after stop signal N.
int run_suite(const run_settings &settings, const std::vector<planned_run> &plan);

// The folder of the running executable (/proc/self/exe), "" when unknown.
std::string own_folder();

}  // namespace dravik

#endif
