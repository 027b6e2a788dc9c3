// SPDX-License-Identifier: Apache-2.0
// Statistics, trimming, the clock calibration and the run record's arithmetic,
// each on hand-checkable inputs.
#include <gtest/gtest.h>
#include <time.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "internal.h"

namespace {

// Checks numeric results against values that can be worked out by hand, calling the functions from
// internal.h directly in one thread. Plain sets go through stats_of, which runs crunch_stats on a
// fresh result, while ring tests start from a run_barrier whose samples are either written
// directly by record_with or produced by update_stats. Those samples are in nanoseconds until
// trim_samples converts them to microseconds, so the statistics are read only after that call.
// Tests that depend on nsecs_overhead or nsecs_resolution change the global, then put the saved
// value back for the tests that follow.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// The result starts zeroed except for the slope, which the caller can preset. A preset of 42 that
// survives the call shows that crunch_stats left the field alone.
run_stats stats_of(const std::vector<double> &v, double previous_slope = 0) {
    run_stats s{};
    s.time_correlation = previous_slope;
    crunch_stats(v.data(), int(v.size()), &s);
    return s;
}

}  // namespace

TEST(CrunchStats, OneToFour) {
    run_stats s = stats_of({1, 2, 3, 4});
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 4);
    EXPECT_DOUBLE_EQ(s.mean, 2.5);
    EXPECT_EQ(s.median, 3);  // the upper middle value, no averaging
    // Squared deviations sum to 5, and 5 / 3 has the root 1.29099, so the divisor is n - 1.
    // Dividing by sqrt(4) gives the standard error, and 2.326 times that gives the 99 % figure.
    EXPECT_NEAR(s.stddev, 1.29099, 5e-6);
    EXPECT_NEAR(s.std_error, 0.64550, 5e-6);
    EXPECT_NEAR(s.confidence99, 1.50143, 5e-6);
    EXPECT_NEAR(s.skew, 0, 1e-12);
    // Fourth powers of the deviations sum to 10.25. Divided by n and by the squared variance, that
    // is 10.25 / (4 * 2.7778) = 0.9225, and subtracting 3 gives the excess.
    EXPECT_NEAR(s.kurtosis, -2.07750, 5e-6);
    EXPECT_NEAR(s.time_correlation, 1, 1e-12);
}

TEST(CrunchStats, EightValues) {
    run_stats s = stats_of({2, 4, 4, 4, 5, 5, 7, 9});
    EXPECT_DOUBLE_EQ(s.mean, 5);
    EXPECT_EQ(s.median, 5);
    EXPECT_NEAR(s.stddev, 2.13809, 5e-6);
    EXPECT_NEAR(s.std_error, 0.75593, 5e-6);
    EXPECT_NEAR(s.confidence99, 1.75829, 5e-6);
    EXPECT_NEAR(s.skew, 0.53713, 5e-6);
    EXPECT_NEAR(s.kurtosis, -0.87061, 5e-6);
    // This is the least-squares slope of value against position, not a correlation coefficient: 34
    // / 42 = 0.80952.
    EXPECT_NEAR(s.time_correlation, 0.80952, 5e-6);
}

TEST(CrunchStats, DegenerateSets) {
    run_stats one = stats_of({7.5}, 42);
    EXPECT_EQ(one.min, 7.5);
    EXPECT_EQ(one.max, 7.5);
    EXPECT_EQ(one.mean, 7.5);
    EXPECT_EQ(one.median, 7.5);
    // With one value the variance is 0 / 0, and the NaN carries into every figure derived from it.
    for (double v : {one.stddev, one.std_error, one.confidence99, one.skew, one.kurtosis})
        EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(one.time_correlation, 42) << "one value makes no fit";

    run_stats equal = stats_of({3, 3, 3});
    EXPECT_EQ(equal.stddev, 0);
    EXPECT_EQ(equal.confidence99, 0);
    // Zero deviation is a valid spread, but skew and kurtosis divide by it and become 0 / 0.
    EXPECT_TRUE(std::isnan(equal.skew));
    EXPECT_TRUE(std::isnan(equal.kurtosis));

    EXPECT_EQ(stats_of({-5, -2, -1}).max, -1) << "the search for the maximum starts at -1";
    EXPECT_EQ(stats_of({2e99, 3e99}).min, 1e99) << "the search for the minimum starts at 1e99";

    // An empty set gives NaN for the minimum, not the 1e99 start value seen above.
    run_stats none = stats_of({}, 42);
    EXPECT_TRUE(std::isnan(none.mean));
    EXPECT_TRUE(std::isnan(none.median));
    EXPECT_TRUE(std::isnan(none.min));
    EXPECT_EQ(none.time_correlation, 42);
}

