// SPDX-License-Identifier: Apache-2.0
#include "history_check.h"

#include <iostream>
#include <vector>

#include "failure.h"
#include "history_db.h"
#include "text_escape.h"

namespace dravik {

// Registers the check subcommand and carries it out: an empty list from history_integrity means a
// sound database, and a list with entries becomes one failure.
CLI::App *add_check_subcommand(CLI::App &history, std::string &db) {
    CLI::App *check = history.add_subcommand(
        "check",
        "Check the whole database with SQLite's integrity_check, read-only; exit status 0 when "
        "sound, 2 when damaged.");
    check->add_option("--db", db, "the history database")->capture_default_str();
    return check;
}

int check_action(const std::string &db) {
    std::vector<std::string> found = history_integrity(db);
    if (found.empty()) {
        std::cout << terminal_safe(db) << ": ok\n";
        return 0;
    }
    // The findings are joined with "; " into one message, escaped as a whole because it may quote
    // the damaged database.
    std::string what;
    for (const std::string &line : found) what += (what.empty() ? "" : "; ") + line;
    throw failure(failure_kind::unusable_input,
                  terminal_safe(db + ": the database is damaged: " + what));
}

}  // namespace dravik
