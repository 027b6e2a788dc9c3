// SPDX-License-Identifier: Apache-2.0
// `dravik report`: one HTML page of one or more results files.
#ifndef DRAVIK_SUITE_REPORT_COMMAND_H
#define DRAVIK_SUITE_REPORT_COMMAND_H

#include <CLI/CLI.hpp>

#include "commands.h"

namespace dravik {

// Registers the subcommand "report" on parent; its action runs it.
command add_report_command(CLI::App &parent);

}  // namespace dravik

#endif
