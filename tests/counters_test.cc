// SPDX-License-Identifier: Apache-2.0
// Counts per participant in the samples document, on real facts: a relay's
// hand-off is a voluntary context switch and a fcntl is none; perf counters
// that cannot be had get their status and leave the rest of the run alone;
// no perf event is opened unless asked for; and the counters' descriptors
// fit beside conn_teardown's under a soft limit of 1024.
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "localhost.h"
#include "result_line.h"
#include "run.h"
#include "test_dir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const char *const rusage_names[] = {"voluntary_context_switches", "involuntary_context_switches",
                                    "minor_faults"};
const char *const perf_names[] = {"context_switches", "cpu_migrations", "page_faults",
                                  "task_clock_ns",    "cycles",         "instructions",
                                  "cache_misses",     "branch_misses"};

struct counted_run {
    program_output o;
    json doc;  // discarded when no document was written
};

class Counters : public ::testing::Test {
  protected:
    // env: extra variables for the child; samples: whether DRAVIK_SAMPLES is set.
    counted_run run_counted(const std::string &path, const std::vector<std::string> &args,
                            std::vector<std::pair<std::string, std::string>> env,
                            bool samples = true, rlim_t soft_files = 0) {
        std::string file = dir + "/run" + std::to_string(++runs) + ".json";
        program_launch launch;
        launch.path = path;
        launch.argv = {path};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        if (samples) env.emplace_back("DRAVIK_SAMPLES", file);
        launch.in_child = [env, soft_files] {
            unsetenv("DRAVIK_SAMPLES");
            unsetenv("DRAVIK_COUNTERS");
            for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            if (soft_files > 0) {
                rlimit l;
                getrlimit(RLIMIT_NOFILE, &l);
                l.rlim_cur = soft_files;
                if (setrlimit(RLIMIT_NOFILE, &l) != 0) _exit(125);
            }
        };
        counted_run r;
        r.o = run_program(launch, 60);
        r.doc = json::parse(read_file(file), nullptr, false);
        return r;
    }

    test_dir scratch{"counters", "/tmp"};  // one case writes in it as nobody
    std::string dir = scratch.path();
    int runs = 0;
};

double per_call(const json &doc, const char *name) {
    return doc["counters"][name]["total"].get<double>() / doc["calls"].get<double>();
}

// The free counters are there whenever samples are, and the perf ones only
// when asked for.
void expect_rusage_only(const json &doc) {
    ASSERT_TRUE(doc["counters"].is_object()) << doc;
    EXPECT_EQ(doc["counters"].size(), 3u) << doc["counters"];
    for (const char *name : rusage_names) {
        EXPECT_EQ(doc["counters"][name]["status"], "ok") << name;
        EXPECT_TRUE(doc["counters"][name]["total"].is_number_integer()) << name;
    }
}

struct per_call_case {
    const char *name;
    std::string program;
    std::vector<std::string> args;
    double at_least, below;  // voluntary context switches per participant-call
};

void PrintTo(const per_call_case &c, std::ostream *os) {
    *os << c.name;
}

class CountsPerCall : public Counters, public ::testing::WithParamInterface<per_call_case> {};

TEST_P(CountsPerCall, VoluntarySwitchesPerParticipantCall) {
    const per_call_case &c = GetParam();
    counted_run r = run_counted(c.program, c.args, {});
    ASSERT_EQ(r.o.exit_code(), 0) << r.o.err;
    ASSERT_FALSE(r.doc.is_discarded());
    expect_rusage_only(r.doc);
    ASSERT_GT(r.doc["calls"].get<double>(), 0);
    double v = per_call(r.doc, "voluntary_context_switches");
    EXPECT_GE(v, c.at_least) << r.doc["counters"];
    EXPECT_LT(v, c.below) << r.doc["counters"];
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CountsPerCall,
    ::testing::Values(
        // Every hand-off puts the handing thread to sleep on the next mutex.
        per_call_case{"relay_tlock_two_threads",
                      RELAY_TLOCK_PATH,
                      {"-T", "2", "-B", "200", "-C", "10", "-D", "10"},
                      0.5,
                      1e9},
        // A fcntl never blocks; only the barriers and a preemption could switch.
        per_call_case{"nbio_toggle_one_thread",
                      NBIO_TOGGLE_PATH,
                      {"-T", "1", "-B", "2000", "-C", "10", "-D", "10"},
                      0,
                      0.01}),
    [](const auto &row) { return std::string(row.param.name); });

