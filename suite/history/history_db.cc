// SPDX-License-Identifier: Apache-2.0
#include "history_db.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dravik {

namespace {

// Each step takes the schema from the version before it to its own.  A
// step, once released, is never changed: a later change is a new step.
const char *const migrations[] = {
    // 1: machines, runs (each with its file) and measurements.
    R"(CREATE TABLE machines (
         id INTEGER PRIMARY KEY,
         fingerprint TEXT NOT NULL UNIQUE,
         host TEXT, cpu_model TEXT, cpus INTEGER, mem_gib INTEGER, hypervisor TEXT,
         smt INTEGER, machine_id_sha256 TEXT);
       CREATE TABLE runs (
         id INTEGER PRIMARY KEY,
         sha256 TEXT NOT NULL UNIQUE,
         machine_id INTEGER NOT NULL REFERENCES machines(id),
         path TEXT NOT NULL,
         added TEXT NOT NULL,
         started TEXT, ended TEXT, dravik_version TEXT, programs_version TEXT,
         build_type TEXT, compiler TEXT, commit_id TEXT, sanitize TEXT,
         release TEXT, libc TEXT, label TEXT, options TEXT,
         interrupted INTEGER NOT NULL DEFAULT 0,
         counted INTEGER NOT NULL DEFAULT 0,
         document TEXT NOT NULL);
       CREATE TABLE measurements (
         id INTEGER PRIMARY KEY,
         run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
         key TEXT NOT NULL,
         repetition INTEGER NOT NULL,
         status TEXT NOT NULL,
         figure REAL,
         trimmed_mean REAL, trimmed_stddev REAL, trimmed_median REAL, p95 REAL,
         counters TEXT,
         batch INTEGER, batch_source TEXT,
         counted INTEGER NOT NULL DEFAULT 0);)",
    // 2: the series are read by key, and the runs of a machine by date.
    R"(CREATE INDEX measurements_by_key ON measurements(key, run_id);
       CREATE INDEX measurements_by_run ON measurements(run_id);
       CREATE INDEX runs_by_machine ON runs(machine_id, started);)",
};
// The entry at index v takes a database from version v to v + 1, so the constant and the list have
// to grow together. Without this check migrate_history could index past the end of the array.
static_assert(std::size(migrations) == history_schema_version);

int user_version(SQLite::Database &db) {
    return db.execAndGet("PRAGMA user_version").getInt();
}

// False means that stat failed for whatever reason, not just that the file is missing. The caller
// tells the cases apart by errno.
bool exists(const std::string &path, struct stat &st) {
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

// Exceptions not from SQLite, and SQLite codes without wording of their own, fall through to the
// plain "path: what" at the end.
std::string history_failure(const std::string &path, const std::exception &e) {
    if (auto *s = dynamic_cast<const SQLite::Exception *>(&e)) {
        switch (s->getErrorCode()) {
            case SQLITE_NOTADB:
                return path + ": not an SQLite database";
            case SQLITE_READONLY:
                return path + ": the database cannot be written (" + e.what() + ")";
            case SQLITE_CANTOPEN:
                return path + ": cannot open the database (" + e.what() + ")";
            case SQLITE_BUSY:
                return path + ": another dravik held the database too long (" + e.what() + ")";
            case SQLITE_CORRUPT:
                return path + ": the database is damaged (" + e.what() + ")";
            default:
                break;
        }
    }
    return path + ": " + e.what();
}

// target must not exceed history_schema_version, as there is no step beyond it. With version 1
// found and target 2, migrations[1] alone runs.
void migrate_history(SQLite::Database &db, const std::string &path, int target) {
    int found = user_version(db);
    if (found > history_schema_version)
        throw history_error(path + ": history schema version " + std::to_string(found) +
                            " is newer than this dravik's (" +
                            std::to_string(history_schema_version) + "); use a newer dravik");
    // A database already up to date returns here without taking the write lock.
    if (found >= target) return;
    // IMMEDIATE takes the write lock at once, so the version read next cannot change before the
    // commit. If a step throws, the destructor of tx rolls everything back.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Read again under the lock: another writer may have migrated meanwhile.
    found = user_version(db);
    if (found > history_schema_version)
        throw history_error(path + ": history schema version " + std::to_string(found) +
                            " is newer than this dravik's");
    // The steps and the new version number are committed together, so a database cannot carry half
    // of a migration. If another writer got here first, found equals target and both lines do
    // nothing.
    for (int v = found; v < target; ++v) db.exec(migrations[v]);
    if (found < target) db.exec("PRAGMA user_version = " + std::to_string(target));
    tx.commit();
}

history_db::history_db(const std::string &path, history_access access) : path_(path) {
    struct stat st {};
    bool there = exists(path, st);
    // errno is saved at once, before another library call can overwrite it.
    int why = there ? 0 : errno;
    if (there && S_ISDIR(st.st_mode)) throw history_error(path + ": is a directory");
    if (there && !S_ISREG(st.st_mode)) throw history_error(path + ": not a regular file");
    if (!there && why == ENOENT && access == history_access::read)
        throw history_error(path + ": no history database there (dravik history add makes one)");
    if (!there && why != ENOENT) throw history_error(path + ": " + std::strerror(why));
    // The file's mode is honoured even by root, who could write it anyway:
    // a database made read-only is one its owner wants left as it is.
    bool writable = !there || ((st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0);
    // A missing file counts as writable, so write access goes on to create it, while read access
    // has already thrown above.
    if (access == history_access::write && !writable)
        throw history_error(path + ": the database is read-only");
    // Read access also opens read-write when the file allows it, as the migration and the switch
    // to WAL below both write.
    int flags = writable ? SQLite::OPEN_READWRITE : SQLite::OPEN_READONLY;
    // Without this flag for reads, a file that vanishes after the stat gives an error and not a
    // new empty database.
    if (access == history_access::write) flags |= SQLite::OPEN_CREATE;
    try {
        db_ = std::make_unique<SQLite::Database>(path, flags, history_busy_timeout_ms);
        // Reading the version is the first read of the file: a file that is
        // not SQLite fails here.
        int found = user_version(*db_);
        // SQLite keeps this setting per connection, so it is made on every open; ON DELETE CASCADE
        // depends on it. It has no effect inside a transaction and so comes before the migration.
        db_->exec("PRAGMA foreign_keys = ON");
        if (writable) {
            if (db_->execAndGet("PRAGMA journal_mode = WAL").getString() != "wal")
                throw history_error(path + ": cannot use the WAL journal here");
            migrate_history(*db_, path, history_schema_version);
        } else if (found > history_schema_version) {
            migrate_history(*db_, path, history_schema_version);  // refuses it
        } else if (found < history_schema_version) {
            throw history_error(path + ": history schema version " + std::to_string(found) +
                                " needs migrating, and the database is read-only");
        }
    } catch (const history_error &) {
        // history_error is itself a std::exception; without this clause the next one would put the
        // path in front of the message twice.
        throw;
    } catch (const std::exception &e) {
        throw history_error(history_failure(path, e));
    }
}

int history_db::version() {
    return user_version(*db_);
}

}  // namespace dravik
