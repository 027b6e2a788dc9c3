// SPDX-License-Identifier: Apache-2.0
// The CSV of a results file, written from a small fixture and read back by
// a real CSV reader (Python's csv module), cell by cell: the column order,
// empty cells for null, the joined lists, and quoting of a field with a
// comma, a quote and a line break.
#include "csv_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "run.h"
#include "test_dir.h"

namespace {

using json = nlohmann::json;

// Four runs: a finished one with lists, an awkward warning, percentiles,
// drift and counters, a failed one whose result, statistics and
// distribution are null, one from a version 1 file, without repetition, and
// a counted run.
const char *fixture = R"({
  "schema": "dravik-results", "schema_version": 2,
  "runs": [
    {"key": "relay_wakeup -o -P 2 -T 1", "repetition": 3, "program": "relay_wakeup",
     "module_options": ["-o", "-x a,b"], "processes": 2, "threads": 1, "batch": 137,
     "batch_source": "pilot", "status": "ok", "wall_s": 0.31,
     "result": {"name": "cscd_cond", "usecs_per_call": 14.61, "samples": 101, "errors": 0},
     "stats": {"trimmed": {"mean": 14.62, "stddev": 0.41}, "outliers": 2},
     "distribution": {"p95": 15.9},
     "percentiles": {"p50": 14.6, "p90": 15.2, "p99": 15.95, "p99_9": 16.01, "max": 16.02,
                     "finite": 101, "not_finite": 0},
     "drift": {"slope_pct_per_s": -7.5, "low_pct_per_s": -9.0, "high_pct_per_s": null,
               "samples": 101, "drifting": true},
     "counters": {"calls": 200, "events": {
        "voluntary_context_switches": {"status": "ok", "total": 190, "per_call": 0.95},
        "involuntary_context_switches": {"status": "ok", "total": 10, "per_call": 0.05},
        "minor_faults": {"status": "ok", "total": 4, "per_call": 0.02},
        "context_switches": {"status": "user only", "total": 0, "per_call": 0.0}}},
     "warnings": ["Quantization error likely;increase batch size (-B option) 3X to avoid.",
                  "say \"hi\", then\nstop"]},
    {"key": "conn_teardown -P 4 -T 1", "repetition": 1, "program": "conn_teardown",
     "module_options": [], "processes": 4, "threads": 1, "batch": 1000,
     "batch_source": "capped", "status": "timeout", "wall_s": null,
     "result": null, "stats": null, "distribution": null, "warnings": []},
    {"key": "nbio_toggle -P 1 -T 1", "program": "nbio_toggle", "module_options": [],
     "processes": 1, "threads": 1, "batch": 20000, "batch_source": "fixed", "status": "ok",
     "wall_s": 1e-05, "result": {"usecs_per_call": 0.1875, "samples": 93, "errors": 5},
     "stats": {"trimmed": {"mean": null, "stddev": 0.0}, "outliers": 0},
     "distribution": {"p95": null}, "warnings": ["Errors occured during benchmark."]},
    {"key": "nbio_toggle -P 1 -T 1", "repetition": 2, "counted": true, "program": "nbio_toggle",
     "module_options": [], "processes": 1, "threads": 1, "batch": 20000,
     "batch_source": "fixed", "status": "ok", "wall_s": 0.5,
     "result": {"usecs_per_call": 0.19, "samples": 93, "errors": 0}, "warnings": [],
     "counters": {"calls": 1000, "events": {
        "cpu_migrations": {"status": "ok", "total": 3, "per_call": 0.003},
        "cycles": {"status": "not supported", "total": null, "per_call": null,
                   "message": "ENOENT: no such event here"}}}}
  ]
})";

using rows = std::vector<std::vector<std::string>>;

