// SPDX-License-Identifier: Apache-2.0
#include "history_db.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
    // 3: marked as dravik's (history_application_id), so that a reader can
    // tell it from another application's SQLite file.
    "PRAGMA application_id = 1148352107;",
};
static_assert(std::size(migrations) == history_schema_version);

static_assert(history_application_id == 1148352107);

int user_version(SQLite::Database &db) {
    return db.execAndGet("PRAGMA user_version").getInt();
}

std::string newer_than_ours(const std::string &path, int found) {
    return path + ": history schema version " + std::to_string(found) +
           " is newer than this dravik's (" + std::to_string(history_schema_version) +
           "); use a newer dravik";
}

}  // namespace

std::string history_folder_of(const std::string &path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

bool read_only_file_system(const std::string &path) {
    struct statvfs fs {};
    return statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// The path as an SQLite URI of a read-only open.  immutable=1 only where
// the file system itself is read-only: there no writer can run, and
// without it a WAL database could not be read at all (its -shm cannot be
// made).  Elsewhere it would be unsafe while a writer runs.
std::string read_only_uri(const std::string &path) {
    std::string uri = path.compare(0, 1, "/") == 0 ? "file://" : "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        } else {
            uri += char(c);
        }
    }
    uri += "?mode=ro";
    if (read_only_file_system(path)) uri += "&immutable=1";
    return uri;
}

std::unique_ptr<SQLite::Database> open_read_only(const std::string &path) {
    auto db = std::make_unique<SQLite::Database>(
        read_only_uri(path), SQLite::OPEN_READONLY | SQLite::OPEN_URI, history_busy_timeout_ms);
    db->exec("PRAGMA query_only = ON");
    return db;
}

// An unmarked file of dravik 1 or 2: its three tables with the columns
// every reader takes.
bool has_dravik_tables(SQLite::Database &db) {
    int tables = db.execAndGet(
                       "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                       "name IN ('machines', 'runs', 'measurements')")
                     .getInt();
    if (tables != 3) return false;
    int columns =
        db.execAndGet(
              "SELECT (SELECT COUNT(*) FROM pragma_table_info('machines') WHERE name IN "
              "('id', 'fingerprint', 'host')) + (SELECT COUNT(*) FROM pragma_table_info('runs') "
              "WHERE name IN ('id', 'sha256', 'machine_id', 'path', 'started', 'label', "
              "'document')) + (SELECT COUNT(*) FROM pragma_table_info('measurements') WHERE name "
              "IN ('run_id', 'key', 'repetition', 'status', 'figure'))")
            .getInt();
    return columns == 3 + 7 + 5;
}

// What an SQLite file is; throws history_error for one that is not
// dravik's or is newer.  Reading the header is the first read of the file:
// a file that is not SQLite fails here.
history_file_kind classify(SQLite::Database &db, const std::string &path) {
    int id = db.execAndGet("PRAGMA application_id").getInt();
    int found = user_version(db);
    if (id == history_application_id) {
        if (found > history_schema_version) throw history_error(newer_than_ours(path, found));
        if (found < history_oldest_readable)
            throw history_error(path + ": history schema version " + std::to_string(found) +
                                " is older than this dravik reads; dravik history add migrates "
                                "it");
        return history_file_kind::dravik;
    }
    if (id == 0) {
        if (found == 0 && db.execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt() == 0)
            return history_file_kind::empty;
        // Dravik before the mark wrote versions 1 and 2.
        if (found >= 1 && found <= 2 && has_dravik_tables(db)) return history_file_kind::dravik;
    }
    throw history_error(path +
                        ": not a dravik history database (an SQLite file of another kind; left "
                        "as it is)");
}

}  // namespace

void refuse_history_triggers(SQLite::Database &db, const std::string &path) {
    SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
    std::string names;
    while (q.executeStep()) names += (names.empty() ? "" : ", ") + q.getColumn(0).getString();
    if (!names.empty())
        throw history_error(path + ": the database holds triggers (" + names +
                            "), which could change what an add writes; dravik adds to no "
                            "database with triggers (indexes and views are welcome)");
}

