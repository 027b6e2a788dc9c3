// SPDX-License-Identifier: Apache-2.0
#include "history_add.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "results_json.h"
#include "results_read.h"
#include "run_facts.h"
#include "sha256.h"
#include "utc_time.h"

namespace dravik {

namespace {

// Checks results files and stores each in an SQLite database as one run row, its measurement rows
// and a shared machine row. Control goes from read_checked, which touches no database, to
// add_checked, which does the duplicate check, the inserts and a recount under one write lock.
// history_writer chooses the database: it opens an existing one and keeps it in db_ for later
// adds, or has make_with build a new one under a temporary name. The schema must be in place
// before add_checked runs, so each route migrates first.
std::optional<long long> mem_gib(const context_record &c) {
    if (!c.mem_total_kib) return std::nullopt;
    // Rounds to the nearest GiB: 16300000 KiB / 1048576 is 15.54, which gives 16. The fingerprint
    // and the mem_gib column both take this value, so they agree.
    return std::llround(double(*c.mem_total_kib) / (1024.0 * 1024.0));
}

// An empty optional is bound as NULL, which keeps "not known" apart from zero or an empty string.
// Positions count from 1, as SQLite's do.
template <typename T>
void bind_maybe(SQLite::Statement &s, int at, const std::optional<T> &value) {
    if (value)
        s.bind(at, *value);
    else
        s.bind(at);
}

// The cast picks the int64_t overload of bind: where int64_t is long, a long long matches no
// overload exactly and the call would be ambiguous.
void bind_maybe(SQLite::Statement &s, int at, const std::optional<long long> &value) {
    if (value)
        s.bind(at, (int64_t)*value);
    else
        s.bind(at);
}

// SQLite has no boolean type, so true and false become 1 and 0, and an unknown value stays NULL.
void bind_maybe(SQLite::Statement &s, int at, const std::optional<bool> &value) {
    if (value)
        s.bind(at, *value ? 1 : 0);
    else
        s.bind(at);
}

// The file's bytes, as read_results bounds them.
std::string file_text(const std::string &path) {
    // Only a regular file of bounded size is opened: a FIFO would block.
    // read_results says why any other is refused.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > off_t(results_largest_file))
        read_results(path);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open leaves failbit without eofbit and throws here. An empty file passes, since
    // inserting an empty buffer sets failbit on text and not on in.
    if (!in && !in.eof()) throw results_error(path + ": cannot read");
    return text.str();
}

// Gives the id of the machine's row, making the row at first sight. The UNIQUE fingerprint turns a
// repeated insert into no change, so the id is looked up afterwards; the last insert rowid would
// be wrong for a machine already there. It runs inside add_checked's transaction, so a failed add
// takes a new machine row back too.
long long machine_id(SQLite::Database &db, const context_record &c) {
    std::string fingerprint = machine_fingerprint(c);
    SQLite::Statement insert(db,
                             "INSERT OR IGNORE INTO machines (fingerprint, host, cpu_model, cpus, "
                             "mem_gib, hypervisor, smt, machine_id_sha256) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, fingerprint);
    bind_maybe(insert, 2, c.host);
    bind_maybe(insert, 3, c.cpu_model);
    bind_maybe(insert, 4, c.cpus_online);
    bind_maybe(insert, 5, mem_gib(c));
    bind_maybe(insert, 6, c.hypervisor);
    bind_maybe(insert, 7, c.smt);
    bind_maybe(insert, 8, c.machine_id_sha256);
    insert.exec();
    SQLite::Statement find(db, "SELECT id FROM machines WHERE fingerprint = ?");
    find.bind(1, fingerprint);
    find.executeStep();
    return find.getColumn(0).getInt64();
}

}  // namespace

// The values go into a JSON array by position, with null for a missing one, so that a gap never
// shifts its neighbours: host "a" without a CPU model starts ["a",null. Changing the order, the
// set of values or the rounding changes the hash, and machines already stored would then get
// second rows.
std::string machine_fingerprint(const context_record &c) {
    nlohmann::json parts = nlohmann::json::array();
    auto put = [&](const auto &value) {
        if (value)
            parts.push_back(*value);
        else
            parts.push_back(nullptr);
    };
    put(c.host);
    put(c.cpu_model);
    put(c.cpus_online);
    put(mem_gib(c));
    put(c.hypervisor);
    put(c.smt);
    put(c.machine_id_sha256);
    return sha256_hex(parts.dump());
}

// A results file read and checked, with the very bytes that were checked.
struct checked_results {
    // text is what gets hashed and stored as the run's document, while file is the parsed form
    // that fills the columns.
    std::string path, text;
    results_file file;
};

namespace {

checked_results read_checked(const std::string &path) {
    // The checks first, outside any transaction: a file that is not a
    // results file never touches the database.
    checked_results c;
    c.path = path;
    // Taken before the parse and compared with a second read after it, so the two copies bracket
    // what read_results saw.
    c.text = file_text(path);
    c.file = read_results(path);
    // The text kept must be the one checked: a file replaced or rewritten
    // between the reads is refused.
    if (file_text(path) != c.text) throw results_error(path + ": changed while it was read");
    return c;
}

// The query must have one placeholder, for the id. A COUNT without GROUP BY gives a row even when
// nothing matches, so the step's result needs no test.
long long count_where(SQLite::Database &sql, const char *query, long long id) {
    SQLite::Statement q(sql, query);
    q.bind(1, (int64_t)id);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

// Expects a database with the current schema and no transaction open. db_path serves the messages
// and the file system checks behind them; make_with passes the final path here although sql is
// open on the temporary file.
add_outcome add_checked(SQLite::Database &sql, const std::string &db_path,
                        const checked_results &checked,
                        const std::function<void(std::size_t)> &after_row) {
    const std::string &path = checked.path;
    const std::string &text = checked.text;
    add_outcome out;
    // The hash of the bytes is what makes a duplicate: the same content under another path is
    // found again, while one changed byte makes a new run.
    out.sha256 = sha256_hex(text);
    const results_model &m = checked.file.model;
    // A file of counted runs only is itself counted: nothing of it is a
    // figure to chart.
    bool counted_file =
        !m.runs.empty() &&
        std::all_of(m.runs.begin(), m.runs.end(), [](const run_entry &r) { return r.counted; });
    // Kept past the catch: the rollback must come after the cause of the
    // failure (the errno of a full disk) is read.
    std::optional<SQLite::Transaction> tx;
    try {
        // IMMEDIATE takes the write lock at the start, so no other writer can add the same file
        // between the duplicate check and the insert.
        tx.emplace(sql, SQLite::TransactionBehavior::IMMEDIATE);
        // Under the lock: a trigger made since the database was opened.
        refuse_history_triggers(sql, db_path);
        {
            // The inner scope ends this query before the inserts and, on the early return, before
            // tx rolls back. For a duplicate, run_id is the earlier run's.
            SQLite::Statement seen(sql, "SELECT id FROM runs WHERE sha256 = ?");
            seen.bind(1, out.sha256);
            if (seen.executeStep()) {
                out.run_id = seen.getColumn(0).getInt64();
                return out;  // the transaction rolls back: nothing was written
            }
        }
        // machine_id may not be NULL, so a file without a context uses a default record; such
        // files share one machine row.
        context_record context = m.context.value_or(context_record{});
        long long machine = machine_id(sql, context);
        SQLite::Statement run(
            sql,
            "INSERT INTO runs (sha256, machine_id, path, added, started, ended, dravik_version, "
            "programs_version, build_type, compiler, commit_id, sanitize, release, libc, label, "
            "options, interrupted, counted, document) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        std::optional<build_record> build = m.build;
        // Reads one build field through a member pointer; without a build record, the four build
        // columns are NULL.
        auto build_field = [&](std::optional<std::string> build_record::*f) {
            return build ? (*build).*f : std::nullopt;
        };
        run.bind(1, out.sha256);
        run.bind(2, (int64_t)machine);
        run.bind(3, path);
        run.bind(4, rfc3339_utc(std::time(nullptr)));
        bind_maybe(run, 5, m.started);
        bind_maybe(run, 6, m.ended);
        bind_maybe(run, 7, m.dravik_version);
        bind_maybe(run, 8, m.programs_version);
        bind_maybe(run, 9, build_field(&build_record::type));
        bind_maybe(run, 10, build_field(&build_record::compiler));
        bind_maybe(run, 11, build_field(&build_record::commit));
        bind_maybe(run, 12, build_field(&build_record::sanitize));
        bind_maybe(run, 13, context.release);
        bind_maybe(run, 14, context.libc);
        bind_maybe(run, 15, m.options ? m.options->label : std::nullopt);
        // Invalid UTF-8 is replaced here, because a strict dump would throw and undo the whole
        // add. The document column still holds the exact bytes.
        if (m.options)
            run.bind(16, options_document(m).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace));
        else
            run.bind(16);
        run.bind(17, m.interrupted ? 1 : 0);
        // A file without runs is stored as 0: all_of is true for an empty list, hence the separate
        // test for one.
        run.bind(18, counted_file ? 1 : 0);
        // SQLite keeps only a pointer to the text, so it must stay alive and unchanged until the
        // insert has run; it belongs to checked, which outlives the statement.
        run.bindNoCopy(19, text);
        run.exec();
        // Must be read before the measurement inserts, which move the last rowid on.
        out.run_id = sql.getLastInsertRowid();

        SQLite::Statement row(sql,
                              "INSERT INTO measurements (run_id, key, repetition, status, figure, "
                              "trimmed_mean, trimmed_stddev, trimmed_median, p95, counters, "
                              "batch, batch_source, counted) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (std::size_t i = 0; i < m.runs.size(); ++i) {
            const run_entry &r = m.runs[i];
            std::optional<stats_record> trimmed =
                r.stats ? r.stats->trimmed : std::optional<stats_record>();
            // A NaN or an infinity is stored as NULL, like a figure that is absent.
            auto finite = [](std::optional<double> v) {
                return v && std::isfinite(*v) ? v : std::nullopt;
            };
            // A reset keeps the old bindings, so every column is bound on each pass, NULLs
            // included; a skipped one would carry over the previous row's value.
            row.reset();
            row.bind(1, (int64_t)out.run_id);
            row.bind(2, r.key);
            row.bind(3, r.repetition);
            row.bind(4, status_text_of(r));
            bind_maybe(row, 5, finite(figure_of(r)));
            bind_maybe(row, 6, trimmed ? finite(trimmed->mean) : std::nullopt);
            bind_maybe(row, 7, trimmed ? finite(trimmed->stddev) : std::nullopt);
            bind_maybe(row, 8, trimmed ? finite(trimmed->median) : std::nullopt);
            bind_maybe(row, 9, r.distribution ? finite(r.distribution->p95) : std::nullopt);
            if (r.counters)
                row.bind(10, counters_document(r).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace));
            else
                row.bind(10);
            bind_maybe(row, 11, r.batch);
            row.bind(12, batch_source_text_of(r));
            row.bind(13, counted_file || r.counted ? 1 : 0);
            row.exec();
            ++out.measurements;
            // Receives the running count, 1 after the first row. An exception from it leaves
            // before the commit, so the whole file is rolled back.
            if (after_row) after_row(out.measurements);
        }
        // Counted again before the commit: what the database holds of the
        // file must be what was written, whatever else ran in it.
        long long kept =
            count_where(sql, "SELECT COUNT(*) FROM measurements WHERE run_id = ?", out.run_id);
        long long runs = count_where(sql, "SELECT COUNT(*) FROM runs WHERE id = ?", out.run_id);
        // With 3 rows written and 2 found, this throws while the transaction is still open, and
        // the run row goes as well.
        if (runs != 1 || kept != (long long)out.measurements)
            throw history_error(db_path + ": the database kept " + std::to_string(kept) + " of " +
                                std::to_string(out.measurements) + " measurements of " + path +
                                "; nothing of it added");
        tx->commit();
        out.added = true;
    } catch (const history_error &) {
        // Passed on as it is: history_error_of would add the path again and could change the
        // failure kind.
        throw;
    } catch (const std::exception &e) {
        throw history_error_of(db_path, e, sql.getHandle());
    }
    return out;
}

// Removes a database being made, with its journals, unless released.
class made_files {
  public:
    explicit made_files(std::string path) : path_(std::move(path)) {}
    // An empty path means released. Failures of unlink are ignored, since not every journal need
    // exist.
    ~made_files() {
        if (path_.empty()) return;
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            ::unlink((path_ + suffix).c_str());
    }
    void release() { path_.clear(); }

