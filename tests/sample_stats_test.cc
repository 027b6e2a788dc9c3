// SPDX-License-Identifier: Apache-2.0
// The statistics of a run's samples, against tables worked out by hand: the
// percentiles (linear between closest ranks), the Theil-Sen slope with Sen's
// interval, and the drift rule on top of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "percentiles.h"
#include "theil_sen.h"

namespace {

using namespace dravik;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();
const std::optional<double> none;

void expect_near(const std::optional<double> &got, const std::optional<double> &want,
                 const char *what) {
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (want) {
        EXPECT_NEAR(*got, *want, 1e-9) << what;
    }
}

struct percentile_case {
    const char *name;
    std::vector<double> samples;
    std::optional<double> p50, p90, p99, p99_9, max;
    long long finite, not_finite;
};

void PrintTo(const percentile_case &c, std::ostream *os) {
    *os << c.name;
}

class Percentiles : public testing::TestWithParam<percentile_case> {};

// h = (n - 1) p; the value is x[floor h] plus the fraction of h times the
// step to the next one.
const percentile_case percentile_cases[] = {
    {"None", {}, none, none, none, none, none, 0, 0},
    {"OnlyNotFinite", {nan_value, inf_value}, none, none, none, none, none, 0, 2},
    {"OneSample", {5}, 5, 5, 5, 5, 5, 1, 0},
    // h = 0.5, 0.9, 0.99, 0.999 between the two.
    {"TwoSamples", {3, 1}, 2, 2.8, 2.98, 2.998, 3, 2, 0},
    // 0..10 shuffled: h = 5 and 9 are exact ranks, 9.9 and 9.99 between 9 and 10.
    {"ExactRanks", {7, 0, 10, 3, 5, 1, 9, 2, 8, 6, 4}, 5, 9, 9.9, 9.99, 10, 11, 0},
    // 1 2 4 8 16: h = 2 exact; 3.6, 3.96, 3.996 between 8 and 16.
    {"BetweenRanks", {16, 1, 8, 2, 4}, 4, 12.8, 15.68, 15.968, 16, 5, 0},
    // 2 2 2 7: h = 1.5 inside the ties; 2.7, 2.97, 2.997 between 2 and 7.
    {"Ties", {2, 7, 2, 2}, 2, 5.5, 6.85, 6.985, 7, 4, 0},
    // Counted and left out: 1 3 remain.
    {"NotFiniteLeftOut", {nan_value, 3, inf_value, 1, -inf_value}, 2, 2.8, 2.98, 2.998, 3, 2, 3},
};

TEST_P(Percentiles, LinearBetweenClosestRanks) {
    const percentile_case &c = GetParam();
    sample_percentiles p = percentiles_of(c.samples);
    expect_near(p.p50, c.p50, "p50");
    expect_near(p.p90, c.p90, "p90");
    expect_near(p.p99, c.p99, "p99");
    expect_near(p.p99_9, c.p99_9, "p99.9");
    expect_near(p.max, c.max, "max");
    EXPECT_EQ(p.finite, c.finite);
    EXPECT_EQ(p.not_finite, c.not_finite);
}

INSTANTIATE_TEST_SUITE_P(Table, Percentiles, testing::ValuesIn(percentile_cases),
                         [](const testing::TestParamInfo<percentile_case> &i) {
                             return std::string(i.param.name);
                         });

TEST(Percentiles, EndsAndOutOfRangeClamped) {
    const std::vector<double> sorted = {1, 2, 4};
    expect_near(quantile_of_sorted(sorted, 0), 1.0, "p = 0");
    expect_near(quantile_of_sorted(sorted, 1), 4.0, "p = 1");
    expect_near(quantile_of_sorted(sorted, -3), 1.0, "p < 0");
    expect_near(quantile_of_sorted(sorted, 7), 4.0, "p > 1");
    expect_near(quantile_of_sorted(sorted, 0.75), 3.0, "h = 1.5");
}

struct theil_sen_case {
    const char *name;
    std::vector<double> x, y;
    std::optional<double> slope, low, high;
    long long points;
};

void PrintTo(const theil_sen_case &c, std::ostream *os) {
    *os << c.name;
}

class TheilSen : public testing::TestWithParam<theil_sen_case> {};

// With six untied points N = 15 slopes, V = 6 * 5 * 17 / 18 = 28.333,
// C = 1.959964 * sqrt(V) = 10.4327: the ranks M1 = 2.2836 and
// M2 + 1 = 13.7164.  With one group of three tied y, V = (510 - 66) / 18 =
// 24.667, C = 9.7343: M1 = 2.6329 and M2 + 1 = 13.3671.
const theil_sen_case theil_sen_cases[] = {
    {"NoPoint", {}, {}, none, none, none, 0},
    {"OneSample", {1}, {4}, none, none, none, 1},
    // One pair: its slope, and far too few pairs for an interval.
    {"TwoSamples", {0, 2}, {1, 5}, 2, none, none, 2},
    // Five points: M1 = (10 - 8.0016) / 2 < 1, no interval yet.
    {"FivePointsNoInterval", {0, 1, 2, 3, 4}, {1, 3, 5, 7, 9}, 2, none, none, 5},
    // Every slope 2: so are both ends.
    {"PerfectLine", {0, 1, 2, 3, 4, 5}, {1, 3, 5, 7, 9, 11}, 2, 2, 2, 6},
    // Every y tied: V = 0, C = 0, and every slope is 0.
    {"Flat", {0, 1, 2, 3, 4, 5}, {3, 3, 3, 3, 3, 3}, 0, 0, 0, 6},
    // Sorted slopes -1 .5 .5 .667 .667 1 1 1 1 1 1 1.5 1.5 2 2: the 8th is 1,
    // rank 2.28 lies between .5 and .5, rank 13.72 between 1.5 and 2.
    {"Interval", {0, 1, 2, 3, 4, 5}, {0, 1, 3, 2, 4, 5}, 1, 0.5, 1.5 + 0.5 * 0.7163525, 6},
    // Sorted slopes 0 0 0 .333 .333 .5 .5 .5 1 1 1 1 1.333 2 3: the tie of three
    // 1s narrows the interval to ranks 2.63 (0) and 13.37 (1.333 + .367 * .667);
    // uncorrected it would reach 1.81.
    {"TiesInY", {0, 1, 2, 3, 4, 5}, {0, 1, 1, 1, 2, 5}, 0.5, 0, 4.0 / 3 + 0.3671343 * 2 / 3, 6},
    // The pair of equal x has no slope: -1 .5 1 1.5 2 remain.
    {"TiesInX", {0, 0, 1, 2}, {0, 2, 1, 3}, 1, none, none, 4},
    // The point without a figure is left out: (0,0) (2,2) (3,3) remain.
    {"NotFiniteLeftOut", {0, 1, 2, 3}, {0, nan_value, 2, 3}, 1, none, none, 3},
};

TEST_P(TheilSen, SlopeAndSenInterval) {
    const theil_sen_case &c = GetParam();
    theil_sen_fit fit = theil_sen(c.x, c.y);
    ASSERT_EQ(fit.slope.has_value(), c.slope.has_value());
    if (c.slope) {
        EXPECT_NEAR(*fit.slope, *c.slope, 1e-9);
    }
    ASSERT_EQ(fit.low.has_value(), c.low.has_value());
    ASSERT_EQ(fit.high.has_value(), c.high.has_value());
    if (c.low) {
        EXPECT_NEAR(*fit.low, *c.low, 1e-6);
        EXPECT_NEAR(*fit.high, *c.high, 1e-6);
    }
    EXPECT_EQ(fit.points, c.points);
}

INSTANTIATE_TEST_SUITE_P(Table, TheilSen, testing::ValuesIn(theil_sen_cases),
                         [](const testing::TestParamInfo<theil_sen_case> &i) {
                             return std::string(i.param.name);
                         });

struct drift_case {
    const char *name;
    std::vector<double> usecs;  // one every 0.1 s
    std::optional<double> slope_pct_per_s;
    bool interval, drifting;
};

void PrintTo(const drift_case &c, std::ostream *os) {
    *os << c.name;
}

class Drift : public testing::TestWithParam<drift_case> {};

// Six samples 0.1 s apart, a span of 0.5 s: a run drifts when its slope
// moves the figure by more than 5 % of its median over those 0.5 s.
const drift_case drift_cases[] = {
    // 0.1 usec a step, 1 usec a second: 1 / 10.25 = 9.76 % of the median a
    // second, which over 0.5 s moves it 4.88 %: not a drift (per second,
    // as dravik once judged it, it was).
    {"SteadyRise", {10, 10.1, 10.2, 10.3, 10.4, 10.5}, 100 / 10.25, true, false},
    // 0.12 a step: 1.2 / 10.3 = 11.65 %/s, 5.83 % over the run.
    {"LargerRise", {10, 10.12, 10.24, 10.36, 10.48, 10.6}, 120 / 10.3, true, true},
    {"LargerFall", {10.6, 10.48, 10.36, 10.24, 10.12, 10}, -120 / 10.3, true, true},
    // Certain but small: 0.01 usec a second.
    {"SmallRise", {10, 10.001, 10.002, 10.003, 10.004, 10.005}, 0.01 / 10.0025 * 100, true, false},
    // A large slope whose interval holds zero (a zigzag; the median pair
    // slope 0.5 a step, of a median of 13): not a drift.
    {"Zigzag", {10, 16, 11, 15, 12, 14}, 0.5 / 0.1 / 13 * 100, true, false},
    {"Flat", {7, 7, 7, 7, 7, 7}, 0, true, false},
    // Too few for an interval: never drifting.
    // 10 usecs in 0.1 s: 100 a second, of a median of 15.
    {"TwoSamples", {10, 20}, 100 / 15.0 * 100, false, false},
};

TEST_P(Drift, PercentOfTheMedianPerSecond) {
    const drift_case &c = GetParam();
    std::vector<double> t_us;
    for (size_t i = 0; i < c.usecs.size(); ++i) t_us.push_back(double(i) * 1e5);
    std::vector<double> sorted = c.usecs;
    std::sort(sorted.begin(), sorted.end());
    drift_estimate d = drift_of(t_us, c.usecs, *quantile_of_sorted(sorted, 0.5));
    ASSERT_TRUE(d.slope_pct_per_s);
    EXPECT_NEAR(*d.slope_pct_per_s, *c.slope_pct_per_s, 1e-6);
    EXPECT_EQ(d.low_pct_per_s.has_value(), c.interval);
    EXPECT_EQ(d.high_pct_per_s.has_value(), c.interval);
    if (c.interval) {
        EXPECT_LE(*d.low_pct_per_s, *d.slope_pct_per_s);
        EXPECT_GE(*d.high_pct_per_s, *d.slope_pct_per_s);
    }
    EXPECT_EQ(d.drifting, c.drifting);
    EXPECT_EQ(d.points, (long long)c.usecs.size());
}

INSTANTIATE_TEST_SUITE_P(Table, Drift, testing::ValuesIn(drift_cases),
                         [](const testing::TestParamInfo<drift_case> &i) {
                             return std::string(i.param.name);
                         });

// The rule as a reader applies it to a file's drift record and samples.
TEST(Drift, MovedOverTheSampledSpan) {
    EXPECT_DOUBLE_EQ(sampled_span_s({2000, 4000, nan_value, 202000}), 0.2);
    EXPECT_DOUBLE_EQ(sampled_span_s({5}), 0);
    EXPECT_DOUBLE_EQ(sampled_span_s({}), 0);
    const struct {
        std::optional<double> slope, low, high;
        double span_s;
        bool drifting;
    } cases[] = {
        {5.0, 4.0, 6.0, 0.2, false},    // 5 %/s over a 0.2 s run moves it 1 %
        {30.0, 20.0, 40.0, 0.2, true},  // 6 % over the run
        {-30.0, -40.0, -20.0, 0.2, true},
        {30.0, -5.0, 60.0, 0.2, false},  // the interval holds zero
        {30.0, std::nullopt, 40.0, 0.2, false},
        {std::nullopt, 20.0, 40.0, 0.2, false},
        {30.0, 20.0, 40.0, 0, false},  // no span: no samples to judge by
    };
    for (const auto &c : cases)
        EXPECT_EQ(drifts(c.slope, c.low, c.high, c.span_s), c.drifting)
            << c.slope.value_or(-1) << " over " << c.span_s;
}

TEST(Drift, NoPercentWithoutAPositiveMedian) {
    const std::vector<double> t = {0, 1e5, 2e5}, usecs = {1, 2, 3};
    for (double median : {0.0, -1.0, nan_value}) {
        drift_estimate d = drift_of(t, usecs, median);
        EXPECT_FALSE(d.slope_pct_per_s) << median;
        EXPECT_FALSE(d.drifting) << median;
        EXPECT_EQ(d.points, 3) << median;
    }
}

}  // namespace
