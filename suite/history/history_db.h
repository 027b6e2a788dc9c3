// SPDX-License-Identifier: Apache-2.0
// The history database: one SQLite file holding every results file added
// to it (machines, runs, measurements).  Opened with the WAL journal and
// foreign keys on; every write is a transaction begun IMMEDIATE with a busy
// time-out, so that two writers wait for each other instead of one failing.
// The schema's version is PRAGMA user_version, migrated forward on open.
#ifndef DRAVIK_SUITE_HISTORY_DB_H
#define DRAVIK_SUITE_HISTORY_DB_H

#include <SQLiteCpp/Database.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace dravik {

// A database that cannot be used (not SQLite, read-only for a write, of a
// later version, missing for a read); the message names the file.
class history_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The schema this dravik writes; a newer one is refused.
constexpr int history_schema_version = 2;

// How long a writer waits for another one before it gives up.
constexpr int history_busy_timeout_ms = 60000;

enum class history_access {
    read,   // the file must exist; migrated when it may be written
    write,  // made when missing
};

class history_db {
  public:
    // Throws history_error.
    history_db(const std::string &path, history_access access);

    SQLite::Database &sql() { return *db_; }
    const std::string &path() const { return path_; }
    int version();

  private:
    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
};

// Brings db from its user_version to `target` in one IMMEDIATE transaction
// (a database of version 0 is empty); refuses a version above
// history_schema_version.  Throws history_error.
void migrate_history(SQLite::Database &db, const std::string &path, int target);

// "path: what" for an SQLite failure, in words a user can act on.
std::string history_failure(const std::string &path, const std::exception &e);

}  // namespace dravik

#endif
