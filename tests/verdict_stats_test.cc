// SPDX-License-Identifier: Apache-2.0
// The verdict statistics on cases worked out by hand: Yuen's test on the
// logs of each repetition's usecs/call, the verdict rule on the interval of
// the ratio new/base, the geometric-mean row and the spread.
//
// The figures were computed in python3 from the definitions alone (logs,
// g = floor(0.2 n), trimmed mean of the middle n - 2g, winsorized variance
// s_w^2 over n - 1, d = (n - 1) s_w^2 / (h (h - 1)), se = sqrt(d_b + d_n),
// nu = (d_b + d_n)^2 / (d_b^2 / (h_b - 1) + d_n^2 / (h_n - 1)), the t
// quantile by bisection on the regularized incomplete beta function), with
// alpha 0.01 and a threshold of 5 % throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "compare_stats.h"
#include "modes.h"
#include "spread.h"
#include "trimmed_test.h"
#include "verdict.h"

namespace {

using dravik::verdict;
using dravik::verdict_reason;
using figures = std::vector<double>;

constexpr double alpha = 0.01;
constexpr double threshold = 5;

std::string name_of(verdict v) {
    return dravik::verdict_name(v);
}

// Five quiet repetitions around 10: logs sorted 9.98 .. 10.02, one trimmed
// at each end, so the trimmed mean is log(10) to 1e-9 and the winsorized
// set 9.99, 9.99, 10, 10.01, 10.01 gives s_w^2 = 1.0e-6, d = 6.67e-7.
const figures quiet = {10.00, 10.02, 9.98, 10.01, 9.99};

struct row_case {
    const char *name;
    figures base, next;
    verdict expected;
    double ratio, low, high;  // to six decimals
    double p;                 // to five significant digits
    double nu;                // to five decimals
};

std::ostream &operator<<(std::ostream &out, const row_case &c) {
    return out << c.name;
}

class YuenRow : public ::testing::TestWithParam<row_case> {};

TEST_P(YuenRow, MatchesTheHandWorkedFigures) {
    const row_case &c = GetParam();
    dravik::ratio_verdict v = dravik::judge_repetitions(c.base, c.next, alpha, threshold);
    EXPECT_EQ(name_of(v.outcome), name_of(c.expected));
    EXPECT_EQ(v.reason, verdict_reason::none);
    ASSERT_TRUE(v.interval.has_value());
    ASSERT_TRUE(v.ratio.has_value());
    const dravik::ratio_interval &i = *v.interval;
    EXPECT_NEAR(*v.ratio, c.ratio, 1e-6);
    EXPECT_NEAR(i.ratio, c.ratio, 1e-6);
    EXPECT_NEAR(i.low, c.low, 1e-6);
    EXPECT_NEAR(i.high, c.high, 1e-6);
    EXPECT_NEAR(i.p_value, c.p, c.p * 1e-4);
    EXPECT_NEAR(i.nu, c.nu, 1e-5);
    // Multiplicative: the bounds lie as far above the estimate as below.
    EXPECT_NEAR(i.high / i.ratio, i.ratio / i.low, 1e-12);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    HandChecked, YuenRow,
    ::testing::Values(
        // A 10 % shift with 0.1 % noise: the interval [+9.44 %, +10.56 %] lies above 5 %.
        row_case{"TenPercentSlower", quiet, {11.00, 11.02, 10.98, 11.01, 10.99}, verdict::slower, 1.100000, 1.094391, 1.105638, 1.2155e-07, 3.96421},
        row_case{"TenPercentFaster", quiet, {9.00, 9.02, 8.98, 9.01, 8.99}, verdict::faster, 0.900000, 0.894919, 0.905110, 1.2509e-07, 3.95640},
        // A 12 % shift with the base's last repetition in a +48 % slow
        // mode: winsorized to 10.01, so the row is still found slower.
        row_case{"SlowModeInTheBase", {10.00, 10.02, 9.98, 10.01, 14.80}, {11.20, 11.22, 11.18, 11.21, 11.19}, verdict::slower, 1.118881, 1.113212, 1.124580, 6.4299e-08, 3.95057},
        // The same build, one new repetition slow: trimmed means 10 and
        // 10.01, the interval [-0.43 %, +0.63 %] within 5 %.
        row_case{"SlowModeInTheNew", quiet, {10.00, 10.01, 9.99, 10.02, 14.80}, verdict::same, 1.001000, 0.995695, 1.006333, 4.3533e-01, 4.00000},
        // A 7 % change with 1.5 % noise: [-0.57 %, +15.14 %] straddles the
        // threshold, so the point estimate stands without a verdict.
        row_case{"StraddlesTheThreshold", quiet, {10.50, 10.90, 10.60, 10.80, 10.70}, verdict::unsure, 1.069969, 0.994284, 1.151416, 1.1776e-02, 2.04579},
        // K = 3 trims nothing: Welch's test on the logs, t(0.995, 3.96) = 4.6326.
        row_case{"ThreeRepetitionsSlower", {10.0, 10.05, 9.95}, {11.0, 11.05, 10.95}, verdict::slower, 1.100002, 1.080299, 1.120063, 1.7971e-05, 3.96420},
        // K = 10 trims two at each end, both slow repetitions of a side
        // (trimming one would leave [0.8175, 1.4004], unsure).
        row_case{"TenRepetitionsTwoSlow", {10.0, 10.01, 10.02, 9.99, 9.98, 10.03, 9.97, 10.0, 14.0, 14.5}, {10.6, 10.61, 10.62, 10.59, 10.58, 10.63, 10.57, 10.6, 16.0, 16.5}, verdict::slower, 1.059950, 1.055587, 1.064331, 8.0109e-13, 9.96631}),
    [](const ::testing::TestParamInfo<row_case> &p) { return p.param.name; });
// clang-format on

TEST(YuenRow, PercentagesOfTheRatio) {
    dravik::ratio_verdict v =
        dravik::judge_repetitions(quiet, {11.00, 11.02, 10.98, 11.01, 10.99}, alpha, threshold);
    ASSERT_TRUE(v.interval.has_value());
    dravik::ratio_percentages p = dravik::percentages_of(*v.interval);
    EXPECT_NEAR(p.estimate, 10.0, 1e-4);
    EXPECT_NEAR(p.low, 9.4391, 1e-4);
    EXPECT_NEAR(p.high, 10.5638, 1e-4);
}

// Welch's test on the same logs, with the same verdict rule.
verdict welch_verdict(const figures &base, const figures &next) {
    auto logs = [](const figures &f) {
        figures l;
        for (double x : f) l.push_back(std::log(x));
        return dravik::estimate_of(l);
    };
    std::optional<dravik::difference_interval> i =
        dravik::welch_interval(logs(base), logs(next), alpha);
    if (!i) return verdict::failed;
    dravik::ratio_interval r;
    r.ratio = std::exp(i->d);
    r.low = std::exp(i->low);
    r.high = std::exp(i->high);
    boost::math::students_t t(i->nu);
    r.p_value = 2 * boost::math::cdf(boost::math::complement(t, std::fabs(i->d) / i->se));
    return dravik::verdict_of_test(r, threshold, alpha);
}

TEST(YuenRow, OneSlowRepetitionOfFiveDoesNotDecide) {
    struct outlier_case {
        figures base, next;
        verdict trimmed;
    };
    // Welch on these gives a ratio of 1.0353 in [0.7218, 1.4851] and of
    // 1.0820 in [0.7545, 1.5517]: the one slow repetition makes both rows
    // unsure, hiding a 12 % slowdown in the first.
    const outlier_case cases[] = {
        {{10.00, 10.02, 9.98, 10.01, 14.80}, {11.20, 11.22, 11.18, 11.21, 11.19}, verdict::slower},
        {quiet, {10.00, 10.01, 9.99, 10.02, 14.80}, verdict::same},
    };
    for (const outlier_case &c : cases) {
        EXPECT_EQ(name_of(dravik::judge_repetitions(c.base, c.next, alpha, threshold).outcome),
                  name_of(c.trimmed));
        EXPECT_EQ(name_of(welch_verdict(c.base, c.next)), "unsure");
        // Where the slow repetition falls among the five does not matter.
        figures moved = c.next;
        std::rotate(moved.begin(), moved.begin() + 2, moved.end());
        EXPECT_EQ(name_of(dravik::judge_repetitions(c.base, moved, alpha, threshold).outcome),
                  name_of(c.trimmed));
    }
}

TEST(YuenRow, BelowFiveRepetitionsItIsWelchsTest) {
    EXPECT_EQ(dravik::trimmed_count(1), 0u);
    EXPECT_EQ(dravik::trimmed_count(4), 0u);
    EXPECT_EQ(dravik::trimmed_count(5), 1u);
    EXPECT_EQ(dravik::trimmed_count(9), 1u);
    EXPECT_EQ(dravik::trimmed_count(10), 2u);
    EXPECT_EQ(dravik::trimmed_count(15), 3u);

    struct small_case {
        figures base, next;
        double low, high, nu;  // by hand, Yuen and Welch alike
        verdict expected;
    };
    const small_case cases[] = {
        // The interval excludes 1 (p < 0.01) and the estimate, 1.10, is
        // past 1.05.
        {{10.0, 10.1, 9.9}, {11.0, 11.3, 10.8}, 1.006139, 1.209579, 2.74432, verdict::slower},
        // These include 1 and reach past 1.05: unsure.
        {{10.0, 10.1, 9.9, 10.05},
         {10.2, 10.4, 10.1, 10.3},
         0.993563,
         1.054725,
         5.27779,
         verdict::unsure},
        // Three against four.
        {{10.0, 10.1, 9.9}, {10.2, 10.4, 10.1, 10.3}, 0.990027, 1.061152, 4.93402, verdict::unsure},
    };
    for (const small_case &c : cases) {
        std::optional<dravik::ratio_interval> y =
            dravik::yuen_ratio_interval(c.base, c.next, alpha);
        ASSERT_TRUE(y.has_value());
        figures lb, ln;
        for (double x : c.base) lb.push_back(std::log(x));
        for (double x : c.next) ln.push_back(std::log(x));
        std::optional<dravik::difference_interval> w =
            dravik::welch_interval(dravik::estimate_of(lb), dravik::estimate_of(ln), alpha);
        ASSERT_TRUE(w.has_value());
        EXPECT_NEAR(y->nu, w->nu, 1e-9);
        EXPECT_NEAR(y->t, w->t, 1e-9);
        EXPECT_NEAR(std::log(y->low), w->low, 1e-12);
        EXPECT_NEAR(std::log(y->high), w->high, 1e-12);
        EXPECT_NEAR(y->low, c.low, 1e-6);
        EXPECT_NEAR(y->high, c.high, 1e-6);
        EXPECT_NEAR(y->nu, c.nu, 1e-5);
        EXPECT_EQ(name_of(dravik::judge_repetitions(c.base, c.next, alpha, threshold).outcome),
                  name_of(c.expected));
    }
}

TEST(YuenRow, FewerThanThreeRepetitionsGiveNoVerdict) {
    struct few_case {
        figures base, next;
        double ratio;  // the point estimate: ratio of the exp trimmed means
    };
    // Of five, the middle three: their geometric mean.
    const double quiet_mean = std::cbrt(9.99 * 10.00 * 10.01), slower_mean = 1.1 * quiet_mean;
    const few_case cases[] = {
        {{10}, {11}, 1.1},
        {{10, 10.02}, {11, 11.02}, std::sqrt(11 * 11.02 / (10 * 10.02))},
        {{10}, {11.00, 11.02, 10.98, 11.01, 10.99}, std::cbrt(10.99 * 11.00 * 11.01) / 10},
        {quiet, {11, 11.02}, std::sqrt(11 * 11.02) / quiet_mean},
        {{10, 11}, {slower_mean * 0.99, slower_mean / 0.99}, slower_mean / std::sqrt(110)},
    };
    for (const few_case &c : cases) {
        dravik::ratio_verdict v = dravik::judge_repetitions(c.base, c.next, alpha, threshold);
        EXPECT_EQ(name_of(v.outcome), "unsure");
        EXPECT_EQ(v.reason, verdict_reason::too_few_repetitions);
        EXPECT_STREQ(dravik::verdict_reason_text(v.reason), "too few repetitions");
        EXPECT_FALSE(v.interval.has_value());
        ASSERT_TRUE(v.ratio.has_value());
        EXPECT_NEAR(*v.ratio, c.ratio, 1e-9);
    }
    dravik::ratio_verdict none = dravik::judge_repetitions({}, quiet, alpha, threshold);
    EXPECT_EQ(none.reason, verdict_reason::too_few_repetitions);
    EXPECT_FALSE(none.ratio.has_value());
}

TEST(YuenRow, TheSameFiguresOnBothSidesAreNeverSlowerOrFaster) {
    const figures sets[] = {
        quiet,
        {10.0, 10.5, 9.6, 11.0, 9.2},        // 5 % noise
        {10.00, 10.01, 9.99, 10.02, 14.80},  // one slow mode
        {10.0, 10.1, 9.9},
        {10, 10, 10, 10, 10},  // printed alike: the floor keeps the test finite
        {0.00002, 0.00001, 0.00002},
    };
    for (const figures &f : sets) {
        dravik::ratio_verdict v = dravik::judge_repetitions(f, f, alpha, threshold);
        EXPECT_TRUE(v.outcome == verdict::same || v.outcome == verdict::unsure)
            << name_of(v.outcome) << " for " << f.size() << " figures from " << f[0];
        ASSERT_TRUE(v.interval.has_value());
        EXPECT_EQ(v.interval->ratio, 1);
        EXPECT_EQ(v.interval->p_value, 1);
        EXPECT_NEAR(v.interval->low * v.interval->high, 1, 1e-12);
    }
    EXPECT_EQ(name_of(dravik::judge_repetitions(quiet, quiet, alpha, threshold).outcome), "same");
    // Repetitions that print alike on each side still show a real change.
    EXPECT_EQ(
        name_of(dravik::judge_repetitions({10, 10, 10}, {11, 11, 11}, alpha, threshold).outcome),
        "slower");
}

TEST(YuenRow, UnusableFiguresAndParameters) {
    struct bad_case {
        figures base, next;
        double alpha, threshold;
        verdict_reason reason;
    };
    const bad_case cases[] = {
        {quiet, {10, 0, 10, 10, 10}, alpha, threshold, verdict_reason::unusable_figures},
        {quiet, {10, -1, 10}, alpha, threshold, verdict_reason::unusable_figures},
        {{10, NAN, 10}, quiet, alpha, threshold, verdict_reason::unusable_figures},
        {{10, INFINITY, 10}, quiet, alpha, threshold, verdict_reason::unusable_figures},
        {quiet, quiet, 0, threshold, verdict_reason::bad_parameters},
        {quiet, quiet, 1, threshold, verdict_reason::bad_parameters},
        {quiet, quiet, NAN, threshold, verdict_reason::bad_parameters},
        {quiet, quiet, alpha, -1, verdict_reason::bad_parameters},
        {quiet, quiet, alpha, NAN, verdict_reason::bad_parameters},
    };
    for (const bad_case &c : cases) {
        dravik::ratio_verdict v = dravik::judge_repetitions(c.base, c.next, c.alpha, c.threshold);
        EXPECT_EQ(name_of(v.outcome), "unsure");
        EXPECT_EQ(v.reason, c.reason) << dravik::verdict_reason_text(v.reason);
        EXPECT_FALSE(v.interval.has_value());
    }
    EXPECT_FALSE(dravik::yuen_ratio_interval({10}, quiet, alpha).has_value());
    EXPECT_FALSE(dravik::yuen_ratio_interval(quiet, quiet, 0).has_value());
}

// Paired by round (the files of one `dravik ab` session): the test is on
// the rounds' log ratios, g = floor(0.2 n) trimmed at each end, the
// winsorized standard deviation s_w (over n - 1), se = s_w / (0.6 sqrt(n))
// and h - 1 degrees of freedom; the figures below are scipy's
// (mstats.trimmed_mean and trimmed_stde with limits (0.2, 0.2)).  At n = 5, h = 3 and nu = 2, where
// t has a closed form: t(0.995, 2) = 0.99 / sqrt(2 x 0.995 x 0.005) = 9.924843, and the two-sided p
// of T is 1 - T / sqrt(2 + T^2).
TEST(PairedRow, TestsEachRoundsRatio) {
    struct paired_case {
        const char *what;
        figures base, next;
        verdict paired, independent;
        double ratio, low, high, p;  // paired, to six decimals and five digits
    };
    const paired_case cases[] = {
        // The machine drifts 16 % over the session and both sides with it:
        // every round reads 12 % slower (to 0.2 %), which the unpaired test,
        // seeing 10 to 11.6 on each side, cannot tell from the drift.
        {"drift on both sides",
         {10.0, 10.4, 10.8, 11.2, 11.6},
         {11.2, 11.648 * 1.002, 12.096 * 0.999, 12.544 * 1.001, 12.992 * 0.998},
         verdict::slower,
         verdict::unsure,
         1.12,
         1.111745,
         1.128316,
         4.3254e-05},
        // One build against itself, round 4's new run in a +48 % slow mode:
        // its ratio is trimmed, the rest lie within 0.3 %.
        {"one round off",
         quiet,
         {10.03, 9.99, 10.00, 14.80, 9.97},
         verdict::same,
         verdict::same,
         1.000998,
         0.982010,
         1.020354,
         6.5659e-01},
        // Round 3 slow on both sides (a loaded minute) and 12 % slower:
        // its ratio, 1.1192, is like the others'.
        {"a slow minute",
         {10.00, 10.02, 13.0, 10.01, 9.99},
         {11.21, 11.22, 14.55, 11.20, 11.19},
         verdict::slower,
         verdict::slower,
         1.119704,
         1.116407,
         1.123010,
         6.9047e-06},
    };
    for (const paired_case &c : cases) {
        SCOPED_TRACE(c.what);
        dravik::ratio_verdict v = dravik::judge_repetitions(c.base, c.next, alpha, threshold,
                                                            dravik::repetition_pairing::by_round);
        EXPECT_EQ(name_of(v.outcome), name_of(c.paired));
        ASSERT_TRUE(v.interval.has_value());
        EXPECT_NEAR(v.interval->nu, 2, 1e-12);
        EXPECT_NEAR(v.interval->t, 9.924843, 1e-6);
        EXPECT_NEAR(v.interval->ratio, c.ratio, 1e-6);
        EXPECT_NEAR(*v.ratio, c.ratio, 1e-6);
        EXPECT_NEAR(v.interval->low, c.low, 1e-6);
        EXPECT_NEAR(v.interval->high, c.high, 1e-6);
        EXPECT_NEAR(v.interval->p_value, c.p, c.p * 1e-4);
        EXPECT_EQ(name_of(dravik::judge_repetitions(c.base, c.next, alpha, threshold).outcome),
                  name_of(c.independent));
        // Only the pairs count: rounds swapped on both sides change nothing.
        figures b = c.base, n = c.next;
        std::swap(b[0], b[4]);
        std::swap(n[0], n[4]);
        std::optional<dravik::ratio_interval> swapped = dravik::paired_ratio_interval(b, n, alpha);
        ASSERT_TRUE(swapped.has_value());
        EXPECT_NEAR(swapped->low, v.interval->low, 1e-12);
        EXPECT_NEAR(swapped->high, v.interval->high, 1e-12);
    }
}

TEST(PairedRow, RoundsThatCannotPair) {
    // The same figures every round: the floor of half a printed digit on
    // each side keeps the interval finite, and it lies within 5 %.
    std::optional<dravik::ratio_interval> same = dravik::paired_ratio_interval(quiet, quiet, alpha);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(name_of(dravik::verdict_of_test(*same, threshold, alpha)), "same");
    EXPECT_GT(same->high, same->low);
    // Sides of different sizes, fewer than three rounds, a figure at zero.
    EXPECT_FALSE(dravik::paired_ratio_interval(quiet, {10, 10, 10, 10}, alpha));
    EXPECT_FALSE(dravik::paired_ratio_interval({10, 10}, {11, 11}, alpha));
    EXPECT_FALSE(dravik::paired_ratio_interval({10, 0, 10}, {11, 11, 11}, alpha));
    dravik::ratio_verdict v = dravik::judge_repetitions(quiet, {10, 10, 10, 10}, alpha, threshold,
                                                        dravik::repetition_pairing::by_round);
    EXPECT_EQ(name_of(v.outcome), "unsure");
    EXPECT_EQ(v.reason, verdict_reason::unusable_figures);
    v = dravik::judge_repetitions({10, 10}, {11, 11}, alpha, threshold,
                                  dravik::repetition_pairing::by_round);
    EXPECT_EQ(v.reason, verdict_reason::too_few_repetitions);
}

// Significance and size apart: slower when p <= alpha / rows and the
// estimate >= 1 + t, faster alike below 1 / (1 + t), same when the printed
// interval lies within [1 / (1 + t), 1 + t], else unsure.  alpha is 0.01.
TEST(VerdictRule, SignificanceAndSizeApart) {
    const double up = 1.05, down = 1 / 1.05;
    struct rule_case {
        const char *what;
        double low, ratio, high, p;
        std::size_t rows;
        double threshold;
        verdict expected;
        bool tagged;  // beyond the threshold, but p above alpha / rows
    };
    const rule_case cases[] = {
        {"clearly slower", 1.06, 1.08, 1.10, 1e-4, 1, threshold, verdict::slower, false},
        // The old rule asked for the whole interval above 1.05: a change of
        // the threshold itself was then found almost never.
        {"at the threshold", 1.02, up, 1.08, 0.002, 1, threshold, verdict::slower, false},
        {"below the threshold", 1.01, 1.04, 1.07, 0.002, 1, threshold, verdict::unsure, false},
        {"significant, small", 1.001, 1.02, 1.04, 1e-6, 1, threshold, verdict::same, false},
        {"not significant", 0.99, 1.08, 1.18, 0.05, 1, threshold, verdict::unsure, false},
        {"clearly faster", 0.90, 0.92, 0.94, 1e-4, 1, threshold, verdict::faster, false},
        {"faster at the threshold", 0.92, down, 0.98, 0.003, 1, threshold, verdict::faster, false},
        {"same", 0.99, 1.0, 1.01, 0.9, 1, threshold, verdict::same, false},
        {"same to the bounds", down, 1.0, up, 0.9, 1, threshold, verdict::same, false},
        {"wide", 0.90, 1.0, 1.10, 0.9, 1, threshold, verdict::unsure, false},
        // Over 24 rows each is judged at 0.01 / 24 = 0.000417.
        {"p 0.003 over 24 rows", 1.02, 1.08, 1.14, 0.003, 24, threshold, verdict::unsure, true},
        {"p 0.0004 over 24 rows", 1.03, 1.08, 1.13, 0.0004, 24, threshold, verdict::slower, false},
        {"faster, p 0.003 over 24", 0.86, 0.9, 0.95, 0.003, 24, threshold, verdict::unsure, true},
        // The threshold is a factor: 1 / 1.2 = 0.8333, not 0.8.
        {"0.82 at 20 %", 0.80, 0.82, 0.84, 1e-4, 1, 20, verdict::faster, false},
        {"0.84 at 20 %", 0.82, 0.84, 0.86, 1e-4, 1, 20, verdict::unsure, false},
        {"no threshold", 1.0001, 1.0005, 1.001, 1e-3, 1, 0, verdict::slower, false},
        {"inverted", 1.1, 1.05, 1.0, 1e-4, 1, threshold, verdict::unsure, false},
        {"NaN bound", NAN, 1.0, 1.0, 0.5, 1, threshold, verdict::unsure, false},
        {"infinite bound", 1.0, 1.2, INFINITY, 1e-4, 1, threshold, verdict::unsure, false},
    };
    for (const rule_case &c : cases) {
        SCOPED_TRACE(c.what);
        dravik::ratio_interval i;
        i.low = c.low;
        i.ratio = c.ratio;
        i.high = c.high;
        i.p_value = c.p;
        const double row_alpha = alpha / double(c.rows);
        EXPECT_EQ(name_of(dravik::verdict_of_test(i, c.threshold, row_alpha)), name_of(c.expected));
        EXPECT_EQ(dravik::beyond_threshold_but_not_significant(i, c.threshold, row_alpha),
                  c.tagged);
    }
}

TEST(GeometricMeanRow, IntervalOverTheRows) {
    struct geo_case {
        figures ratios;
        verdict expected;
        double ratio, low, high, p;  // hand-worked, t(0.995, 2) = 9.92484
    };
    const geo_case cases[] = {
        {{1.10, 1.105, 1.11}, verdict::slower, 1.104992, 1.076710, 1.134018, 6.8400e-04},
        {{1.0, 1.001, 0.999}, verdict::same, 1.000000, 0.994286, 1.005746, 9.9959e-01},
        {{1.10, 1.12, 1.08}, verdict::unsure, 1.099879, 0.991044, 1.220666, 1.1944e-02},
        // Four rows, t(0.995, 3) = 5.84091.
        {{1.2, 1.0, 0.85, 1.3}, verdict::unsure, 1.073089, 0.615653, 1.870405, 5.1212e-01},
        // Unusable ratios skipped, as geometric_mean does.
        {{1.10, NAN, 1.105, 0, 1.11}, verdict::slower, 1.104992, 1.076710, 1.134018, 6.8400e-04},
        // Rows that all moved alike: the interval is the factor itself.
        {{1.1, 1.1, 1.1}, verdict::slower, 1.1, 1.1, 1.1, 0},
        {{1, 1, 1}, verdict::same, 1, 1, 1, 1},
    };
    for (const geo_case &c : cases) {
        dravik::ratio_verdict v = dravik::judge_geometric_mean(c.ratios, alpha, threshold);
        EXPECT_EQ(name_of(v.outcome), name_of(c.expected)) << c.ratios.size() << " rows";
        ASSERT_TRUE(v.interval.has_value());
        EXPECT_NEAR(*v.ratio, c.ratio, 1e-6);
        EXPECT_NEAR(v.interval->low, c.low, 1e-6);
        EXPECT_NEAR(v.interval->high, c.high, 1e-6);
        EXPECT_NEAR(v.interval->p_value, c.p, c.p * 1e-4);
        EXPECT_NEAR(*v.ratio, *dravik::geometric_mean(c.ratios), 1e-12);
    }
}

TEST(GeometricMeanRow, FewerThanThreeRowsHaveNoInterval) {
    const figures cases[] = {{1.10, 1.12}, {1.3}, {1.10, 0, 1.12}, {}};
    for (const figures &r : cases) {
        dravik::ratio_verdict v = dravik::judge_geometric_mean(r, alpha, threshold);
        EXPECT_EQ(name_of(v.outcome), "unsure");
        EXPECT_EQ(v.reason, verdict_reason::too_few_rows);
        EXPECT_FALSE(v.interval.has_value());
        EXPECT_EQ(v.ratio.has_value(), dravik::geometric_mean(r).has_value());
        if (v.ratio) {
            EXPECT_NEAR(*v.ratio, *dravik::geometric_mean(r), 1e-12);
        }
    }
    EXPECT_NEAR(*dravik::judge_geometric_mean({1.10, 1.12}, alpha, threshold).ratio,
                std::sqrt(1.10 * 1.12), 1e-12);
    EXPECT_EQ(dravik::judge_geometric_mean({1, 1, 1}, 1, threshold).reason,
              verdict_reason::bad_parameters);
}

TEST(Spread, MedianAbsoluteDeviationOverTheMedian) {
    struct spread_case {
        figures values;
        std::optional<double> pct;
    };
    const spread_case cases[] = {
        // Median 10, deviations 0, .1, .1, .05, .05: MAD 0.05.
        {{10, 10.1, 9.9, 10.05, 9.95}, 0.5},
        // A slow repetition added: median 10.025, deviations sorted .025,
        // .025, .075, .075, .125, 4.975: MAD 0.075 (the range would be 51 %).
        {{10, 10.1, 9.9, 10.05, 9.95, 15}, 0.075 / 10.025 * 100},
        // Two: MAD is half the gap.
        {{9, 11}, 10},
        {{4, 4, 4}, 0},
        {{7}, std::nullopt},
        {{}, std::nullopt},
        {{10, NAN, 10}, std::nullopt},
        {{0, 0, 1}, std::nullopt},
    };
    for (const spread_case &c : cases) {
        std::optional<double> s = dravik::spread_pct(c.values);
        ASSERT_EQ(s.has_value(), c.pct.has_value()) << c.values.size() << " figures";
        if (s) {
            EXPECT_NEAR(*s, *c.pct, 1e-9);
        }
    }
}

}  // namespace

