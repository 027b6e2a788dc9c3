// `dravik run`: the whole suite run, its results file and summary.
#ifndef DRAVIK_SUITE_RUN_COMMAND_H
#define DRAVIK_SUITE_RUN_COMMAND_H

#include <CLI/CLI.hpp>

#include "commands.h"

namespace dravik {

// Registers the subcommand "run" on parent; its action runs it.
command add_run_command(CLI::App &parent);

}  // namespace dravik

#endif
