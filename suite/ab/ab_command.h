// SPDX-License-Identifier: Apache-2.0
// `dravik ab BASE_BIN NEW_BIN`: two builds measured in one session,
// interleaved, then compared as `dravik compare` compares two files.
#ifndef DRAVIK_SUITE_AB_COMMAND_H
#define DRAVIK_SUITE_AB_COMMAND_H

#include <CLI/CLI.hpp>

#include "commands.h"

namespace dravik {

// Registers the subcommand "ab" on parent; its action runs it.
command add_ab_command(CLI::App &parent);

}  // namespace dravik

#endif
