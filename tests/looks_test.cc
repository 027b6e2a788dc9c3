// SPDX-License-Identifier: Apache-2.0
// The looks of a session and the rule for more rounds, by hand.
#include "looks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(Looks, FixedInAdvance) {
    const struct {
        dravik::round_plan plan;
        std::vector<int> looks;
    } cases[] = {
        {{10, 5, 30}, {10, 15, 20, 25, 30}},
        {{10, 5, 27}, {10, 15, 20, 25, 27}},  // the last block ends at most
        {{10, 5, 10}, {10}},                  // no more rounds
        {{10, 5, 8}, {10}},
        {{5, 0, 30}, {5}},
        {{3, 10, 12}, {3, 12}},
    };
    for (const auto &c : cases) EXPECT_EQ(dravik::looks_of(c.plan), c.looks) << c.plan.most;
    EXPECT_DOUBLE_EQ(dravik::alpha_per_look(0.01, 5), 0.002);
    EXPECT_DOUBLE_EQ(dravik::alpha_per_look(0.01, 0), 0.01);
}

// Rounds of log ratio 0 +- 0.01, 0.1 +- 0.01 and so on; their median and
// 1.4826 x their MAD.
TEST(Looks, RobustRounds) {
    dravik::robust_rounds r = dravik::robust_rounds_of(
        {10, 10, 10, 10, 10}, {10 * std::exp(0.10), 10 * std::exp(0.12), 10 * std::exp(0.08),
                               10 * std::exp(0.11), 10 * std::exp(-0.30)});
    EXPECT_NEAR(r.centre, 0.10, 1e-12);
    // |d - 0.10|: 0, 0.02, 0.02, 0.01, 0.40; their median is 0.02.
    EXPECT_NEAR(r.sd, 1.4826 * 0.02, 1e-12);
    EXPECT_TRUE(std::isnan(dravik::robust_rounds_of({10, 10}, {11, 11}).sd));
    EXPECT_TRUE(std::isnan(dravik::robust_rounds_of({10, 10, 10}, {11, 0, 11}).centre));
    EXPECT_TRUE(std::isnan(dravik::robust_rounds_of({10, 10, 10}, {11, 11}).centre));
}

// At 30 rounds g = 6 and nu = 17: t(0.999, 17) = 3.6458 for the interval at
// alpha 0.002, t(1 - 0.002 / 48, 17) = 5.1313 for a p over 24 rows.  With
// threshold 5 % the edge is log 1.05 = 0.048790.
TEST(Looks, MoreRoundsWhereTheyCanDecide) {
    const double interval_alpha = 0.002, row_alpha = 0.002 / 24;
    auto interval = [](double ratio, double se) {
        dravik::ratio_interval i;
        i.ratio = ratio;
        i.se = se;
        return i;
    };
    const struct {
        const char *what;
        dravik::ratio_interval i;
        int k;
        dravik::robust_rounds robust;
        dravik::more_rounds expected;
    } cases[] = {
        // se 0.02 at 10 rounds: 0.011547 at 30; 0.01 + 3.6458 x 0.011547 =
        // 0.0521 > 0.0488, and 0.01 is not half way to the edge.
        {"near 1, too wide",
         interval(std::exp(0.01), 0.02),
         10,
         {},
         dravik::more_rounds::cannot_decide},
        // se 0.015: 0.008660 at 30; 0.01 + 0.0316 = 0.0416 <= 0.0488: same.
        {"near 1, could be same",
         interval(std::exp(0.01), 0.015),
         10,
         {},
         dravik::more_rounds::could_decide},
        // 0.1 >= 5.1313 x 0.011547 = 0.0593: slower.
        {"+10 %", interval(std::exp(0.10), 0.02), 10, {}, dravik::more_rounds::could_decide},
        // se 0.05: 0.02887 at 30, 5.1313 x 0.02887 = 0.1481 > 0.1.
        {"+10 %, wide", interval(std::exp(0.10), 0.05), 10, {}, dravik::more_rounds::cannot_decide},
        // The same, with rounds whose robust spread (sigma) is 0.02: their
        // winsorized deviation 0.642 x 0.02, its error 0.01284 / (0.6 x
        // sqrt 30) = 0.003907, and 0.1 >= 5.1313 x 0.003907 = 0.0200.
        // +5 %, robust sigma 0.04: 0.642 x 0.04 / (0.6 sqrt 30) = 0.007814,
        // and 0.05 >= 5.1313 x 0.007814 = 0.0401 (taken as a winsorized
        // deviation itself, sigma would give 0.0625 and no more rounds).
        {"+5 %, robust spread of normal rounds",
         interval(std::exp(0.05), 0.05),
         10,
         {0.05, 0.04},
         dravik::more_rounds::could_decide},
        {"+10 %, wide from a slow mode",
         interval(std::exp(0.10), 0.05),
         10,
         {0.10, 0.02},
         dravik::more_rounds::could_decide},
        // Narrow and near 1: the interval can lie within the edges.
        {"+1.2 %, narrow",
         interval(std::exp(0.012), 0.0001),
         10,
         {0.012, 0.0001},
         dravik::more_rounds::could_decide},  // within: same
        // +2 %: not half way to the edge, and too wide to be same.
        {"+2 %, wide", interval(std::exp(0.02), 0.02), 10, {}, dravik::more_rounds::cannot_decide},
        {"at the last look",
         interval(std::exp(0.10), 0.001),
         30,
         {},
         dravik::more_rounds::cannot_decide},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dravik::more_rounds_for(c.i, c.k, 30, 5, interval_alpha, row_alpha, c.robust),
                  c.expected)
            << c.what;
}

}  // namespace
