// SPDX-License-Identifier: Apache-2.0
// The verdict of a row and of the geometric-mean row, with the threshold t
// as a factor, significance and size apart: slower when the two-sided
// p-value is at most the row's alpha and the point estimate of the ratio
// new/base is at least 1 + t; faster when p is at most it and the estimate
// at most 1 / (1 + t); same when the whole printed 1 - alpha interval lies
// within [1 / (1 + t), 1 + t]; otherwise unsure.  A comparison of m rows
// judges each at alpha / m (Bonferroni), so that its chance of one false
// "slower" stays within alpha; the geometric-mean row is judged alone at
// alpha.  Requiring the whole interval beyond 1 + t instead (as dravik once
// did) is a minimum-effect test: a change of exactly t is then found almost
// never, whatever the number of repetitions.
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

// The rule above on an interval of a ratio, with threshold_pct in percent
// (5 means t = 0.05), a row judged at row_alpha.  Bounds on the threshold
// are not beyond it.
verdict verdict_of_test(const ratio_interval &i, double threshold_pct, double row_alpha);

// Whether the interval's own evidence points past the threshold (it excludes
// 1 and the estimate is beyond 1 + t or 1 / (1 + t)) although p is above
// row_alpha: such a row is unsure only for the number of rows compared.
bool beyond_threshold_but_not_significant(const ratio_interval &i, double threshold_pct,
                                          double row_alpha);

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

// A row: Yuen's test of the figures (usecs/call of each repetition), its
// interval at confidence 1 - alpha, judged as one row of `rows` (at
// alpha / rows), paired when told so (base[i] and next[i] then are
// one round; sides of different sizes give unusable_figures).  The point
// estimate without an interval is the ratio of the exp trimmed means, given
// for any number of usable figures.
ratio_verdict judge_repetitions(const std::vector<double> &base, const std::vector<double> &next,
                                double alpha, double threshold_pct,
                                repetition_pairing pairing = repetition_pairing::independent,
                                std::size_t rows = 1);

// The geometric-mean row over the rows' ratios: the one-sample t interval
// of the mean log ratio, exp(m +- t(1 - alpha/2, n - 1) s / sqrt(n)), from
// least_rows_for_interval rows; the point estimate is their geometric mean.
// Ratios not positive and finite are skipped, as geometric_mean does.
ratio_verdict judge_geometric_mean(const std::vector<double> &row_ratios, double alpha,
                                   double threshold_pct);

}  // namespace dravik

#endif
