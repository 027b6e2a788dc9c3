// The module contract seen from a probe module: which hooks run, in which
// process and thread, with which per-thread block and preloaded errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <string>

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

std::string result_line_of(const program_output &o) {
    std::string found;
    for (const std::string &line : split_lines(o.out))
        if (line.rfind("ev ", 0) != 0) found = line;
    return found;
}

}  // namespace

TEST(Hooks, OrderProcessesThreadsAndBlocks) {
    program_output o = run(probe, {"-P", "2", "-T", "3", "-C", "2", "-D", "0", "-R"});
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
    // batch, then finiworker, all in one worker process that is not the driver.
    std::map<std::pair<int, int>, std::vector<event>> by_participant;
    for (const event &e : ev)
        if (e.p >= 0) by_participant[{e.p, e.t}].push_back(e);
    ASSERT_EQ(by_participant.size(), 6u);
    std::set<size_t> batch_counts;
    std::map<int, long> pid_of_process;
    for (auto &[who, list] : by_participant) {
        auto [p, t] = who;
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
            EXPECT_EQ(e.tsd, (p * 3 + t) * 128) << "blocks of 8 bytes round up to 128";
            EXPECT_NE(e.pid, driver);
            auto [known, fresh] = pid_of_process.emplace(p, e.pid);
            if (!fresh) {
                EXPECT_EQ(known->second, e.pid) << "one process per process index";
            }
        }
    }
    EXPECT_EQ(batch_counts.size(), 1u) << "every participant runs the same number of batches";
    EXPECT_NE(pid_of_process[0], pid_of_process[1]);

    std::string result = result_line_of(o);
    EXPECT_EQ(result.back(), ' ') << "the default benchmark_result adds an empty column";
    std::vector<std::string> f = split_fields(result);
    ASSERT_EQ(f.size(), 7u) << result;
    long long batches = static_cast<long long>(*batch_counts.begin());
    EXPECT_EQ(std::stoll(f[5]), 6 * 3 + 6 * 5 * batches) << "set-up errors reach the result line";
}

TEST(Hooks, SingleProcessRunsEveryoneInTheDriver) {
    program_output o = run(probe, {"-1", "-P", "3", "-T", "2", "-C", "1", "-D", "0"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::vector<event> ev = events_of(o.out);
    long driver = ev.at(0).pid;
    std::set<int> threads;
    for (const event &e : ev) {
        EXPECT_EQ(e.pid, driver) << e.hook;
        if (e.hook == "initworker") {
            EXPECT_EQ(e.p, 0);
            threads.insert(e.t);
        }
    }
    EXPECT_EQ(threads, (std::set<int>{0, 1}));
}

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
    // usecs while the mean is pulled towards 2000.
    auto value = [](std::vector<std::string> extra) {
        std::vector<std::string> args{"-q", "-w", "-H", "-C", "11", "-D", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        program_output o = run(probe, args);
        EXPECT_EQ(o.exit_code(), 0) << o.err;
        std::vector<std::string> f = split_fields(result_line_of(o));
        return f.size() > 3 ? std::stod(f[3]) : -1.0;
    };
    double median = value({});
    double mean = value({"-M"});
    EXPECT_GT(median, 900);
    EXPECT_LT(median, 1500);
    EXPECT_GT(mean, 1500);
}

TEST(Hooks, AlignmentPauseBeforeTheFirstBatch) {
    program_output o = run(probe, {"-q", "-A", "-H", "-C", "0", "-D", "0"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_GE(o.seconds, 0.01) << "the first batch of -A sleeps 10 ms";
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