TEST(CrunchStats, LeavesItsInputInOrder) {
    std::vector<double> v{5, 1, 4, nan_value, 2};
    std::vector<double> copy = v;
    stats_of(v);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_TRUE(v[i] == copy[i] || (std::isnan(v[i]) && std::isnan(copy[i])));
}

TEST(Doublecmp, OrdersNumbersAndTreatsNanAsEqual) {
    double one = 1, two = 2;
    EXPECT_EQ(doublecmp(&one, &two), -1);
    EXPECT_EQ(doublecmp(&two, &one), 1);
    EXPECT_EQ(doublecmp(&one, &one), 0);
    // Equality through NaN is not transitive: 1 and 2 both compare equal to it, yet not to each
    // other.
    EXPECT_EQ(doublecmp(&one, &nan_value), 0);
    EXPECT_EQ(doublecmp(&nan_value, &two), 0);
    EXPECT_EQ(doublecmp(&nan_value, &nan_value), 0);
}

TEST(FitLine, DegenerateInputsWriteNothing) {
    // The values 11 and 22 are markers: both failing calls must leave them as they are. One point,
    // or points that share a single x, determine no slope.
    double a = 11, b = 22;
    double x1[] = {3}, y1[] = {4};
    EXPECT_EQ(fit_line(x1, y1, 1, &a, &b), -1);
    double x[] = {2, 2, 2}, y[] = {1, 5, 9};
    EXPECT_EQ(fit_line(x, y, 3, &a, &b), -1);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 22);
    double px[] = {0, 1, 2}, py[] = {1, 3, 5};
    ASSERT_EQ(fit_line(px, py, 3, &a, &b), 0);
    // The first output is the intercept and the second the slope, here y = 1 + 2x.
    EXPECT_DOUBLE_EQ(a, 1);
    EXPECT_DOUBLE_EQ(b, 2);
}

TEST(Trimming, PassKeepsOrderAndDropsBeyondThreeDeviations) {
    std::vector<double> v(20, 1.0);
    v[3] = 100;
    v[10] = 2;
    run_stats s = stats_of(v);
    // The mean is 6 and the deviation about 22.1, so the upper bound is near 72.4 and only the 100
    // goes. The return value is the number dropped.
    EXPECT_EQ(trim_pass(v.data(), 20, &s), 1);
    EXPECT_EQ(v[3], 1.0);
    EXPECT_EQ(v[9], 2) << "kept values move to the front in their order";

    std::vector<double> single{5};
    run_stats one = stats_of(single);
    EXPECT_EQ(trim_pass(single.data(), 1, &one), 0) << "bounds that are not numbers keep all";
}

namespace {

struct record_deleter {
    void operator()(run_barrier *b) const { barrier_destroy(b); }
};
using record_ptr = std::unique_ptr<run_barrier, record_deleter>;

// Fills the ring directly, without update_stats, so the cycle count is not advanced here. The list
// must not be longer than the capacity.
record_ptr record_with(const std::vector<double> &ns, int capacity = dv_ring_capacity) {
    record_ptr r(barrier_create(1, capacity));
    for (size_t i = 0; i < ns.size(); ++i) r->samples[i] = ns[i];
    r->nsamples = int(ns.size());
    return r;
}

}  // namespace

TEST(PostRun, FortySamplesAreNotTrimmed) {
    std::vector<double> ns(40, 1000.0);
    // This value would lie beyond three deviations (bound about 50.4 us), so it survives only
    // because trimming needs more than 40 samples.
    ns[0] = 100000;
    record_ptr r = record_with(ns);
    EXPECT_EQ(trim_samples(r.get()), 40);
    EXPECT_EQ(r->nsamples, 40);
    EXPECT_EQ(r->outliers, 0);
    EXPECT_EQ(std::memcmp(&r->raw, &r->trimmed, sizeof(run_stats)), 0);
    EXPECT_EQ(r->samples[0], 100.0) << "samples are converted to microseconds";
}

