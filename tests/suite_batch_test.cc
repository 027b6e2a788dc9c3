// Choosing batch sizes from pilot readings, and conn_teardown's caps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "batch.h"

using namespace dravik;

namespace {

// A program whose call costs cost(batch) us, read through a 1 us clock: a
// batch shorter than a clock step reads 0, as real pilots do.
pilot_reading measure(long long batch, double cost) {
    double per_call = std::floor(double(batch) * cost) / double(batch);
    return {batch, per_call, per_call};
}

struct pilot_run {
    std::vector<long long> steps;
    batch_decision decision;
};

pilot_run run_pilot(const std::function<pilot_reading(long long)> &program, const batch_cap &cap) {
    pilot_run run;
    std::vector<pilot_reading> readings;
    for (int guard = 0; guard < 20; ++guard) {
        run.decision = decide_batch(readings, cap);
        if (run.decision.what != batch_decision::kind::pilot_again) return run;
        run.steps.push_back(run.decision.batch);
        readings.push_back(program(run.decision.batch));
    }
    ADD_FAILURE() << "the pilot never ended";
    return run;
}

struct pilot_case {
    const char *what;
    double cost;  // us per call; the table covers 0.01 to 50 and more
    std::vector<long long> steps;
    long long batch;  // 0: the pilot fails
};

TEST(BatchChooser, PilotsFromFastToSlowCalls) {
    const pilot_case cases[] = {
        {"0.01 us: reads 0 until the batch spans the clock",
         0.01,
         {4, 40, 400, 4000, 40000},
         200000},
        {"0.09 us (nbio_toggle)", 0.09, {4, 40, 400, 4000}, 22223},
        {"1 us", 1, {4, 40, 400}, 2000},
        {"24.9 us: 99.6 us is still under 100", 24.9, {4, 40}, 81},
        {"25 us: exactly 100 us is enough", 25, {4}, 80},
        {"50 us (a relay ring of four)", 50, {4}, 40},
        {"5000 us: one call is a few ms, the batch is 1", 5000, {4}, 1},
    };
    for (const pilot_case &c : cases) {
        pilot_run run = run_pilot([&](long long b) { return measure(b, c.cost); }, batch_cap{});
        EXPECT_EQ(run.steps, c.steps) << c.what;
        ASSERT_EQ(run.decision.what, batch_decision::kind::chosen) << c.what << run.decision.note;
        EXPECT_EQ(run.decision.batch, c.batch) << c.what;
        EXPECT_FALSE(run.decision.capped) << c.what;
        // About 2 ms a batch: the smallest batch that reaches 2000 us.
        double measured = measure(run.steps.back(), c.cost).trimmed_mean.value();
        EXPECT_GE(double(run.decision.batch) * measured, target_batch_us) << c.what;
        if (run.decision.batch > 1) {
            EXPECT_LT(double(run.decision.batch - 1) * measured, target_batch_us) << c.what;
        }
    }
}

TEST(BatchChooser, PilotsThatSizeNothing) {
    // Always 0: B grows eight times, to 400000000, and then the pilot gives up.
    pilot_run zero = run_pilot([](long long b) { return pilot_reading{b, 0.0, 0.0}; }, batch_cap{});
    EXPECT_EQ(zero.steps.size(), 9u);
    EXPECT_EQ(zero.steps.back(), 400000000);
    EXPECT_EQ(zero.decision.what, batch_decision::kind::failed);
    EXPECT_NE(zero.decision.note.find("400000000"), std::string::npos) << zero.decision.note;

    // A batch long enough, but a trimmed mean of 0 (every kept sample read
    // 0): no division by it.
    pilot_run trimmed_zero = run_pilot(
        [](long long b) {
            return pilot_reading{b, 30.0, 0.0};
        },
        batch_cap{});
    EXPECT_EQ(trimmed_zero.decision.what, batch_decision::kind::failed);

    // No statistics at all (zero samples), and a mean that is not a number.
    pilot_run none = run_pilot([](long long b) { return pilot_reading{b, {}, {}}; }, batch_cap{});
    EXPECT_EQ(none.steps, std::vector<long long>{4});
    EXPECT_EQ(none.decision.what, batch_decision::kind::failed);
    pilot_run nan = run_pilot(
        [](long long b) {
            return pilot_reading{b, std::nan(""), 1.0};
        },
        batch_cap{});
    EXPECT_EQ(nan.decision.what, batch_decision::kind::failed);

    // Batches shorter than the clock overhead read negative: grow.
    pilot_run negative = run_pilot(
        [](long long b) {
            return b < 4000 ? pilot_reading{b, -0.5, -0.5} : measure(b, 0.1);
        },
        batch_cap{});
    EXPECT_EQ(negative.steps, (std::vector<long long>{4, 40, 400, 4000}));
    EXPECT_EQ(negative.decision.batch, 20000);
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
    // A 1 us close would want 2000, more than 444 fit.
    pilot_run wide = run_pilot([](long long b) { return measure(b, 1); }, fifteen_threads);
    EXPECT_EQ(wide.steps, (std::vector<long long>{4, 40, 400}));
    EXPECT_EQ(wide.decision.batch, 444);
    EXPECT_TRUE(wide.decision.capped);
    EXPECT_EQ(wide.decision.note, fifteen_threads.reason);

    // The pilot itself stops at the cap, even before its batch lasts 100 us.
    batch_cap small{30, "a cap"};
    pilot_run stopped = run_pilot([](long long b) { return measure(b, 0.5); }, small);
    EXPECT_EQ(stopped.steps, (std::vector<long long>{4, 30}));
    EXPECT_EQ(stopped.decision.what, batch_decision::kind::chosen);
    EXPECT_EQ(stopped.decision.batch, 30);
    EXPECT_TRUE(stopped.decision.capped);

    // A configuration in which not even a batch of 1 fits runs nothing.
    batch_decision none = decide_batch({}, batch_cap{0, "too many threads"});
    EXPECT_EQ(none.what, batch_decision::kind::failed);
    EXPECT_NE(none.note.find("too many threads"), std::string::npos);

    EXPECT_EQ(fixed_batch(100000, fifteen_threads).batch, 444);
    EXPECT_TRUE(fixed_batch(100000, fifteen_threads).capped);
    EXPECT_EQ(fixed_batch(100, fifteen_threads).batch, 100);
    EXPECT_FALSE(fixed_batch(100, fifteen_threads).capped);
    EXPECT_EQ(fixed_batch(100, batch_cap{0, "x"}).what, batch_decision::kind::failed);
}

}  // namespace
