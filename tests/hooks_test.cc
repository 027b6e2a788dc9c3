// SPDX-License-Identifier: Apache-2.0
// The module contract seen from a probe module: which hooks run, in which
// process and thread, with which per-thread block and preloaded errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "result_line.h"
#include "run.h"

namespace {

const std::string probe = PROBE_PATH;

struct event {
    std::string hook;
    int p, t;
    long pid, tsd;
    std::string rest;
};

std::vector<event> events_of(const std::string &out) {
    static const std::regex shape(R"(^ev (\S+) p=(-?\d+) t=(-?\d+) pid=(\d+) tsd=(-?\d+)(.*)$)");
    std::vector<event> events;
    for (const std::string &line : split_lines(out)) {
        std::smatch m;
        if (std::regex_match(line, m, shape))
            events.push_back(
                {m[1], std::stoi(m[2]), std::stoi(m[3]), std::stol(m[4]), std::stol(m[5]), m[6]});
    }
    return events;
}

// The report's "elasped time" line, in seconds; -1 when there is none.
double elapsed_of(const program_output &o) {
    const std::string prefix = "#           elasped time ";
    for (const std::string &line : split_lines(o.out))
        if (line.rfind(prefix, 0) == 0) {
            char *end;
            double seconds = std::strtod(line.c_str() + prefix.size(), &end);
            if (*end == '\0') return seconds;
        }
    return -1;
}

struct layout_case {
    const char *name;
    std::vector<std::string> args;
    int procs, threads;  // in force: -1 overrides -P
    bool single;         // -1: every participant is a thread of the driver
};

void PrintTo(const layout_case &k, std::ostream *os) {
    *os << k.name;
}

std::string layout_name(const testing::TestParamInfo<layout_case> &info) {
    return info.param.name;
}

class HookRun : public testing::TestWithParam<layout_case> {};

}  // namespace

TEST_P(HookRun, OrderProcessesThreadsAndBlocks) {
    const layout_case &k = GetParam();
    program_output o = run(probe, k.args);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::vector<event> ev = events_of(o.out);
    ASSERT_GE(ev.size(), 4u);

    // Run-level hooks on the driver, before any table exists; in order.
    EXPECT_EQ(ev[0].hook, "optswitch-R") << "-R reaches the module's hook";
    EXPECT_EQ(ev[1].hook, "initrun");
    EXPECT_EQ(ev[1].p, -1);
    EXPECT_EQ(ev[1].t, -1);
    EXPECT_EQ(ev[1].rest, " tsd00=null tsdP0=null");
    EXPECT_EQ(ev[ev.size() - 2].hook, "finirun");
    EXPECT_EQ(ev.back().hook, "fini");
    long driver = ev[1].pid;
    EXPECT_EQ(ev.back().pid, driver);

    // Per participant: initworker, then initbatch/benchmark/finibatch per
    // batch, then finiworker, all in one process: a worker process that is
    // not the driver, or with -1 the driver itself.
    // (With -1 the driver's own thread is participant 0,0, so the run-level
    // hooks after the run see that index too.)
    const std::set<std::string> run_level{"optswitch-R", "initrun", "finirun", "fini"};
    std::map<std::pair<int, int>, std::vector<event>> by_participant;
    for (const event &e : ev)
        if (!run_level.count(e.hook)) by_participant[{e.p, e.t}].push_back(e);
    ASSERT_EQ(by_participant.size(), size_t(k.procs * k.threads));
    std::set<size_t> batch_counts;
    std::map<int, long> pid_of_process;
    for (auto &[who, list] : by_participant) {
        auto [p, t] = who;
        EXPECT_LT(p, k.procs);
        EXPECT_LT(t, k.threads);
        EXPECT_EQ(list.front().hook, "initworker");
        EXPECT_EQ(list.front().rest, " own=yes outP=null outT=null neg=null");
        EXPECT_EQ(list.back().hook, "finiworker");
        ASSERT_EQ((list.size() - 2) % 3, 0u);
        size_t batches = (list.size() - 2) / 3;
        batch_counts.insert(batches);
        for (size_t b = 0; b < batches; ++b) {
            EXPECT_EQ(list[1 + 3 * b].hook, "initbatch");
            EXPECT_EQ(list[2 + 3 * b].hook, "benchmark");
            EXPECT_EQ(list[3 + 3 * b].hook, "finibatch");
            // initworker's 3 reach the first batch only; initbatch's 5 every batch.
            EXPECT_EQ(list[2 + 3 * b].rest, b == 0 ? " errors=8 count=0" : " errors=5 count=0");
        }
        for (const event &e : list) {
            EXPECT_EQ(e.tsd, (p * k.threads + t) * 128) << "blocks of 8 bytes round up to 128";
            if (k.single) {
                EXPECT_EQ(e.pid, driver) << e.hook;
            } else {
                EXPECT_NE(e.pid, driver) << e.hook;
            }
            auto [known, fresh] = pid_of_process.emplace(p, e.pid);
            if (!fresh) {
                EXPECT_EQ(known->second, e.pid) << "one process per process index";
            }
        }
    }
    EXPECT_EQ(batch_counts.size(), 1u) << "every participant runs the same number of batches";
    EXPECT_EQ(pid_of_process.size(), size_t(k.procs));
    std::set<long> pids;
    for (const auto &entry : pid_of_process) pids.insert(entry.second);
    EXPECT_EQ(pids.size(), pid_of_process.size()) << "a process of its own for each index";

    std::optional<result_line> r = find_result_line(o.out);
    ASSERT_TRUE(r) << o.out;
    EXPECT_EQ(r->module, "") << "the default benchmark_result adds an empty column";
    EXPECT_EQ(r->procs, k.procs);
    EXPECT_EQ(r->threads, k.threads);
    long long n = k.procs * k.threads;
    long long batches = static_cast<long long>(*batch_counts.begin());
    EXPECT_EQ(r->errors, n * 3 + n * 5 * batches) << "set-up errors reach the result line";
}

