// SPDX-License-Identifier: Apache-2.0
// `dravik ab BASE_BIN NEW_BIN`: two builds measured in one session,
// interleaved, then compared as `dravik compare` compares two files.
#ifndef DRAVIK_SUITE_AB_COMMAND_H
#define DRAVIK_SUITE_AB_COMMAND_H

#include <CLI/CLI.hpp>
#include <optional>

#include "commands.h"
#include "compare_command.h"
#include "results_model.h"
#include "runner.h"

namespace dravik {

// The rows between looks: rounds_block more rounds at a time.
constexpr int rounds_block = 5;

// The looks of a session of `first` rounds and up to max_repeat, fixed
// before the first round: looks_of({first, rounds_block, max_repeat}).
ab_rounds_record ab_rounds_of(int first, int max_repeat, std::optional<double> budget_s);

// The rounds where they decide for the session: after each look its rows
// judged as `dravik compare` judges the two files (paired, at alpha over
// the looks and over the rows, gate's options), and those still unsure
// that more rounds could decide go on.
more_rounds_plan ab_more_rounds(const ab_rounds_record &rounds, const compare_settings &gate);

// Registers the subcommand "ab" on parent; its action runs it.
command add_ab_command(CLI::App &parent);

}  // namespace dravik

#endif