  private:
    std::string path_;
};

}  // namespace

// The file is read and checked in full before add_checked starts its transaction, and the
// temporary result lives until that call returns.
add_outcome add_results_file(history_db &db, const std::string &path,
                             const std::function<void(std::size_t)> &after_row) {
    return add_checked(db.sql(), db.path(), read_checked(path), after_row);
}

history_writer::history_writer(std::string db_path) : path_(std::move(db_path)) {
    check_history_target(path_);
}

history_writer::~history_writer() = default;

void history_writer::close() {
    db_.reset();
}

add_outcome history_writer::add(const std::string &results_path,
                                const std::function<void(std::size_t)> &after_row) {
    // Comes before any look at the database, so an unusable file neither opens nor makes one.
    checked_results file = read_checked(results_path);
    if (!db_) {
        // Only a missing file goes to make_with; an existing empty one is opened and given its
        // schema by history_db. After make_with has named a new file, db_ is still empty, so the
        // next add opens it here.
        if (check_history_file(path_, history_access::write) == history_file_kind::missing)
            return make_with(file, after_row);
        db_ = std::make_unique<history_db>(path_, history_access::write);
    }
    return add_checked(db_->sql(), path_, file, after_row);
}

// A database that is not there is made under a temporary name beside it,
// with its first file, and given its name only when whole; the name is
// taken only where nothing holds it yet.
add_outcome history_writer::make_with(const checked_results &file,
                                      const std::function<void(std::size_t)> &after_row) {
    std::string folder = history_folder_of(path_);
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    std::string name = path_.substr(path_.find_last_of('/') + 1);
    // The same folder keeps the later rename within one file system. "runs.db" gives
    // ".runs.db.XXXXXX", and "/var/h.db" gives "/var/.h.db.XXXXXX".
    std::string temp = (folder == "." && path_.find('/') == std::string::npos ? "" : folder + "/") +
                       "." + name + ".XXXXXX";
    // mkstemp writes the chosen name back into temp, which the later steps use.
    int fd = mkstemp(temp.data());
    if (fd < 0)
        throw history_error(
            path_ + ": cannot make the database: " + std::strerror(errno),
            errno == ENOSPC ? failure_kind::output_lost : failure_kind::unusable_input);
    made_files cleanup(temp);
    // The mode SQLite would have given it.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0644 & ~mask);
    ::close(fd);
    add_outcome out;
    {
        // This scope closes the database before the rename. Closing the last connection folds the
        // -wal into the main file, so the one file that gets the name holds everything.
        std::unique_ptr<SQLite::Database> db;
        try {
            db = std::make_unique<SQLite::Database>(temp, SQLite::OPEN_READWRITE,
                                                    history_busy_timeout_ms);
            // Applies to this connection only and has no effect inside a transaction, so it comes
            // before the add.
            db->exec("PRAGMA foreign_keys = ON");
            migrate_history(*db, path_, history_schema_version);
            out = add_checked(*db, path_, file, after_row);
            if (db->execAndGet("PRAGMA journal_mode = WAL").getString() != "wal")
                throw history_error(path_ + ": cannot use the WAL journal here");
        } catch (const history_error &) {
            throw;
        } catch (const std::exception &e) {
            throw history_error_of(path_, e, db ? db->getHandle() : nullptr);
        }
    }
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
        cleanup.release();
        return out;
    }
    // A file system without the exclusive rename: a hard link is exclusive
    // too, and the temporary name then goes with the cleanup.
    if ((errno == EINVAL || errno == ENOSYS) && link(temp.c_str(), path_.c_str()) == 0) return out;
    // errno comes from the rename, or from the link if that was tried; EEXIST from either means
    // the name is taken.
    if (errno != EEXIST)
        throw history_error(path_ +
                            ": cannot give the new database its name: " + std::strerror(errno));
    // Another writer made it meanwhile: the file goes there instead.
    db_ = std::make_unique<history_db>(path_, history_access::write);
    // Repeats the add with the bytes already checked. after_row counts from 1 again, and if the
    // other writer stored the same file, the outcome is a duplicate. The temporary database is
    // removed on return.
    return add_checked(db_->sql(), path_, file, after_row);
}

}  // namespace dravik