const rows expected = {
    {"key",
     "repetition",
     "program",
     "module_options",
     "processes",
     "threads",
     "batch",
     "batch_source",
     "status",
     "usecs_per_call",
     "samples",
     "errors",
     "trimmed_mean",
     "trimmed_stddev",
     "outliers",
     "p95",
     "wall_s",
     "warnings",
     "p50",
     "p90",
     "p99",
     "p99_9",
     "max",
     "drift_pct_per_s",
     "drift_low_pct_per_s",
     "drift_high_pct_per_s",
     "drifting",
     "counted",
     "counter_calls",
     "voluntary_context_switches_per_call",
     "involuntary_context_switches_per_call",
     "minor_faults_per_call",
     "context_switches_per_call",
     "cpu_migrations_per_call",
     "page_faults_per_call",
     "task_clock_ns_per_call",
     "cycles_per_call",
     "instructions_per_call",
     "cache_misses_per_call",
     "branch_misses_per_call"},
    {"relay_wakeup -o -P 2 -T 1", "3", "relay_wakeup", "-o; -x a,b", "2", "1", "137", "pilot", "ok",
     "14.61", "101", "0", "14.62", "0.41", "2", "15.9", "0.31",
     "Quantization error likely;increase batch size (-B option) 3X to avoid.; say \"hi\", "
     "then\nstop",
     "14.6", "15.2", "15.95", "16.01", "16.02", "-7.5", "-9.0", "", "true",
     // A count in user mode only is no count of context switches: empty.
     "false", "200", "0.95", "0.05", "0.02", "", "", "", "", "", "", "", ""},
    {"conn_teardown -P 4 -T 1",
     "1",
     "conn_teardown",
     "",
     "4",
     "1",
     "1000",
     "capped",
     "timeout",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "false",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     ""},
    {"nbio_toggle -P 1 -T 1",
     "1",
     "nbio_toggle",
     "",
     "1",
     "1",
     "20000",
     "fixed",
     "ok",
     "0.1875",
     "93",
     "5",
     "",
     "0.0",
     "0",
     "",
     "1e-05",
     "Errors occured during benchmark.",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "false",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     ""},
    // The counted run: a row of its own, marked, its perf counts beside the free ones.
    {"nbio_toggle -P 1 -T 1",
     "2",
     "nbio_toggle",
     "",
     "1",
     "1",
     "20000",
     "fixed",
     "ok",
     "0.19",
     "93",
     "0",
     "",
     "",
     "",
     "",
     "0.5",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "true",
     "1000",
     "",
     "",
     "",
     "",
     "0.003",
     "",
     "",
     "",
     "",
     "",
     ""},
};

std::string contents_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

rows read_back(const std::string &path) {
    program_output o = run("/usr/bin/python3", {READ_CSV_SCRIPT, path}, 30);
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    return json::parse(o.out).get<rows>();
}

TEST(CsvExport, ReadsBackCellByCell) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    test_dir dir("csv");
    std::string path = dir.path() + "/results.csv";
    dravik::write_results_csv(path, json::parse(fixture));
    EXPECT_EQ(read_back(path), expected);

    std::string text = contents_of(path);
    EXPECT_EQ(text.rfind("key,repetition,program,", 0), 0u);
    // RFC 4180: CRLF ends every row, a line break inside a field stays as it was.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_NE(text.find(",\"-o; -x a,b\","), std::string::npos) << text;
    EXPECT_NE(text.find("say \"\"hi\"\", then\nstop\",14.6,"), std::string::npos) << text;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"results.csv"}) << "a temporary file is left";
}

TEST(CsvExport, EmptyOrForeignDocumentGivesTheHeaderOnly) {
    std::string header = dravik::results_csv(json::parse(R"({"runs": []})"));
    EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 1);
    EXPECT_EQ(dravik::results_csv(json()), header);
    EXPECT_EQ(dravik::results_csv(json::parse(R"({"runs": 3})")), header);
    EXPECT_EQ(header.size(), header.find(",branch_misses_per_call\r\n") + 25);
}

// Writing replaces a file in place; a failure names the path, leaves the old
// file as it was and no temporary file behind.
TEST(CsvExport, WritesAtomically) {
    test_dir dir("csv");
    std::string path = dir.path() + "/out.csv";
    dravik::write_file_atomically(path, "old\r\n");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    dravik::write_results_csv(path, json::parse(fixture));
    EXPECT_EQ(contents_of(path), dravik::results_csv(json::parse(fixture)));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.csv"});
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "written in place rather than renamed over";

    std::string missing = dir.path() + "/no-such-dir/out.csv";
    try {
        dravik::write_results_csv(missing, json::parse(fixture));
        FAIL() << "wrote into a missing directory";
    } catch (const dravik::write_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind(missing + ": ", 0), 0u) << e.what();
    }

    // A directory in the way of the rename: the write fails at the rename.
    std::string taken = dir.path() + "/taken";
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((taken + "/x").c_str(), 0700), 0);
    EXPECT_THROW(dravik::write_file_atomically(taken, "x"), dravik::write_error);
    rmdir((taken + "/x").c_str());
    rmdir(taken.c_str());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.csv"}) << "a temporary file is left";
}

}  // namespace