INSTANTIATE_TEST_SUITE_P(
    Processes, HookRun,
    testing::Values(layout_case{
        "P2T3", {"-P", "2", "-T", "3", "-C", "2", "-D", "0", "-R"}, 2, 3, false}),
    layout_name);

// Named ThreadsOnly: CI also runs these under ThreadSanitizer.
INSTANTIATE_TEST_SUITE_P(
    ThreadsOnly, HookRun,
    testing::Values(layout_case{
        "single_P3T2", {"-1", "-P", "3", "-T", "2", "-C", "1", "-D", "0", "-R"}, 1, 2, true}),
    layout_name);

TEST(Hooks, PerThreadDataSize) {
    program_output unset = run(probe, {"-u", "-q"});
    EXPECT_EQ(unset.exit_code(), 1);
    EXPECT_EQ(unset.err, "error in benchmark_init: dv_tsdsize not set\n");
    EXPECT_EQ(unset.out, "");

    program_output zero = run(probe, {"-z", "-T", "3", "-C", "1", "-D", "0"});
    ASSERT_EQ(zero.exit_code(), 0) << zero.err;
    int participants = 0;
    for (const event &e : events_of(zero.out)) {
        if (e.hook != "initworker") continue;
        ++participants;
        EXPECT_EQ(e.tsd, 0) << "a size of 0 hands everyone the start of the area";
    }
    EXPECT_EQ(participants, 3);
}

TEST(Hooks, MeanOrMedian) {
    // Batches of 1 ms with every fourth of 5 ms: the median stays near 1000
    // usecs while the mean is pulled towards 2000.  A loaded machine
    // oversleeps every batch alike, so the bounds leave room above and the
    // mean is judged against the median.
    auto value = [](std::vector<std::string> extra) {
        std::vector<std::string> args{"-q", "-w", "-H", "-C", "11", "-D", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        program_output o = run(probe, args);
        EXPECT_EQ(o.exit_code(), 0) << o.err;
        std::optional<result_line> r = find_result_line(o.out);
        EXPECT_TRUE(r) << o.out;
        return r ? r->usecs : -1.0;
    };
    double median = value({});
    double mean = value({"-M"});
    EXPECT_GT(median, 900);
    EXPECT_LT(median, 3000) << "a median of the 5 ms batches would read 5000";
    EXPECT_GT(mean - median, 500);
}

// The probe's one batch takes microseconds (about 0.0008 s for the whole
// run); with -A its first batch waits 10 ms more, inside the run's own
// elapsed time.
TEST(Hooks, AlignmentPauseBeforeTheFirstBatch) {
    program_output o = run(probe, {"-q", "-A", "-S", "-H", "-C", "0", "-D", "0"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_GE(elapsed_of(o), 0.010) << o.out;
}

// Worker processes end with _exit: the driver's atexit handlers run in the
// driver alone, and what a worker left in its stdio buffer is flushed first.
TEST(Hooks, WorkersEndWithoutTheDriversExitHandlers) {
    program_output o = run(probe, {"-a", "-P", "2", "-T", "2", "-C", "2", "-D", "0"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::vector<event> ev = events_of(o.out);
    std::vector<long> atexit_pids;
    std::multiset<int> buffered_from;
    long driver = -1;
    for (const event &e : ev) {
        if (e.hook == "initrun") driver = e.pid;
        if (e.hook == "atexit") atexit_pids.push_back(e.pid);
        if (e.hook == "finiworker-buffered") {
            EXPECT_NE(e.pid, driver);
            buffered_from.insert(e.p);
        }
    }
    EXPECT_EQ(atexit_pids, std::vector<long>{driver});
    EXPECT_EQ(ev.back().hook, "atexit");
    EXPECT_EQ(buffered_from, (std::multiset<int>{0, 0, 1, 1})) << "every participant's line";
}
