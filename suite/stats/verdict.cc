// SPDX-License-Identifier: Apache-2.0
#include "verdict.h"

#include <boost/math/distributions/students_t.hpp>
#include <cmath>

namespace dravik {

namespace {

// A NaN alpha fails the comparisons and is refused too; a threshold of zero is accepted.
bool good_parameters(double alpha, double threshold_pct) {
    return alpha > 0 && alpha < 1 && std::isfinite(threshold_pct) && threshold_pct >= 0;
}

// Both judges end here once they have an interval. Their earlier returns keep the default outcome,
// unsure, and set a reason, whereas here the reason stays none.
ratio_verdict decided(ratio_interval i, double threshold_pct, double row_alpha) {
    ratio_verdict v;
    v.outcome = verdict_of_test(i, threshold_pct, row_alpha);
    v.ratio = i.ratio;
    v.interval = i;
    return v;
}

}  // namespace

const char *verdict_reason_text(verdict_reason r) {
    switch (r) {
        case verdict_reason::none:
            return "";
        case verdict_reason::too_few_repetitions:
            return "too few repetitions";
        case verdict_reason::too_few_rows:
            return "too few rows";
        case verdict_reason::unusable_figures:
            return "unusable figures";
        case verdict_reason::bad_parameters:
            return "bad parameters";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

verdict verdict_of_test(const ratio_interval &i, double threshold_pct, double row_alpha) {
    // Compared in the ratio's own terms, as it is printed, so that an
    // estimate or bound printed at the threshold is not pushed over it by a
    // logarithm.
    const double up = 1 + threshold_pct / 100, down = 1 / up;
    // Written as a negation so that a NaN bound, for which every comparison is false, also ends as
    // unsure.
    if (!(i.low <= i.high) || !std::isfinite(i.low) || !std::isfinite(i.high) ||
        !std::isfinite(i.ratio))
        return verdict::unsure;
    const bool significant = i.p_value <= row_alpha;
    // Slower and faster are tried before same. At a threshold of 5 % up is 1.05 and down 0.952: a
    // significant ratio of 1.06 is slower even when its low bound is 1.02.
    if (significant && i.ratio >= up) return verdict::slower;
    if (significant && i.ratio <= down) return verdict::faster;
    // Significance plays no part here: a ratio of 1.03 with interval 1.01 to 1.045 is same even at
    // a tiny p-value, and with a high bound of 1.06 it is unsure.
    if (i.low >= down && i.high <= up) return verdict::same;
    return verdict::unsure;
}

bool beyond_threshold_but_not_significant(const ratio_interval &i, double threshold_pct,
                                          double row_alpha) {
    const double up = 1 + threshold_pct / 100, down = 1 / up;
    // The negation makes a NaN p-value return false. With alpha 0.05 over 10 rows, row_alpha is
    // 0.005: p = 0.03, ratio 1.08 and interval 1.01 to 1.15 give true.
    if (!(i.p_value > row_alpha)) return false;
    return (i.low > 1 && i.ratio >= up) || (i.high < 1 && i.ratio <= down);
}

ratio_verdict judge_repetitions(const std::vector<double> &base, const std::vector<double> &next,
                                double alpha, double threshold_pct, repetition_pairing pairing,
                                std::size_t rows) {
    ratio_verdict v;
    std::optional<double> mb = trimmed_log_mean(base), mn = trimmed_log_mean(next);
    // Set before any check can return, so that an unsure verdict still carries its point estimate.
    if (mb && mn) v.ratio = std::exp(*mn - *mb);
    if (!good_parameters(alpha, threshold_pct)) {
        v.reason = verdict_reason::bad_parameters;
        return v;
    }
    // An empty side has no trimmed mean either, but it is let through here so that it is reported
    // as too few repetitions instead.
    if (!base.empty() && !next.empty() && (!mb || !mn)) {
        v.reason = verdict_reason::unusable_figures;
        return v;
    }
    if (base.size() < least_repetitions_for_verdict ||
        next.size() < least_repetitions_for_verdict) {
        v.reason = verdict_reason::too_few_repetitions;
        return v;
    }
    std::optional<ratio_interval> i = pairing == repetition_pairing::by_round
                                          ? paired_ratio_interval(base, next, alpha)
                                          : yuen_ratio_interval(base, next, alpha);
    // Pairing by round also lands here when the sides differ in size, because each side alone
    // passed the checks above.
    if (!i) {
        v.reason = verdict_reason::unusable_figures;
        return v;
    }
    // Only the p-value's limit is divided over the rows; the interval was drawn at the full alpha.
    // Zero rows count as one, which avoids dividing by zero.
    return decided(*i, threshold_pct, alpha / double(rows < 1 ? 1 : rows));
}

ratio_verdict judge_geometric_mean(const std::vector<double> &row_ratios, double alpha,
                                   double threshold_pct) {
    ratio_verdict v;
    std::vector<double> logs;
    for (double r : row_ratios)
        if (std::isfinite(r) && r > 0) logs.push_back(std::log(r));
    if (logs.empty()) {
        v.reason = verdict_reason::too_few_rows;
        return v;
    }
    // Counts only the ratios kept, so skipped rows lower the degrees of freedom as well.
    const double n = double(logs.size());
    double mean = 0;
    for (double l : logs) mean += l;
    mean /= n;
    // Averaging logs makes opposite changes cancel: ratios of 2 and 0.5 give 1.
    v.ratio = std::exp(mean);
    if (!good_parameters(alpha, threshold_pct)) {
        v.reason = verdict_reason::bad_parameters;
        return v;
    }
    if (logs.size() < least_rows_for_interval) {
        v.reason = verdict_reason::too_few_rows;
        return v;
    }
    double squares = 0;
    for (double l : logs) squares += (l - mean) * (l - mean);
    ratio_interval i;
    i.log_difference = mean;
    // The sample variance over n: logs 0.01, 0.03, 0.05 have squares summing to 0.0008, so se is
    // sqrt(0.0008 / 2 / 3) = 0.0115. At least three rows are left by now, so n - 1 is not zero.
    i.se = std::sqrt(squares / (n - 1) / n);
    i.nu = n - 1;
    boost::math::students_t dist(i.nu);
    i.t = boost::math::quantile(dist, 1 - alpha / 2);
    // Rows that all moved by the same factor leave no spread: the interval
    // is that factor, and its p-value 0 unless the factor is 1.
    if (i.se > 0)
        i.p_value = 2 * boost::math::cdf(boost::math::complement(dist, std::fabs(mean) / i.se));
    else
        i.p_value = mean == 0 ? 1 : 0;
    i.ratio = *v.ratio;
    i.low = std::exp(mean - i.t * i.se);
    i.high = std::exp(mean + i.t * i.se);
    // Judged at the undivided alpha, the same one its interval is drawn at.
    return decided(i, threshold_pct, alpha);
}

}  // namespace dravik
