// SPDX-License-Identifier: Apache-2.0
// `dravik history check`: PRAGMA integrity_check over the whole database,
// pages no other command reads included.
#ifndef DRAVIK_SUITE_HISTORY_CHECK_H
#define DRAVIK_SUITE_HISTORY_CHECK_H

#include <string>

#include "commands.h"

namespace dravik {

// Adds "check" (with its --db, bound to db) under the history command.
CLI::App *add_check_subcommand(CLI::App &history, std::string &db);

// Prints "PATH: ok" and returns 0 for a sound database; throws
// dravik::failure (unusable input, exit 2) naming what is damaged.
int check_action(const std::string &db);

}  // namespace dravik

#endif
