// SPDX-License-Identifier: Apache-2.0
// Rounds added only where they decide.  `dravik ab` runs its first rounds,
// judges every row, and gives the rows still unsure more rounds, in blocks,
// judging them again after each block: a sequential comparison.  Testing
// again at the same alpha after every look would multiply the chance of a
// false verdict by the looks taken, so the looks are fixed in advance and
// alpha is divided over them (Bonferroni), for "same" as for "slower".
#ifndef DRAVIK_SUITE_LOOKS_H
#define DRAVIK_SUITE_LOOKS_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "compare_stats.h"
#include "trimmed_test.h"

namespace dravik {

// The rounds of a session: `first` for every row, then blocks of `block`
// for the rows still unsure, up to `most`.
struct round_plan {
    int first = 10;
    int block = 5;
    int most = 30;
};

// The rounds after which rows are judged: first, first + block, ..., and
// most (which ends the last block however short); only first when most is
// not above it or block is not positive.
std::vector<int> looks_of(const round_plan &plan);

// The alpha of each look: alpha over the number of looks.
double alpha_per_look(double alpha, std::size_t looks);

// What more rounds can do for a row.
enum class more_rounds {
    cannot_decide,  // its spread leaves it unsure even at the last look
    could_decide,   // at the last look its interval could settle it
};

// The 20 % winsorized standard deviation of a normal over its sigma:
// sqrt(0.6 - 2 z phi(z) + 0.4 z^2) at z = 0.8416, its 80th percentile.
constexpr double winsorized_sd_of_normal = 0.6420;

struct robust_rounds {
    double centre = std::nan("");  // the median of the rounds' log ratios
    double sd = std::nan("");      // 1.4826 x their median absolute deviation
};

// For an unsure row with its interval after k rounds (paired, at the look's
// alpha; p judged at row_alpha): projected to `most` rounds, where the
// standard error shrinks by sqrt(k / most) and t has the degrees of freedom
// of `most` rounds, could the interval lie within [1/(1+t), 1+t] ("same"),
// or p reach row_alpha with the estimate at least half way to the
// threshold ("slower" or "faster")?  interval_alpha is the alpha the
// printed interval is drawn at.  A few rounds in a slow mode pull the
// trimmed mean and inflate the winsorized spread at k rounds more than
// trimming will at `most`, so the rounds' robust centre and spread (when
// known) are projected too, and either projection may let the row go on.
// Whatever rows go on, alpha divided over the fixed looks bounds each
// row's chance of a false verdict.
more_rounds more_rounds_for(const ratio_interval &i, int k, int most, double threshold_pct,
                            double interval_alpha, double row_alpha,
                            const robust_rounds &robust = {});

// The robust centre and spread of the rounds' log ratios log(next[i] /
// base[i]), which rounds in a slow mode barely move; NaN for fewer than
// three rounds, sides of different sizes or a figure not positive and
// finite.
robust_rounds robust_rounds_of(const std::vector<double> &base, const std::vector<double> &next);

}  // namespace dravik

#endif