namespace {

// What is at path, and for a write whether it can be written; nothing is
// changed.  quick_check: also run PRAGMA quick_check on a dravik file.
history_file_kind inspect(const std::string &path, history_access access, bool quick_check) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        int why = errno;
        if (why != ENOENT) throw history_error(path + ": " + std::strerror(why));
        if (access == history_access::read)
            throw history_error(path +
                                ": no history database there (dravik history add makes "
                                "one)");
        std::string folder = history_folder_of(path);
        struct stat f {};
        if (stat(folder.c_str(), &f) != 0)
            throw history_error(path + ": no folder " + folder + " to make the database in");
        if (!S_ISDIR(f.st_mode)) throw history_error(path + ": " + folder + " is not a folder");
        if (read_only_file_system(folder))
            throw history_error(path + ": cannot make the database: " + folder +
                                " is on a read-only file system");
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            throw history_error(path + ": cannot make the database in " + folder + ": " +
                                std::strerror(errno));
        return history_file_kind::missing;
    }
    if (S_ISDIR(st.st_mode)) throw history_error(path + ": is a directory");
    if (!S_ISREG(st.st_mode)) throw history_error(path + ": not a regular file");
    if (access == history_access::write) {
        // The file's mode is honoured even by root, who could write it
        // anyway: a database made read-only is one its owner wants left as
        // it is.
        if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
            throw history_error(path + ": the database is read-only");
        if (read_only_file_system(path))
            throw history_error(path + ": the database is read-only (a read-only file system)");
    }
    if (st.st_size == 0) return history_file_kind::empty;
    try {
        std::unique_ptr<SQLite::Database> db = open_read_only(path);
        history_file_kind kind = classify(*db, path);
        if (access == history_access::write) refuse_history_triggers(*db, path);
        if (quick_check && kind == history_file_kind::dravik) {
            SQLite::Statement q(*db, "PRAGMA quick_check(5)");
            std::string found;
            while (q.executeStep()) {
                std::string line = q.getColumn(0).getString();
                if (line != "ok") found += (found.empty() ? "" : "; ") + line;
            }
            if (!found.empty())
                throw history_error(path + ": the database is damaged (quick_check: " + found +
                                    "); dravik history check says more");
        }
        return kind;
    } catch (const history_error &) {
        throw;
    } catch (const std::exception &e) {
        throw history_error_of(path, e);
    }
}

}  // namespace

namespace {

// Why SQLite could not write, when the system said: SQLite's own errno is
// often gone by the time the error reaches us (its rollback made other
// calls), so the file system and the file size limit are asked too.
enum class write_cause { none, full, size_limit, other };

write_cause cause_of(const std::string &path, const SQLite::Exception &s, sqlite3 *handle,
                     int &system) {
    system = handle != nullptr ? sqlite3_system_errno(handle) : 0;
    if (system == 0 && handle != nullptr) {
        int last = 0;
        if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_LAST_ERRNO, &last) == SQLITE_OK)
            system = last;
    }
    if (s.getErrorCode() == SQLITE_FULL || system == ENOSPC) return write_cause::full;
    if (s.getErrorCode() != SQLITE_IOERR) return write_cause::none;
    struct statvfs fs {};
    if (statvfs(history_folder_of(path).c_str(), &fs) == 0 && fs.f_bavail == 0)
        return write_cause::full;
    rlimit size{};
    if (system == EFBIG || (s.getExtendedErrorCode() == SQLITE_IOERR_WRITE &&
                            getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_cur != RLIM_INFINITY))
        return write_cause::size_limit;
    return system != 0 ? write_cause::other : write_cause::none;
}

}  // namespace

