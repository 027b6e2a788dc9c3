// SPDX-License-Identifier: Apache-2.0
// What the history holds, read back: the runs, and the series of a key on
// each machine.  Runs marked "counted" (measured with perf counters on) are
// listed but are never part of a series.
#ifndef DRAVIK_SUITE_HISTORY_QUERY_H
#define DRAVIK_SUITE_HISTORY_QUERY_H

#include <optional>
#include <string>
#include <vector>

#include "history_db.h"
#include "key_pattern.h"

namespace dravik {

// What --machine and --since narrow the runs to.
struct history_filter {
    std::optional<std::string> machine;  // a host name, or the start of a fingerprint
    std::optional<std::string> since;    // RFC 3339 UTC: runs started then or later
};

struct machine_row {
    long long id = 0;
    std::string fingerprint;
    std::optional<std::string> host;
    std::string name;  // the host, with the fingerprint's start when two share it
};

struct run_row {
    long long id = 0;
    std::string sha256;
    std::string path;
    long long machine = 0;
    std::optional<std::string> started, label, commit, release, libc;
    bool counted = false;
    long long keys = 0;
};

std::vector<machine_row> history_machines(history_db &db);

// The runs, oldest first.
std::vector<run_row> history_runs(history_db &db, const history_filter &filter,
                                  const std::vector<machine_row> &machines);

// One point of a series: a run's figures of one key.
struct series_point {
    long long run = 0;
    std::optional<std::string> started, label, release, libc, commit;
    std::vector<double> figures;  // usecs/call of every ok repetition
    double median = 0;
    double low = 0, high = 0;        // the lowest and highest repetition
    std::optional<long long> batch;  // of the repetition that stands for the run
};

struct series {
    long long machine = 0;
    std::string key;
    std::vector<series_point> points;  // oldest first
};

// Every (machine, key) series whose key matches only (all without it), the
// points of runs without an ok figure of the key left out.
std::vector<series> history_series(history_db &db, const history_filter &filter,
                                   const std::vector<machine_row> &machines,
                                   const std::optional<key_pattern> &only,
                                   const std::optional<std::string> &exact_key = std::nullopt);

// The machines --machine names; every machine without it.
bool machine_selected(const machine_row &m, const history_filter &filter);

// Throws history_error (a usage error) when --machine names none of the
// machines: a typo must not read as a history with nothing in it.
void require_machine_match(const std::vector<machine_row> &machines, const history_filter &filter);

}  // namespace dravik

#endif
