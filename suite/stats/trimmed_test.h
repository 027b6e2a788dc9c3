// SPDX-License-Identifier: Apache-2.0
// Yuen's test on the logarithms of each repetition's figure: 20 % trimmed
// means, winsorized variances and Welch-type degrees of freedom.  Working on
// logs makes the interval one of the ratio new/base, bounded below by 0 and
// multiplicative, and trimming keeps one repetition that landed in a slow
// mode from deciding a row of five.
#ifndef DRAVIK_SUITE_TRIMMED_TEST_H
#define DRAVIK_SUITE_TRIMMED_TEST_H

#include <cstddef>
#include <optional>
#include <vector>

namespace dravik {

// The share of each end that is trimmed: g = floor(0.2 n) values, so
// nothing below n = 5 (where the test is Welch's), one at n = 5 to 9.
constexpr double trim_share = 0.2;

// g for n values.
std::size_t trimmed_count(std::size_t n);

// One side on the log scale.
struct trimmed_side {
    std::size_t n = 0;
    std::size_t g = 0;          // values trimmed (and winsorized) at each end
    double trimmed_mean = 0;    // of the logs, over the middle n - 2g
    double winsorized_var = 0;  // of the logs, divided by n - 1
    double d = 0;               // (n - 1) s_w^2 / (h (h - 1)), h = n - 2g
};

// The side of positive finite figures; nullopt for fewer than two figures
// or any that is not positive and finite.  The winsorized standard
// deviation is at least half the last printed digit of a figure relative to
// the figure, so that repetitions printing the same value still give a
// finite test.
std::optional<trimmed_side> trimmed_side_of(const std::vector<double> &figures);

// The trimmed mean of the logs of positive finite figures (one is enough);
// nullopt for none or an unusable figure.
std::optional<double> trimmed_log_mean(const std::vector<double> &figures);

// An interval of a ratio new/base at confidence 1 - alpha, drawn on the log
// scale: [exp(D - t se), exp(D + t se)] around exp(D).
struct ratio_interval {
    // exp(D): the ratio of the exp trimmed means, or paired the exp trimmed
    // mean of the rounds' ratios.
    double ratio = 1;
    double low = 1;
    double high = 1;
    double p_value = 1;         // two-sided, of D = 0
    double log_difference = 0;  // D
    double se = 0;
    double nu = 0;  // degrees of freedom
    double t = 0;   // t(1 - alpha/2, nu)
};

// The interval as percentages of the ratio, for printing: (r - 1) * 100.
struct ratio_percentages {
    double estimate = 0;
    double low = 0;
    double high = 0;
};
ratio_percentages percentages_of(const ratio_interval &i);

// Yuen's interval of next/base; nullopt when a side is unusable (see
// trimmed_side_of) or alpha is not in (0, 1).
std::optional<ratio_interval> yuen_ratio_interval(const std::vector<double> &base,
                                                  const std::vector<double> &next, double alpha);

// The same test for figures paired by round (base[i] and next[i] ran back
// to back, as `dravik ab` runs them): the trimmed mean of the rounds' log
// ratios log(next[i] / base[i]), the standard error s_w / ((1 - 2 x 0.2)
// sqrt(K)) from their winsorized standard deviation, h - 1 degrees of
// freedom (Tukey and McLaughlin's one-sample trimmed test, in Wilcox's form).  A slow minute
// that falls on both sides of a round cancels in its ratio; one round whose
// ratio is off (one side landed in a slow mode) is trimmed.  nullopt for
// sides of different sizes, fewer than three rounds, an unusable figure or
// alpha not in (0, 1).
std::optional<ratio_interval> paired_ratio_interval(const std::vector<double> &base,
                                                    const std::vector<double> &next, double alpha);

}  // namespace dravik

#endif
