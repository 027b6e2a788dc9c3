// SPDX-License-Identifier: Apache-2.0
// The history database: one SQLite file holding every results file added
// to it (machines, runs, measurements), marked as dravik's by PRAGMA
// application_id.  A writer opens it with the WAL journal and foreign keys
// on; every write is a transaction begun IMMEDIATE with a busy time-out, so
// that two writers wait for each other instead of one failing.  The
// schema's version is PRAGMA user_version, migrated forward when opened for
// writing.  A reader opens it read-only: it never makes, switches or
// migrates a file, and reads every dravik version from
// history_oldest_readable on as it is.
#ifndef DRAVIK_SUITE_HISTORY_DB_H
#define DRAVIK_SUITE_HISTORY_DB_H

#include <SQLiteCpp/Database.h>

#include <memory>
#include <string>
#include <vector>

#include "failure.h"

namespace dravik {

// A database that cannot be used (not SQLite, not dravik's, read-only for a
// write, of a later version, damaged, missing for a read, a full file
// system); the message names the file.  Unusable input unless said
// otherwise.
class history_error : public failure {
  public:
    explicit history_error(const std::string &message,
                           failure_kind kind = failure_kind::unusable_input)
        : failure(kind, message) {}
};

// The schema this dravik writes; a newer one is refused.
constexpr int history_schema_version = 3;
// The oldest schema a reader reads as it is (1 lacks only indexes).
constexpr int history_oldest_readable = 1;

// PRAGMA application_id of dravik's databases ("Drvk").
constexpr int history_application_id = 0x4472766b;

// How long a writer waits for another one before it gives up.
constexpr int history_busy_timeout_ms = 60000;

enum class history_access {
    read,   // the file must exist; opened read-only, never changed
    write,  // made when missing, migrated to history_schema_version
};

class history_db {
  public:
    // Throws history_error.  A read of an empty file (0 bytes, or SQLite
    // holding nothing) reads an empty history; a file that is neither empty
    // nor dravik's is refused untouched, for a read or a write.
    history_db(const std::string &path, history_access access);

    SQLite::Database &sql() { return *db_; }
    const std::string &path() const { return path_; }
    int version();

  private:
    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
};

// Brings db from its user_version to `target` in one IMMEDIATE transaction
// (a database of version 0 is empty), marking it as dravik's on the way;
// refuses a version above history_schema_version.  Throws history_error.
void migrate_history(SQLite::Database &db, const std::string &path, int target);

// What a file at a history path is.
enum class history_file_kind {
    missing,  // nothing there: an add makes it
    empty,    // 0 bytes, or SQLite holding nothing yet
    dravik,   // a dravik history of a version this dravik reads or migrates
};

// Checks what is at path without changing anything (a read-only open at
// most): a directory, a FIFO or device, a text file, another application's
// SQLite file and a newer schema are refused with history_error, as is a
// missing file for a read.  For a write also a missing folder, a folder or
// file that cannot be written, a read-only file system and a database
// holding triggers.
history_file_kind check_history_file(const std::string &path, history_access access);

// "Can `dravik run --history PATH` add there?", asked before anything is
// measured: check_history_file for a write.  Throws history_error.
inline void check_history_target(const std::string &path) {
    check_history_file(path, history_access::write);
}

// Refuses a database holding triggers: a trigger could change or delete
// what an add writes while the add reports it written.  Throws history_error.
void refuse_history_triggers(SQLite::Database &db, const std::string &path);

// The folder a database path is in ("." for a bare name).
std::string history_folder_of(const std::string &path);

// PRAGMA integrity_check of a history (opened read-only): empty when sound,
// else SQLite's findings, at most `most` of them.
std::vector<std::string> history_integrity(const std::string &path, int most = 20);

// "path: what" for an SQLite failure, in words a user can act on.  With the
// database's handle the cause of an I/O error is named too (the disk full).
std::string history_failure(const std::string &path, const std::exception &e,
                            sqlite3 *handle = nullptr);

// The history_error for an SQLite failure: a full file system is
// output_lost, every other unusable input.
history_error history_error_of(const std::string &path, const std::exception &e,
                               sqlite3 *handle = nullptr);

}  // namespace dravik

#endif
