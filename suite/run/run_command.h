// SPDX-License-Identifier: Apache-2.0
// `dravik run`: the whole suite run, its results file and summary.
#ifndef DRAVIK_SUITE_RUN_COMMAND_H
#define DRAVIK_SUITE_RUN_COMMAND_H

#include <CLI/CLI.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "plan.h"
#include "runner.h"

namespace dravik {

// The options that choose the plan and how each run goes, shared by every
// command that runs the plan (run, ab).
struct plan_arguments {
    std::string profile = "full";
    // As given: CLI11's own splitting at commas drops empty items.
    std::vector<std::string> participants;
    std::string only;
    std::optional<int> duration_ms;
    std::optional<int> min_samples;
    double timeout_s = 120;
    bool quiet = false;
    int repeat = 1;  // each command registers its own --repeat
    std::string pin;
    bool pin_each = false;
    std::string pin_one;  // --pin-one CPU as given
};

// The real runs' -C when --min-samples gives none: the programs' own 100
// cycles are more than an execution needs, since executions differ from one
// another by several times one execution's own error, and 30 still give a
// run its own median, outlier rule, drift slope and 90th percentile.
constexpr int suite_min_samples = 30;

// An argument that cannot be used, its message naming the option.
class usage_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The longest --label, in characters.
constexpr size_t max_label_characters = 256;

// Registers one of the shared options ("--profile", "--participants",
// "--only", "--duration", "--min-samples", "--timeout", "--pin",
// "--pin-each", "--pin-one", "--quiet") on app, with run's own help text.
void add_plan_option(CLI::App &app, plan_arguments &a, std::string_view name);

// The settings those options give, and their plan; throws usage_error, or
// std::system_error when the CPUs this process may use cannot be read.
run_settings plan_settings(const plan_arguments &a, const CLI::App &app,
                           std::vector<planned_run> &plan);

// Registers the subcommand "run" on parent; its action runs it.
command add_run_command(CLI::App &parent);

}  // namespace dravik

#endif
