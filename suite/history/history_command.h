// SPDX-License-Identifier: Apache-2.0
// `dravik history`: every results file remembered in one SQLite database,
// its series listed and shown, and the change points in them found.
#ifndef DRAVIK_SUITE_HISTORY_COMMAND_H
#define DRAVIK_SUITE_HISTORY_COMMAND_H

#include <optional>
#include <string>

#include "commands.h"
#include "history_path.h"

namespace dravik {

command add_history_command(CLI::App &parent);

// An ISO 8601 date ("2026-03-01") or date and time ("2026-03-01T10:00",
// seconds and a trailing Z optional, a space instead of T allowed), taken
// as UTC, written as RFC 3339 UTC ("2026-03-01T00:00:00Z"); nullopt for
// anything else.
std::optional<std::string> iso_instant(const std::string &text);

// Exit statuses of detect.
constexpr int exit_no_slower_change = 0;
constexpr int exit_slower_change = 1;

}  // namespace dravik

#endif
