// SPDX-License-Identifier: Apache-2.0
// What the subcommands of dravik are made of.  Each registers its options on
// the application and hands back the action to take once the command line
// has been parsed; the action's result is the exit status.  Each command's
// own header declares how it is added (run_command.h, ...), and main.cc
// holds the table of them.
#ifndef DRAVIK_SUITE_COMMANDS_H
#define DRAVIK_SUITE_COMMANDS_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace dravik {

struct command {
    CLI::App *app = nullptr;
    std::function<int()> action;
};

// Exit status of a command line that cannot be used (CLI11's parse errors
// and the commands' own checks of their arguments).
constexpr int exit_usage = 2;

// The command line as main received it, for the records that keep it.
void set_command_line(int argc, char **argv);
const std::vector<std::string> &command_line();

}  // namespace dravik

#endif
