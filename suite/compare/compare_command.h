// SPDX-License-Identifier: Apache-2.0
// `dravik compare`: results files compared key by key, with a verdict per key.
#ifndef DRAVIK_SUITE_COMPARE_COMMAND_H
#define DRAVIK_SUITE_COMPARE_COMMAND_H

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "compare_format.h"

namespace dravik {

// What one comparison is asked: the files and how to judge them.
struct compare_settings {
    std::string base;
    std::vector<std::string> next;
    std::optional<std::string> only;
    std::string format = compare_formats().front().name;
    std::string statistic = "figure";
    double alpha = 0.01;
    double threshold = 5;
    bool allow_missing = false;
    bool verbose = false;
    // `dravik ab --bisect`: the status is comparison::bisect_status().
    bool bisect = false;
};

// The options a comparison judges with, as the settings give them.
compare_options options_of(const compare_settings &s);

// Reads the files, prints the comparison on standard output and returns
// the verdict's status: 0 when nothing got worse, failed or went missing, 1
// otherwise.  Unusable input, a usage error and a lost standard output throw
// dravik::failure, in the name of the command that calls it.
int compare_paths(const compare_settings &s);

// Registers one of the options that set the gate ("--format", "--statistic",
// "--alpha", "--threshold") on app, with compare's own help text.
void add_gate_option(CLI::App &app, compare_settings &s, std::string_view name);

// Registers the subcommand "compare" on parent; its action runs it.
command add_compare_command(CLI::App &parent);

}  // namespace dravik

#endif
