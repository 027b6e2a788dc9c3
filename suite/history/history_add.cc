// SPDX-License-Identifier: Apache-2.0
#include "history_add.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "results_json.h"
#include "results_read.h"
#include "run_facts.h"
#include "sha256.h"

namespace dravik {

namespace {

// Stores one results file as a run row and one measurement row for each entry of its model, all in
// one transaction. The text is read, parsed and read again before the database is touched; then
// its hash is looked up, the machine's row is found or made, and the run is inserted so that its
// id can tie the measurements to it. An early return or an exception leaves the transaction
// uncommitted, which rolls it back. Absent values become NULL columns. The machine row and the
// fingerprint use the same rounded memory figure.
std::optional<long long> mem_gib(const context_record &c) {
    if (!c.mem_total_kib) return std::nullopt;
    // KiB to the nearest whole GiB: 16303428 KiB is 15.55 GiB and gives 16.
    return std::llround(double(*c.mem_total_kib) / (1024.0 * 1024.0));
}

// Binds the value, or NULL by the bind that takes an index alone. Indexes count from 1.
template <typename T>
void bind_maybe(SQLite::Statement &s, int at, const std::optional<T> &value) {
    if (value)
        s.bind(at, *value);
    else
        s.bind(at);
}

// Preferred over the template for long long: where int64_t is long, bind has no exact overload for
// long long, and the cast picks one.
void bind_maybe(SQLite::Statement &s, int at, const std::optional<long long> &value) {
    if (value)
        s.bind(at, (int64_t)*value);
    else
        s.bind(at);
}

// Stored as the integer 1 or 0, with NULL kept for unknown.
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
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > off_t(results_largest_file))
        read_results(path);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that did not open leaves the stream failed without end of file. An empty file sets
    // the failure on text, not on in, and so comes back as an empty string.
    if (!in && !in.eof()) throw results_error(path + ": cannot read");
    return text.str();
}

// A fixed-width UTC text, so that comparing two of them as text compares the times.
std::string now_utc() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Finds or makes the machine's row, inside the caller's transaction. The id comes from a SELECT
// because an ignored insert leaves the connection's last insert rowid as it was.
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

// The values go into a JSON array in a fixed order, with null holding the place of an absent one,
// so that neighbouring fields cannot run together. Changing the order, the fields or the rounding
// gives known machines new fingerprints.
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

// after_row gets the count of rows written so far. An exception from it undoes the whole file, the
// row just written included.
add_outcome add_results_file(history_db &db, const std::string &path,
                             const std::function<void(std::size_t)> &after_row) {
    // The checks first, outside any transaction: a file that is not a
    // results file never touches the database.
    std::string text = file_text(path);
    results_file file = read_results(path);
    // The text kept must be the one checked: a file replaced or rewritten
    // between the reads is refused.
    if (file_text(path) != text) throw results_error(path + ": changed while it was read");
    add_outcome out;
    // The hash is of the raw bytes: the same results with other white space count as another file.
    out.sha256 = sha256_hex(text);
    const results_model &m = file.model;
    // A file of counted runs only is itself counted: nothing of it is a
    // figure to chart.
    bool counted_file =
        !m.runs.empty() &&
        std::all_of(m.runs.begin(), m.runs.end(), [](const run_entry &r) { return r.counted; });
    try {
        SQLite::Database &sql = db.sql();
        // IMMEDIATE takes the write lock before the look-up, so no other process can add the same
        // file between the SELECT and the INSERT.
        SQLite::Transaction tx(sql, SQLite::TransactionBehavior::IMMEDIATE);
        {
            // Has a scope of its own so that the query is finalised before the inserts begin.
            SQLite::Statement seen(sql, "SELECT id FROM runs WHERE sha256 = ?");
            seen.bind(1, out.sha256);
            if (seen.executeStep()) {
                out.run_id = seen.getColumn(0).getInt64();
                return out;  // the transaction rolls back: nothing was written
            }
        }
        // Without a context every field is null, so all such files share one machine row.
        context_record context = m.context.value_or(context_record{});
        long long machine = machine_id(sql, context);
        SQLite::Statement run(
            sql,
            "INSERT INTO runs (sha256, machine_id, path, added, started, ended, dravik_version, "
            "programs_version, build_type, compiler, commit_id, sanitize, release, libc, label, "
            "options, interrupted, counted, document) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        std::optional<build_record> build = m.build;
        // Reads one field through a pointer to member; a file without a build record gives NULL
        // for each.
        auto build_field = [&](std::optional<std::string> build_record::*f) {
            return build ? (*build).*f : std::nullopt;
        };
        run.bind(1, out.sha256);
        run.bind(2, (int64_t)machine);
        run.bind(3, path);
        run.bind(4, now_utc());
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
        // Bytes that are not UTF-8 are replaced, where dump's default would throw and lose the
        // whole file.
        if (m.options)
            run.bind(16, options_document(m).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace));
        else
            run.bind(16);
        run.bind(17, m.interrupted ? 1 : 0);
        // A file with no runs is stored as not counted: all_of is true for an empty list, hence
        // the test for emptiness ahead of it.
        run.bind(18, counted_file ? 1 : 0);
        // SQLite keeps a pointer into text, which must stay alive and unchanged until the
        // statement has run.
        run.bindNoCopy(19, text);
        run.exec();
        // Taken before the measurements go in, since each of their inserts changes the
        // connection's last rowid.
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
            // NaN and infinities become NULL, so a reader of the table meets one kind of missing
            // figure.
            auto finite = [](std::optional<double> v) {
                return v && std::isfinite(*v) ? v : std::nullopt;
            };
            // reset keeps the old bindings, so each parameter is bound again for each row, NULL
            // included; one left out would repeat the previous row's value.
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
            if (after_row) after_row(out.measurements);
        }
        tx.commit();
        // Set after the commit has returned, so true means that the rows are in the database.
        out.added = true;
    } catch (const history_error &) {
        // Passed on as it is, so that the handler below does not wrap it again and lose its kind.
        throw;
    } catch (const std::exception &e) {
        throw history_error(history_failure(db.path(), e));
    }
    return out;
}

}  // namespace dravik
