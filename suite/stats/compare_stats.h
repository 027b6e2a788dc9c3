// SPDX-License-Identifier: Apache-2.0
// The basic statistics of `dravik compare`: the verdicts a row can have,
// Welch's interval for the difference of two means (what the trimmed test
// of trimmed_test.h becomes when it trims nothing), and the geometric mean.
// Pure functions of a few numbers, so that every figure a comparison prints
// can be checked by hand.
#ifndef DRAVIK_SUITE_COMPARE_STATS_H
#define DRAVIK_SUITE_COMPARE_STATS_H

#include <optional>
#include <vector>

namespace dravik {

// One side of a comparison: a mean, the standard deviation of the values it
// is the mean of, and their number.  Null (nullopt) means not available.
struct side_estimate {
    std::optional<double> mean;
    std::optional<double> sd;
    double n = 0;
};

// Half the last digit the programs print: a standard deviation printed as 0
// is only known to be below this, and a zero would make the interval empty.
constexpr double smallest_sd = 0.000005;

// d = m_new - m_base and its interval d +- t * se, in usecs/call.
struct difference_interval {
    double d = 0;
    double se = 0;
    double nu = 0;  // Welch-Satterthwaite degrees of freedom
    double t = 0;   // t(1 - alpha/2, nu)
    double low = 0;
    double high = 0;
};

enum class verdict { same, slower, faster, unsure, failed };

const char *verdict_name(verdict v);

// Welch's interval at confidence 1 - alpha; nullopt when a value is null or
// not finite, or a side has n < 2.
std::optional<difference_interval> welch_interval(const side_estimate &base,
                                                  const side_estimate &next, double alpha);

// The mean and sample standard deviation (n - 1) of values; sd is null for
// fewer than two values, both are null for none.
side_estimate estimate_of(const std::vector<double> &values);

// The geometric mean of the positive finite ratios; nullopt when none is.
std::optional<double> geometric_mean(const std::vector<double> &ratios);

}  // namespace dravik

#endif
