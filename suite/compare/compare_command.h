// `dravik compare`: results files compared key by key, with a verdict per key.
#ifndef DRAVIK_SUITE_COMPARE_COMMAND_H
#define DRAVIK_SUITE_COMPARE_COMMAND_H

#include <CLI/CLI.hpp>

#include "commands.h"

namespace dravik {

// Registers the subcommand "compare" on parent; its action runs it.
command add_compare_command(CLI::App &parent);

}  // namespace dravik

#endif