// Two neighbours of the sorted figures more than 1.5 times apart are two
// modes; each is given by the median of its figures.
TEST(Modes, NeighboursMoreThanOneAndAHalfApart) {
    const struct {
        figures f;
        bool modes;
        double low, high;
    } cases[] = {
        {{3.78, 71.06, 4.06}, true, 3.92, 71.06},  // a ring on a virtual machine
        {{10.0, 10.2, 9.9, 10.1, 9.8}, false, 0, 0},
        {{10, 15}, false, 0, 0},  // exactly 1.5 apart is one mode
        {{10, 15.01}, true, 10, 15.01},
        {{1, 2, 3}, true, 1, 2.5},                    // the widest gap splits
        {{40, 41, 80, 82, 84, 120}, true, 40.5, 83},  // 80/41 is wider than 120/84
        {{5}, false, 0, 0},
        {{5, 0, 10}, false, 0, 0},
        {{5, NAN}, false, 0, 0},
    };
    for (const auto &c : cases) {
        std::optional<dravik::two_modes> m = dravik::modes_of(c.f);
        ASSERT_EQ(m.has_value(), c.modes) << ::testing::PrintToString(c.f);
        if (!m) continue;
        EXPECT_DOUBLE_EQ(m->low, c.low);
        EXPECT_DOUBLE_EQ(m->high, c.high);
    }
}
