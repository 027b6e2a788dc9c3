// SPDX-License-Identifier: Apache-2.0
// Choosing batch sizes: the pilot's rule driven by a model program read
// through a 1 us clock, and conn_teardown's caps and load.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "batch.h"
#include "pilot_rule.h"

using namespace dravik;
using pilot_rule::cycle_samples;
using pilot_rule::decide;
using pilot_rule::decision;

namespace {

// Eight cycles of a program whose call costs `cost` us, read through a 1 us
// clock: a batch shorter than a clock step reads 0, as real pilots do.
cycle_samples measure(long long batch, double cost) {
    double per_call = std::floor(double(batch) * cost) / double(batch);
    return {batch, std::vector<std::optional<double>>(8, per_call)};
}

struct pilot_run {
    std::vector<long long> steps;
    decision ended;
};

pilot_run run_pilot(const std::function<cycle_samples(long long)> &program, const batch_cap &cap) {
    pilot_run run;
    std::vector<cycle_samples> readings;
    for (int guard = 0; guard < 20; ++guard) {
        run.ended = decide(readings, cap);
        if (run.ended.what != decision::kind::run_pilot) return run;
        run.steps.push_back(run.ended.batch);
        readings.push_back(program(run.ended.batch));
    }
    ADD_FAILURE() << "the pilot never ended";
    return run;
}

struct pilot_case {
    const char *what;
    double cost;  // us per call; the table covers 0.01 to 50 and more
    std::vector<long long> steps;
    long long batch;
};

// Tenfold until a cycle lasts 1 ms, then one fourfold step that agrees.
TEST(BatchChooser, PilotsFromFastToSlowCalls) {
    const pilot_case cases[] = {
        {"0.01 us: reads 0 until the batch spans the clock",
         0.01,
         {4, 40, 400, 4000, 40000, 400000, 1600000},
         200000},
        // 0.075 at 40 (3 us), then 0.09 from 400 on
        {"0.09 us (nbio_toggle)", 0.09, {4, 40, 400, 4000, 40000, 160000}, 22223},
        {"1 us", 1, {4, 40, 400, 4000, 16000}, 2000},
        {"24.9 us: 996 us at 40 is still under 1 ms", 24.9, {4, 40, 400, 1600}, 81},
        {"25 us: exactly 1000 us at 40 is enough", 25, {4, 40, 160}, 80},
        {"50 us (a relay ring of four)", 50, {4, 40, 160}, 40},
        {"5000 us: one call is a few ms, the batch is 1", 5000, {4, 16}, 1},
    };
    for (const pilot_case &c : cases) {
        pilot_run run = run_pilot([&](long long b) { return measure(b, c.cost); }, batch_cap{});
        EXPECT_EQ(run.steps, c.steps) << c.what;
        ASSERT_EQ(run.ended.what, decision::kind::chosen) << c.what << run.ended.note;
        EXPECT_EQ(run.ended.batch, c.batch) << c.what;
        EXPECT_FALSE(run.ended.capped) << c.what;
        // About 2 ms a batch: the smallest batch that reaches 2000 us.
        double measured = measure(run.steps.back(), c.cost).usecs_per_call[1].value();
        EXPECT_GE(double(run.ended.batch) * measured, target_batch_us) << c.what;
        if (run.ended.batch > 1) {
            EXPECT_LT(double(run.ended.batch - 1) * measured, target_batch_us) << c.what;
        }
    }
}

TEST(BatchChooser, PilotsThatSizeNothing) {
    // Always 0: B grows eight times, to 400000000, and then the pilot gives up.
    pilot_run zero = run_pilot([](long long b) { return measure(b, 0); }, batch_cap{});
    EXPECT_EQ(zero.steps.size(), 9u);
    EXPECT_EQ(zero.steps.back(), 400000000);
    EXPECT_EQ(zero.ended.what, decision::kind::failed);
    EXPECT_NE(zero.ended.note.find("400000000"), std::string::npos) << zero.ended.note;

    // A long first cycle and zeros after it: the first cycle is dropped, so
    // no step ever lasts 1 ms.
    pilot_run first_only = run_pilot(
        [](long long b) {
            cycle_samples s = measure(b, 0);
            s.usecs_per_call[0] = 30000.0 / double(b);
            return s;
        },
        batch_cap{});
    EXPECT_EQ(first_only.ended.what, decision::kind::failed);
    EXPECT_EQ(first_only.steps.size(), 9u);

    // No cycle at all (zero samples), and cycles that are not a number.
    pilot_run none = run_pilot([](long long b) { return cycle_samples{b, {}}; }, batch_cap{});
    EXPECT_EQ(none.steps, std::vector<long long>{4});
    EXPECT_EQ(none.ended.what, decision::kind::failed);
    pilot_run nan = run_pilot(
        [](long long b) {
            return cycle_samples{b, std::vector<std::optional<double>>(8, std::nan(""))};
        },
        batch_cap{});
    EXPECT_EQ(nan.steps, std::vector<long long>{4});
    EXPECT_EQ(nan.ended.what, decision::kind::failed);

    // Batches shorter than the clock overhead read negative: grow.
    pilot_run negative = run_pilot(
        [](long long b) {
            return b < 4000 ? cycle_samples{b, std::vector<std::optional<double>>(8, -0.5)}
                            : measure(b, 0.1);
        },
        batch_cap{});
    EXPECT_EQ(negative.steps, (std::vector<long long>{4, 40, 400, 4000, 40000, 160000}));
    EXPECT_EQ(negative.ended.batch, 20000);
}

TEST(BatchChooser, BatchForMean) {
    EXPECT_EQ(batch_for_mean(2000), 1);
    EXPECT_EQ(batch_for_mean(3), 667);
    EXPECT_EQ(batch_for_mean(1e-9), largest_batch);
    EXPECT_FALSE(batch_for_mean(0));
    EXPECT_FALSE(batch_for_mean(-1));
    EXPECT_FALSE(batch_for_mean(std::nan("")));
    EXPECT_FALSE(batch_for_mean(INFINITY));
}

struct cap_case {
    int processes, threads;
    fd_limits limits;
    long long largest;
    const char *reason;  // a word the reason must hold
};

TEST(ConnTeardownCaps, OpenFilesAndPorts) {
    const batch_load *load = load_of("conn_teardown");
    ASSERT_NE(load, nullptr);
    const fd_limits here{20000, 1048576, false};  // this machine: root without CAP_SYS_RESOURCE
    const cap_case cases[] = {
        {1, 1, here, (20000 - 10) / 3, "hard open-file limit"},
        {1, 15, here, (20000 - 10) / 45, "hard open-file limit"},
        {15, 1, here, 20000 / 15, "ports"},
        {64, 1, here, 20000 / 64, "ports"},
        {1, 1, {20000, 1048576, true}, 20000, "ports"},  // may raise to fs.nr_open
        {1, 1, {20000, 30000, true}, (30000 - 10) / 3, "fs.nr_open"},
        {1, 1, {-1, 1048576, false}, 20000, "ports"},  // an infinite hard limit
        {1, 1, {1024, -1, false}, (1024 - 10) / 3, "hard open-file limit"},
        {1, 10000, here, 0, "hard open-file limit"},
        {1, 1, {5, 1048576, false}, 0, "hard open-file limit"},
    };
    for (const cap_case &c : cases) {
        batch_cap cap = load_cap(*load, c.processes, c.threads, c.limits);
        std::string where =
            "-P " + std::to_string(c.processes) + " -T " + std::to_string(c.threads);
        EXPECT_EQ(cap.largest, c.largest) << where;
        EXPECT_NE(cap.reason.find(c.reason), std::string::npos) << where << ": " << cap.reason;
        // The cap keeps the program within both limits.
        long long limit = c.limits.may_raise || c.limits.hard_nofile < 0 ? c.limits.nr_open
                                                                         : c.limits.hard_nofile;
        EXPECT_LE(3 * cap.largest * c.threads + 10, std::max(limit, 10LL)) << where;
        EXPECT_LE(cap.largest * c.processes * c.threads, load->port_budget) << where;
    }
}

TEST(ConnTeardownCaps, CappedChoices) {
    const batch_load *load = load_of("conn_teardown");
    ASSERT_NE(load, nullptr);
    batch_cap fifteen_threads = load_cap(*load, 1, 15, {20000, 1048576, false});
    // Its batch is its load: its own 256, which 444 leaves alone, and no pilot.
    batch_decision own =
        pilot_rule::as_batch_decision(pilot_rule::load_batch(*load, fifteen_threads));
    EXPECT_EQ(own.what, batch_decision::kind::chosen);
    EXPECT_EQ(own.batch, load->default_batch);
    EXPECT_FALSE(own.capped);

    // A pilot under a cap: a 1 us call would want 2000, more than 444 fit;
    // the step at 4000 runs at 444, still short, and the cap is as far as it goes.
    pilot_run wide = run_pilot([](long long b) { return measure(b, 1); }, fifteen_threads);
    EXPECT_EQ(wide.steps, (std::vector<long long>{4, 40, 400, 444}));
    EXPECT_EQ(wide.ended.batch, 444);
    EXPECT_TRUE(wide.ended.capped);
    EXPECT_EQ(wide.ended.note, fifteen_threads.reason);

    // The pilot itself stops at the cap, even before its batch lasts 1 ms.
    batch_cap small{30, "a cap"};
    pilot_run stopped = run_pilot([](long long b) { return measure(b, 0.5); }, small);
    EXPECT_EQ(stopped.steps, (std::vector<long long>{4, 30}));
    EXPECT_EQ(stopped.ended.what, decision::kind::chosen);
    EXPECT_EQ(stopped.ended.batch, 30);
    EXPECT_TRUE(stopped.ended.capped);

    // A configuration in which not even a batch of 1 fits runs nothing.
    decision none = decide({}, batch_cap{0, "too many threads"});
    EXPECT_EQ(none.what, decision::kind::failed);
    EXPECT_NE(none.note.find("too many threads"), std::string::npos);

    EXPECT_EQ(fixed_batch(100000, fifteen_threads).batch, 444);
    EXPECT_TRUE(fixed_batch(100000, fifteen_threads).capped);
    EXPECT_EQ(fixed_batch(100, fifteen_threads).batch, 100);
    EXPECT_FALSE(fixed_batch(100, fifteen_threads).capped);
    EXPECT_EQ(fixed_batch(100, batch_cap{0, "x"}).what, batch_decision::kind::failed);
}

}  // namespace
