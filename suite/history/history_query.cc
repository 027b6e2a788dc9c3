// SPDX-License-Identifier: Apache-2.0
#include "history_query.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <map>
#include <set>

#include "run_facts.h"

namespace dravik {

namespace {

// SQL NULL becomes nullopt, so a missing value stays distinct from an empty string.
std::optional<std::string> text_of(const SQLite::Column &c) {
    if (c.isNull()) return std::nullopt;
    return c.getString();
}

// The result points into the caller's vector, so it holds only while that vector is unchanged;
// nullptr means the id is not listed.
const machine_row *find_machine(const std::vector<machine_row> &machines, long long id) {
    for (const machine_row &m : machines)
        if (m.id == id) return &m;
    return nullptr;
}

// Both history_runs and history_series filter through here, so they agree on which runs count. A
// run whose machine is not in machines is dropped even without a filter, and a run with no start
// time is dropped as soon as since is set.
bool run_selected(const std::vector<machine_row> &machines, long long machine,
                  const std::optional<std::string> &started, const history_filter &filter) {
    const machine_row *m = find_machine(machines, machine);
    if (m == nullptr || !machine_selected(*m, filter)) return false;
    // RFC 3339 UTC stamps of one form sort as text.
    if (filter.since && (!started || *started < *filter.since)) return false;
    return true;
}

}  // namespace

// Host and name must match in full; a fingerprint matches by its start, from 4 characters on, so
// "1a2" can select only by host or name. A host shared by two machines selects both, while the
// longer name that history_machines gives each one tells them apart. The name must therefore be
// filled in before this is called.
bool machine_selected(const machine_row &m, const history_filter &filter) {
    if (!filter.machine) return true;
    const std::string &want = *filter.machine;
    return (m.host && *m.host == want) || m.name == want ||
           (want.size() >= 4 && m.fingerprint.compare(0, want.size(), want) == 0);
}

// Returns at the first match; the names gathered until then serve only the error text, which is
// reached when no machine matched and so lists them all.
void require_machine_match(const std::vector<machine_row> &machines, const history_filter &filter) {
    if (!filter.machine) return;
    std::string names;
    for (const machine_row &m : machines) {
        if (machine_selected(m, filter)) return;
        names += (names.empty() ? "" : ", ") + m.name;
    }
    throw history_error(
        "--machine " + *filter.machine + " matches no machine of the history (" +
            (names.empty() ? std::string("it has none") : "its machines: " + names) + ")",
        failure_kind::usage);
}

std::vector<machine_row> history_machines(history_db &db) {
    std::vector<machine_row> machines;
    SQLite::Statement q(db.sql(), "SELECT id, fingerprint, host FROM machines ORDER BY id");
    while (q.executeStep()) {
        machine_row m;
        m.id = q.getColumn(0).getInt64();
        m.fingerprint = q.getColumn(1).getString();
        m.host = text_of(q.getColumn(2));
        machines.push_back(std::move(m));
    }
    // Hosts are counted before any name is given, because the first of two machines sharing a host
    // needs the suffix too. With host "box" twice, a fingerprint starting 1a2b3c4d5e gives
    // "box/1a2b3c4d". Machines without a host are counted together under the empty string.
    std::map<std::string, int> hosts;
    for (const machine_row &m : machines) ++hosts[m.host.value_or("")];
    for (machine_row &m : machines) {
        m.name = m.host.value_or("(no host)");
        if (hosts[m.host.value_or("")] > 1) m.name.append("/").append(m.fingerprint, 0, 8);
    }
    return machines;
}

// The filter is applied to each row after the query, not in the SQL. SQLite sorts NULL first, so
// runs without a start time come before the dated ones.
std::vector<run_row> history_runs(history_db &db, const history_filter &filter,
                                  const std::vector<machine_row> &machines) {
    std::vector<run_row> runs;
    SQLite::Statement q(db.sql(),
                        "SELECT r.id, r.sha256, r.path, r.machine_id, r.started, r.label, "
                        "r.commit_id, r.release, r.libc, r.counted, "
                        "(SELECT COUNT(DISTINCT key) FROM measurements WHERE run_id = r.id) "
                        "FROM runs r ORDER BY r.started, r.id");
    while (q.executeStep()) {
        run_row r;
        r.id = q.getColumn(0).getInt64();
        r.sha256 = q.getColumn(1).getString();
        r.path = q.getColumn(2).getString();
        r.machine = q.getColumn(3).getInt64();
        r.started = text_of(q.getColumn(4));
        r.label = text_of(q.getColumn(5));
        r.commit = text_of(q.getColumn(6));
        r.release = text_of(q.getColumn(7));
        r.libc = text_of(q.getColumn(8));
        r.counted = q.getColumn(9).getInt() != 0;
        r.keys = q.getColumn(10).getInt64();
        if (run_selected(machines, r.machine, r.started, filter)) runs.push_back(std::move(r));
    }
    return runs;
}

// Builds the series in one pass over sorted rows: a change of machine or key starts a series, a
// change of run starts a point. The last point stays open, gathering figures, until close_point
// computes its summary.
std::vector<series> history_series(history_db &db, const history_filter &filter,
                                   const std::vector<machine_row> &machines,
                                   const std::optional<key_pattern> &only,
                                   const std::optional<std::string> &exact_key) {
    std::string sql =
        "SELECT r.machine_id, m.key, r.id, r.started, r.label, r.release, r.libc, r.commit_id, "
        "m.figure, m.status, m.batch "
        "FROM measurements m JOIN runs r ON r.id = m.run_id "
        "WHERE r.counted = 0 AND m.counted = 0";
    if (exact_key) sql += " AND m.key = ?";
    // The grouping below compares each row only with the last series and point, so rows of one
    // machine, key and run must be adjacent. The run id keeps runs with the same start time apart.
    sql += " ORDER BY r.machine_id, m.key, r.started, r.id, m.repetition";
    SQLite::Statement q(db.sql(), sql);
    if (exact_key) q.bind(1, *exact_key);

    std::vector<series> out;
    // The batches of the run's ok repetitions, beside their figures.
    std::vector<std::optional<long long>> batches;
    // A key comes back for each repetition, run and machine; the cache runs the pattern once per
    // key.
    std::map<std::string, bool> matched;  // key -> only finds a match in it
    // Finishes the open point, or removes it if it gathered no figure. Figures 12, 10 and 11 give
    // low 10 and high 12. It does nothing when no point is open, and must run before another point
    // is pushed, since batches belongs to the last point alone.
    auto close_point = [&] {
        if (out.empty() || out.back().points.empty()) return;
        series_point &p = out.back().points.back();
        if (p.figures.empty()) {
            out.back().points.pop_back();
        } else {
            std::vector<std::optional<double>> figures(p.figures.begin(), p.figures.end());
            // The index chosen among the figures is used on batches, so both lists must have the
            // same length and order. Figures is not empty here, which makes the fallback 0 a valid
            // index.
            p.batch = batches[representative_index(figures).value_or(0)];
            p.median = *median_of(p.figures);
            p.low = *std::min_element(p.figures.begin(), p.figures.end());
            p.high = *std::max_element(p.figures.begin(), p.figures.end());
        }
        batches.clear();
    };
    while (q.executeStep()) {
        long long machine = q.getColumn(0).getInt64();
        std::string key = q.getColumn(1).getString();
        long long run = q.getColumn(2).getInt64();
        std::optional<std::string> started = text_of(q.getColumn(3));
        if (!run_selected(machines, machine, started, filter)) continue;
        // A new key starts as matched, which is the answer when there is no pattern.
        auto [at, fresh] = matched.try_emplace(key, true);
        if (fresh && only) at->second = only->finds(key);
        if (!at->second) continue;
        if (out.empty() || out.back().machine != machine || out.back().key != key) {
            close_point();
            // Closing may have removed the only point of the previous series; an empty series is
            // not kept.
            if (!out.empty() && out.back().points.empty()) out.pop_back();
            out.push_back(series{machine, key, {}});
        }
        // The reference stays valid through close_point, which removes points but never a series.
        series &s = out.back();
        if (s.points.empty() || s.points.back().run != run) {
            close_point();
            series_point p;
            p.run = run;
            p.started = started;
            p.label = text_of(q.getColumn(4));
            p.release = text_of(q.getColumn(5));
            p.libc = text_of(q.getColumn(6));
            p.commit = text_of(q.getColumn(7));
            s.points.push_back(std::move(p));
        }
        const SQLite::Column figure = q.getColumn(8);
        // A run that did not end ok has no figure of its own in a series.
        if (!figure.isNull() && q.getColumn(9).getString() == "ok" && figure.getDouble() > 0) {
            s.points.back().figures.push_back(figure.getDouble());
            // A NULL batch is still pushed, as nullopt, to keep batches in step with figures.
            batches.push_back(q.getColumn(10).isNull()
                                  ? std::nullopt
                                  : std::optional<long long>(q.getColumn(10).getInt64()));
        }
    }
    // No further row follows to close the last point and drop an emptied series, so both steps are
    // repeated here.
    close_point();
    if (!out.empty() && out.back().points.empty()) out.pop_back();
    return out;
}

}  // namespace dravik