// The calls are every participant's iterations: the probe makes one per
// participant and cycle.  Perf events are open in each process (the probe
// counts their /proc/self/fd links before its participant closes them) only
// with both variables; DRAVIK_COUNTERS alone says once that it is ignored.
TEST_F(Counters, PerfEventsOpenOnlyWhenAskedFor) {
    const std::vector<std::string> args = {"-f", "-P", "2", "-T", "1", "-C", "5", "-D", "1"};
    struct {
        const char *name;
        bool samples, counters;
    } cases[] = {
        {"samples only", true, false}, {"counters only", false, true}, {"both", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> env;
        if (c.counters) env.emplace_back("DRAVIK_COUNTERS", "1");
        counted_run r = run_counted(SAMPLES_PROBE_PATH, args, env, c.samples);
        ASSERT_EQ(r.o.exit_code(), 0) << r.o.err;
        std::optional<result_line> line = find_result_line(r.o.out);
        ASSERT_TRUE(line) << r.o.out;
        if (!c.samples) {
            EXPECT_TRUE(r.doc.is_discarded());
            EXPECT_EQ(line->module, "perf_fds=0");
            std::vector<std::string> err = split_lines(r.o.err);
            ASSERT_EQ(err.size(), 1u) << r.o.err;
            EXPECT_NE(err[0].find("DRAVIK_COUNTERS"), std::string::npos) << err[0];
            continue;
        }
        EXPECT_EQ(r.o.err, "");
        ASSERT_FALSE(r.doc.is_discarded());
        EXPECT_EQ(r.doc["calls"], r.doc["samples"].size() * 2);
        if (!c.counters) {
            expect_rusage_only(r.doc);
            EXPECT_EQ(line->module, "perf_fds=0");
            continue;
        }
        int opened = 0;
        for (const char *name : perf_names) {
            const json &counter = r.doc["counters"][name];
            std::string status = counter["status"];
            bool counted = status == "ok" || status == "scaled" || status == "user only";
            EXPECT_EQ(counter["total"].is_number_integer(), counted) << name << ": " << counter;
            if (counted) ++opened;
        }
        EXPECT_EQ(line->module, "perf_fds=" + std::to_string(2 * opened));
    }
}

// perf_event_open made to fail as a kernel without a PMU, a policy or a full
// descriptor table would: each counter says which, the free counters and
// the figure are there as ever.
struct failure_case {
    const char *name;
    const char *fault;  // DRAVIK_TEST_PERF
    const char *software, *hardware;
};

void PrintTo(const failure_case &c, std::ostream *os) {
    *os << c.name;
}

class PerfFailure : public Counters, public ::testing::WithParamInterface<failure_case> {};

TEST_P(PerfFailure, StatusPerCounterAndTheRunStands) {
    const failure_case &c = GetParam();
    counted_run r = run_counted(NBIO_TOGGLE_PERF_PATH, {"-B", "200", "-C", "5", "-D", "1"},
                                {{"DRAVIK_COUNTERS", "1"}, {"DRAVIK_TEST_PERF", c.fault}});
    ASSERT_EQ(r.o.exit_code(), 0) << r.o.err;
    EXPECT_EQ(r.o.err, "");
    std::optional<result_line> line = find_result_line(r.o.out);
    ASSERT_TRUE(line) << r.o.out;
    EXPECT_TRUE(std::isfinite(line->usecs) && line->usecs > 0) << r.o.out;
    ASSERT_FALSE(r.doc.is_discarded());
    for (const char *name : rusage_names) {
        EXPECT_EQ(r.doc["counters"][name]["status"], "ok") << name;
        EXPECT_TRUE(r.doc["counters"][name]["total"].is_number_integer()) << name;
    }
    for (int k = 0; k < 8; ++k) {
        const char *name = perf_names[k];
        const json &counter = r.doc["counters"][name];
        const char *expected = k < 4 ? c.software : c.hardware;
        if (expected == nullptr) {
            // Opened for real: whatever this machine gives, but a count.
            EXPECT_TRUE(counter["total"].is_number_integer()) << name << ": " << counter;
            continue;
        }
        EXPECT_EQ(counter["status"], expected) << name;
        EXPECT_TRUE(counter["total"].is_null()) << name;
        if (std::string(expected) == "denied") {
            std::string message = counter["message"];
            EXPECT_NE(message.find("perf_event_paranoid"), std::string::npos) << message;
            EXPECT_NE(message.find("seccomp"), std::string::npos) << message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PerfFailure,
    ::testing::Values(
        failure_case{"eacces", "EACCES", "denied", "denied"},
        failure_case{"eperm", "EPERM", "denied", "denied"},
        failure_case{"enoent", "ENOENT", "not supported", "not supported"},
        failure_case{"eopnotsupp", "EOPNOTSUPP", "not supported", "not supported"},
        failure_case{"emfile", "EMFILE", "unavailable: EMFILE", "unavailable: EMFILE"},
        failure_case{"einval", "EINVAL", "unavailable: EINVAL", "unavailable: EINVAL"},
        // A hardware group that fails takes nothing from the software one.
        failure_case{"hardware_only", "ENOENT:hardware", nullptr, "not supported"}),
    [](const auto &row) { return std::string(row.param.name); });

// Where the software events open, they count what rusage counts: a relay's
// hand-offs as context switches.  The perf window lies inside rusage's.
TEST_F(Counters, SoftwareContextSwitchesAgreeWithRusage) {
    counted_run r = run_counted(RELAY_TLOCK_PATH, {"-T", "2", "-B", "200", "-C", "10", "-D", "10"},
                                {{"DRAVIK_COUNTERS", "1"}});
    ASSERT_EQ(r.o.exit_code(), 0) << r.o.err;
    ASSERT_FALSE(r.doc.is_discarded());
    const json &counters = r.doc["counters"];
    std::string status = counters["context_switches"]["status"];
    if (status != "ok") GTEST_SKIP() << "software perf events here: " << counters;
    double perf = counters["context_switches"]["total"].get<double>();
    double rusage = counters["voluntary_context_switches"]["total"].get<double>() +
                    counters["involuntary_context_switches"]["total"].get<double>();
    EXPECT_LE(perf, rusage) << counters;
    EXPECT_GE(perf, 0.9 * rusage) << counters;
    EXPECT_GE(per_call(r.doc, "context_switches"), 0.5) << counters;
}

// Under kernel.perf_event_paranoid 2 a user without CAP_PERFMON may count
// in user mode only: the software counters say "user only", never "ok", and
// a context switch, which happens in the kernel, reads 0.
TEST_F(Counters, UnprivilegedUnderParanoidTwoIsUserOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to become an unprivileged user";
    std::string level = read_file("/proc/sys/kernel/perf_event_paranoid");
    if (level != "2\n") GTEST_SKIP() << "kernel.perf_event_paranoid is " << level;
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    std::string file = dir + "/nobody.json";
    program_launch launch;
    launch.path = runnable_by_anyone(RELAY_TLOCK_PATH);
    launch.argv = {launch.path, "-T", "2", "-B", "200", "-C", "5", "-D", "1"};
    launch.in_child = [file] {
        setenv("DRAVIK_SAMPLES", file.c_str(), 1);
        setenv("DRAVIK_COUNTERS", "1", 1);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    };
    program_output o = run_program(launch, 60);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    json doc = json::parse(read_file(file), nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    const json &counters = doc["counters"];
    for (int k = 0; k < 4; ++k) EXPECT_EQ(counters[perf_names[k]]["status"], "user only") << k;
    EXPECT_EQ(counters["context_switches"]["total"], 0) << counters;
    EXPECT_GE(per_call(doc, "voluntary_context_switches"), 0.5) << "rusage counts the kernel's";
}

// The counters' descriptors fit beside the module's under a low soft limit:
// conn_teardown asks setfdlimit for exactly 3 x B x T + 10, here beyond
// 1024, and gets the counters' eight a participant on top; nbio_toggle never
// asks, and the harness makes room for them itself.
struct limit_case {
    const char *name;
    std::string program;
    std::vector<std::string> args;
    rlim_t soft;
};

void PrintTo(const limit_case &c, std::ostream *os) {
    *os << c.name;
}

class CountersUnderSoftLimit : public Counters, public ::testing::WithParamInterface<limit_case> {};

TEST_P(CountersUnderSoftLimit, EveryDescriptorFits) {
    const limit_case &c = GetParam();
    if (c.program == CONN_TEARDOWN_PATH) SKIP_UNLESS_LOCALHOST_RESOLVES();
    counted_run r = run_counted(c.program, c.args, {{"DRAVIK_COUNTERS", "1"}}, true, c.soft);
    ASSERT_EQ(r.o.exit_code(), 0) << r.o.err;
    EXPECT_EQ(r.o.err, "");
    std::optional<result_line> line = find_result_line(r.o.out);
    ASSERT_TRUE(line) << r.o.out;
    EXPECT_EQ(line->errors, 0) << r.o.out;
    ASSERT_FALSE(r.doc.is_discarded());
    for (const char *name : perf_names) {
        std::string status = r.doc["counters"][name]["status"];
        EXPECT_NE(status, "unavailable: EMFILE") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CountersUnderSoftLimit,
    ::testing::Values(limit_case{"conn_teardown_asks",
                                 CONN_TEARDOWN_PATH,
                                 {"-T", "2", "-B", "170", "-C", "3", "-D", "1"},
                                 1024},
                      limit_case{"nbio_toggle_never_asks",
                                 NBIO_TOGGLE_PATH,
                                 {"-T", "2", "-B", "200", "-C", "3", "-D", "1"},
                                 6}),
    [](const auto &row) { return std::string(row.param.name); });

}  // namespace
