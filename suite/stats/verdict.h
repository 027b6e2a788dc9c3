// SPDX-License-Identifier: Apache-2.0
// The verdict of a row and of the geometric-mean row, drawn from an interval
// of the ratio new/base with the threshold t as a factor: slower only when
// the whole interval lies above 1 + t, faster only when it lies wholly below
// 1 / (1 + t), same only when it lies wholly within [1 / (1 + t), 1 + t],
// otherwise unsure.  So a gate on these verdicts says "found slower", never
// "proved the same".
#ifndef DRAVIK_SUITE_VERDICT_H
#define DRAVIK_SUITE_VERDICT_H

#include <cstddef>
#include <optional>
#include <vector>

#include "compare_stats.h"
#include "trimmed_test.h"

namespace dravik {

// Below this many repetitions on a side a row gets no verdict: at two, one
// slow repetition is half the evidence.
constexpr std::size_t least_repetitions_for_verdict = 3;

// Below this many rows the geometric mean gets no interval.
constexpr std::size_t least_rows_for_interval = 3;

// Why a verdict is unsure without an interval.
enum class verdict_reason {
    none,                 // the interval decided (or it was not wholly on one side)
    too_few_repetitions,  // a side has fewer than least_repetitions_for_verdict
    too_few_rows,         // the geometric mean of fewer than least_rows_for_interval
    unusable_figures,     // a figure not positive and finite, or no interval formed
    bad_parameters,       // alpha not in (0, 1) or a threshold not finite and >= 0
};

// "" for none, else e.g. "too few repetitions".
const char *verdict_reason_text(verdict_reason r);

// The rule above on an interval [low, high] of a ratio, with threshold_pct
// in percent (5 means t = 0.05).  Bounds on the threshold are not beyond it.
verdict verdict_of_ratio(double low, double high, double threshold_pct);

struct ratio_verdict {
    verdict outcome = verdict::unsure;
    verdict_reason reason = verdict_reason::none;
    std::optional<double> ratio;             // the point estimate, given whenever it can be
    std::optional<ratio_interval> interval;  // none with a reason
};

// How a row's repetitions stand to each other: two sessions are
// independent; the two files of one `dravik ab` session ran repetition i of
// both sides back to back, so they pair by round.
enum class repetition_pairing { independent, by_round };

// A row: Yuen's test of the figures (usecs/call of each repetition) at
// confidence 1 - alpha, paired when told so (base[i] and next[i] then are
// one round; sides of different sizes give unusable_figures).  The point
// estimate without an interval is the ratio of the exp trimmed means, given
// for any number of usable figures.
ratio_verdict judge_repetitions(const std::vector<double> &base, const std::vector<double> &next,
                                double alpha, double threshold_pct,
                                repetition_pairing pairing = repetition_pairing::independent);

// The geometric-mean row over the rows' ratios: the one-sample t interval
// of the mean log ratio, exp(m +- t(1 - alpha/2, n - 1) s / sqrt(n)), from
// least_rows_for_interval rows; the point estimate is their geometric mean.
// Ratios not positive and finite are skipped, as geometric_mean does.
ratio_verdict judge_geometric_mean(const std::vector<double> &row_ratios, double alpha,
                                   double threshold_pct);

}  // namespace dravik

#endif