std::string history_failure(const std::string &path, const std::exception &e, sqlite3 *handle) {
    if (auto *s = dynamic_cast<const SQLite::Exception *>(&e)) {
        int system = 0;
        switch (cause_of(path, *s, handle, system)) {
            case write_cause::full:
                return path + ": the file system is full (" + e.what() + ")";
            case write_cause::size_limit:
                return path + ": " + e.what() + " (a file reached the file size limit, ulimit -f)";
            case write_cause::other:
                return path + ": " + e.what() + " (" + std::strerror(system) + ")";
            case write_cause::none:
                break;
        }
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

history_error history_error_of(const std::string &path, const std::exception &e, sqlite3 *handle) {
    std::string message = history_failure(path, e, handle);
    auto *s = dynamic_cast<const SQLite::Exception *>(&e);
    int system = 0;
    bool lost = s != nullptr && cause_of(path, *s, handle, system) != write_cause::none;
    return history_error(message, lost ? failure_kind::output_lost : failure_kind::unusable_input);
}

void migrate_history(SQLite::Database &db, const std::string &path, int target) {
    int found = user_version(db);
    if (found > history_schema_version) throw history_error(newer_than_ours(path, found));
    if (found >= target) return;
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Read again under the lock: another writer may have migrated meanwhile.
    found = user_version(db);
    if (found > history_schema_version) throw history_error(newer_than_ours(path, found));
    for (int v = found; v < target; ++v) db.exec(migrations[v]);
    if (found < target) db.exec("PRAGMA user_version = " + std::to_string(target));
    tx.commit();
}

history_file_kind check_history_file(const std::string &path, history_access access) {
    return inspect(path, access, false);
}

history_db::history_db(const std::string &path, history_access access) : path_(path) {
    // Every refusal before the first write: a file that is not dravik's,
    // newer or damaged is left byte for byte as it was.
    history_file_kind kind = inspect(path, access, access == history_access::write);
    try {
        if (access == history_access::read) {
            if (kind == history_file_kind::empty) {
                // Nothing to read: an empty history of the newest schema,
                // in memory, so that the file stays as it is.
                db_ = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE);
                migrate_history(*db_, path, history_schema_version);
            } else {
                db_ = open_read_only(path);
            }
            return;
        }
        db_ = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 history_busy_timeout_ms);
        user_version(*db_);
        db_->exec("PRAGMA foreign_keys = ON");
        if (db_->execAndGet("PRAGMA journal_mode = WAL").getString() != "wal")
            throw history_error(path + ": cannot use the WAL journal here");
        migrate_history(*db_, path, history_schema_version);
    } catch (const history_error &) {
        throw;
    } catch (const std::exception &e) {
        throw history_error_of(path, e, db_ ? db_->getHandle() : nullptr);
    }
}

int history_db::version() {
    return user_version(*db_);
}

std::vector<std::string> history_integrity(const std::string &path, int most) {
    history_file_kind kind = inspect(path, history_access::read, false);
    if (kind == history_file_kind::empty) return {};
    std::vector<std::string> found;
    try {
        std::unique_ptr<SQLite::Database> db = open_read_only(path);
        SQLite::Statement q(*db, "PRAGMA integrity_check(" + std::to_string(most) + ")");
        while (q.executeStep()) found.push_back(q.getColumn(0).getString());
        if (found.size() == 1 && found[0] == "ok") found.clear();
        // Foreign keys are no part of integrity_check: a measurement of no
        // run is damage too.
        SQLite::Statement keys(*db, "PRAGMA foreign_key_check");
        while (keys.executeStep() && int(found.size()) < most)
            found.push_back("row " + keys.getColumn(1).getString() + " of " +
                            keys.getColumn(0).getString() + " refers to no row of " +
                            keys.getColumn(2).getString());
    } catch (const std::exception &e) {
        // Damage bad enough that the check itself stops.
        found.push_back(history_failure(path, e));
    }
    return found;
}

}  // namespace dravik