TEST(PostRun, FortyOneSamplesLoseTheirOutlier) {
    std::vector<double> ns(41, 1000.0);
    ns[40] = 100000;
    record_ptr r = record_with(ns);
    trim_samples(r.get());
    EXPECT_NEAR(r->raw.mean, 3.41463, 5e-6);
    EXPECT_NEAR(r->raw.stddev, 15.46120, 5e-6);
    // The bound is 3.41 + 3 * 15.46, about 49.8 us, so the 100 us sample goes and forty equal ones
    // remain.
    EXPECT_EQ(r->outliers, 1);
    EXPECT_EQ(r->nsamples, 40);
    EXPECT_EQ(r->trimmed.mean, 1);
    EXPECT_EQ(r->trimmed.stddev, 0);
}

TEST(PostRun, FullRingIsClampedToCapacity) {
    record_ptr r = record_with({1000, 2000, 3000, 4000}, 4);
    // The count covers all recorded cycles, not just those the ring still holds. trim_samples
    // returns that full count and then cuts the field to the four stored samples.
    r->nsamples = 250 + 4;
    EXPECT_EQ(trim_samples(r.get()), 254);
    EXPECT_EQ(r->nsamples, 4);
    EXPECT_EQ(r->raw.mean, 2.5);
}

// Cycle k costs k us; a ring of four keeps the last four cycles, which must
// reach the statistics oldest first however often the ring has wrapped.
TEST(PostRun, WrappedRingIsPutInTimeOrder) {
    int64_t saved = nsecs_overhead;
    nsecs_overhead = 0;
    struct {
        int cycles;
        std::vector<double> kept;
    } cases[] = {{3, {1, 2, 3}}, {4, {1, 2, 3, 4}}, {6, {3, 4, 5, 6}}, {9, {6, 7, 8, 9}}};
    // After six cycles the slots hold 5, 6, 3, 4 and must be rotated to 3, 4, 5, 6. Any other
    // order would also spoil the slope of 1 checked below.
    for (const auto &c : cases) {
        record_ptr r(barrier_create(1, 4));
        for (int k = 1; k <= c.cycles; ++k) {
            batch_result b{1, 0, 0, k * 1000};
            update_stats(r.get(), &b);
        }
        EXPECT_EQ(trim_samples(r.get()), c.cycles);
        EXPECT_EQ(std::vector<double>(r->samples, r->samples + r->nsamples), c.kept) << c.cycles;
        EXPECT_DOUBLE_EQ(r->raw.time_correlation, 1) << c.cycles << " cycles: costs rise with time";
    }
    nsecs_overhead = saved;
}

TEST(PostRun, NotANumberSamplesAreKept) {
    std::vector<double> ns(120, nan_value);
    // Even infinity stays: the mean and deviation are NaN, and no comparison with a NaN bound is
    // true.
    ns[7] = inf_value;
    record_ptr r = record_with(ns);
    trim_samples(r.get());
    EXPECT_EQ(r->nsamples, 120);
    EXPECT_EQ(r->outliers, 0);
}

TEST(Calibration, MicrosecondClockOverhead) {
    // 970 pairs within one tick, 30 across a 1000 ns step.
    std::vector<double> pairs(1000, 0.0);
    for (int i = 0; i < 30; ++i) pairs[size_t(i) * 33] = 1000;
    run_stats first = stats_of(pairs);
    EXPECT_NEAR(first.mean, 30, 1e-9);
    EXPECT_NEAR(first.stddev, 170.67, 5e-3);
    // The bound is 30 + 3 * 170.67, about 542, so all thirty steps are trimmed and only zeros are
    // averaged.
    EXPECT_EQ(overhead_from(pairs.data(), 1000), 0);

    std::vector<double> steady(50, 40.0);
    steady.resize(99, 41.0);
    steady.push_back(3000);
    EXPECT_EQ(overhead_from(steady.data(), 100), 40) << "mean 40.49 after trimming, truncated";
}

// The monotonic clock, cut to whole microseconds: each reading lies between
// two readings of CLOCK_MONOTONIC taken around it, and the clock still steps
// by 1000 ns.
TEST(Clock, MonotonicInWholeMicroseconds) {
    auto usecs = [](const timespec &t) { return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000; };
    for (int i = 0; i < 1000; ++i) {
        timespec before, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        // The order of the four readings matters: each assertion below compares a reading with one
        // taken earlier or later.
        int64_t ns = getnsecs();
        int64_t us = getusecs();
        clock_gettime(CLOCK_MONOTONIC, &after);
        ASSERT_EQ(ns % 1000, 0) << ns;
        ASSERT_GE(ns / 1000, usecs(before));
        ASSERT_LE(ns / 1000, usecs(after));
        ASSERT_GE(us, ns / 1000);
        ASSERT_LE(us, usecs(after));
    }
    EXPECT_EQ(get_nsecs_resolution(), 1000);
}

// The first measurement counts as a step by itself, and later steps are differences between
// neighbours. For 40, 95, 130, 150 the candidates are 40, 55, 35 and 20, so 20 is expected. With
// no positive candidate the answer is 1.
struct resolution_case {
    const char *name;
    std::vector<int64_t> measurements;
    int64_t expected;
};

class Resolution : public testing::TestWithParam<resolution_case> {};

TEST_P(Resolution, SmallestPositiveStep) {
    const resolution_case &c = GetParam();
    EXPECT_EQ(select_resolution(c.measurements.data(), int(c.measurements.size())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Resolution,
    testing::Values(resolution_case{"first_two_in_one_tick", {0, 0, 1000, 1000, 2000, 3000}, 1000},
                    resolution_case{"all_zero", {0, 0, 0, 0}, 1},
                    resolution_case{"negative_first_no_positive_step", {-1000, -1000, -2000}, 1},
                    resolution_case{"first_is_one_step", {1000, 2000, 3000, 4000}, 1000},
                    resolution_case{"fine_clock", {40, 95, 130, 150}, 20},
                    resolution_case{"first_alone_smallest", {7, 107, 207}, 7}),
    [](const auto &param_info) { return param_info.param.name; });

TEST(RunRecord, CountersSaturateAndTheRingStaysInBounds) {
    int64_t saved = nsecs_resolution;
    nsecs_resolution = 1000;  // every cycle below is quantized
    record_ptr r(barrier_create(1, 4));
    // One below the limit, so the first update reaches it and the next two must not overflow.
    r->nsamples = INT32_MAX - 1;
    r->quantized = INT32_MAX - 1;
    r->cycles = 4000000000u + 3;  // beyond what 32 bits count
    for (int k = 1; k <= 3; ++k) {
        batch_result b{1, 0, 0, k * 1000};
        update_stats(r.get(), &b);
    }
    nsecs_resolution = saved;
    EXPECT_EQ(r->nsamples, INT32_MAX);
    EXPECT_EQ(r->quantized, INT32_MAX);
    // The cycle count 4000000003 modulo 4 is 3, so the samples land in slots 3, 0 and 1. A
    // position taken from the sample count would have begun at slot 2. The exact values also need
    // nsecs_overhead to be 0.
    EXPECT_EQ(r->samples[3], 1000);
    EXPECT_EQ(r->samples[0], 2000);
    EXPECT_EQ(r->samples[1], 3000);
    EXPECT_EQ(r->samples[2], 0) << "the ring position follows the 64-bit cycle count";
    EXPECT_EQ(r->count_total, 3);
}

TEST(RunRecord, SampleScalesByParticipantsAndSubtractsOverhead) {
    int64_t saved = nsecs_overhead;
    nsecs_overhead = 100;
    record_ptr r(barrier_create(3, 8));
    batch_result a{10, 1, 1000, 5000}, b{20, 2, 900, 4000}, c{0, 0, 1200, 6100};
    update_stats(r.get(), &a);
    // update_stats is called without the barrier, so the test advances the arrival count itself.
    // The third call, with two already arrived, completes the cycle.
    r->arrived = 1;
    update_stats(r.get(), &b);
    r->arrived = 2;
    update_stats(r.get(), &c);
    nsecs_overhead = saved;
    EXPECT_EQ(r->nsamples, 1);
    // The cycle runs from the earliest start, 900, to the latest end, 6100, which come from
    // different participants. Less the overhead that is 5100 ns, and 3 * 5100 / 30 gives 510 ns a
    // call. The third batch made no calls, yet its end time counts.
    EXPECT_DOUBLE_EQ(r->samples[0], 3 * (6100.0 - 900 - 100) / 30);
    EXPECT_EQ(r->errors_total, 3);
    EXPECT_EQ(r->count_total, 30);
}

TEST(RunRecord, GenerationWrapsAndSinglePartyNeverWaits) {
    record_ptr r(barrier_create(1, 1));
    r->generation = UINT32_MAX;
    // The only party is also the last to arrive, so it closes the cycle at once, and the unsigned
    // generation wraps from its maximum to 0.
    EXPECT_EQ(barrier_queue(r.get(), nullptr), 0);
    EXPECT_EQ(r->generation, 0u);
    EXPECT_EQ(barrier_create(0, 10), nullptr);
    EXPECT_EQ(barrier_create(1, 0), nullptr);
}
