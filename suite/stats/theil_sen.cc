// SPDX-License-Identifier: Apache-2.0
#include "theil_sen.h"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <map>

#include "percentiles.h"

namespace dravik {

namespace {

// Sums over the groups of equal values: t(t-1)(2t+5), t(t-1)(t-2), t(t-1).
struct tie_sums {
    double a = 0, b = 0, c = 0;
};

// Groups by exact equality, and a NaN would break the map's ordering, so callers pass finite
// values. A value seen once adds nothing, as t - 1 is 0; one seen twice adds 18, 0 and 2.
tie_sums ties_of(const std::vector<double> &values) {
    std::map<double, double> counts;
    for (double v : values) counts[v] += 1;
    tie_sums s;
    for (const auto &[value, t] : counts) {
        s.a += t * (t - 1) * (2 * t + 5);
        s.b += t * (t - 1) * (t - 2);
        s.c += t * (t - 1);
    }
    return s;
}

// Kendall's S under no association, ties in both coordinates corrected.
double kendall_variance(const std::vector<double> &x, const std::vector<double> &y) {
    double n = double(x.size());
    tie_sums u = ties_of(x), v = ties_of(y);
    double var = (n * (n - 1) * (2 * n + 5) - u.a - v.a) / 18;
    // The tests on n keep the two divisors from being zero; fewer points leave the term out.
    if (n > 2) var += u.b * v.b / (9 * n * (n - 1) * (n - 2));
    if (n > 1) var += u.c * v.c / (2 * n * (n - 1));
    return var;
}

// The value of rank r (from 1, maybe fractional) among sorted values.
double at_rank(const std::vector<double> &sorted, double r) {
    // Needs 1 <= r <= size, since a smaller r would make whole - 1 wrap. Rank 2.25 is the second
    // value plus a quarter of the step to the third.
    size_t whole = size_t(std::floor(r));
    double value = sorted[whole - 1];
    if (whole < sorted.size()) value += (r - double(whole)) * (sorted[whole] - value);
    return value;
}

}  // namespace

theil_sen_fit theil_sen(const std::vector<double> &x, const std::vector<double> &y) {
    theil_sen_fit fit;
    std::vector<double> px, py;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) {
            px.push_back(x[i]);
            py.push_back(y[i]);
        }
    fit.points = (long long)px.size();
    std::vector<double> slopes;
    // Room for every pair, n (n - 1) / 2, so memory grows with the square of the points: 10,000
    // points reserve about 50 million slopes.
    slopes.reserve(px.size() * (px.size() - (px.empty() ? 0 : 1)) / 2);
    for (size_t i = 0; i < px.size(); ++i)
        for (size_t j = i + 1; j < px.size(); ++j)
            if (px[j] != px[i]) slopes.push_back((py[j] - py[i]) / (px[j] - px[i]));
    // The count of points is already set, so it is reported even without a slope.
    if (slopes.empty()) return fit;
    std::sort(slopes.begin(), slopes.end());
    fit.slope = quantile_of_sorted(slopes, 0.5);
    double count = double(slopes.size());
    double z = boost::math::quantile(boost::math::normal(), 0.975);
    double c = z * std::sqrt(std::max(0.0, kendall_variance(px, py)));
    double m1 = (count - c) / 2, m2 = (count + c) / 2 + 1;
    // Five untied points give 10 slopes, variance 16.7 and c = 8.0, so m1 is just under 1 and no
    // interval is set. Six give 15 slopes, c = 10.4, and ranks 2.28 and 13.72.
    if (m1 >= 1 && m2 <= count) {
        fit.low = at_rank(slopes, m1);
        fit.high = at_rank(slopes, m2);
    }
    return fit;
}

drift_estimate drift_of(const std::vector<double> &t_us, const std::vector<double> &usecs,
                        double median) {
    theil_sen_fit fit = theil_sen(t_us, usecs);
    drift_estimate d;
    d.points = fit.points;
    if (!(std::isfinite(median) && median > 0)) return d;
    // usecs/call per usec of run time, to percent of the median per second.
    auto pct = [median](const std::optional<double> &slope) {
        // The factor 1e6 turns per microsecond into per second: a slope of 1e-6 on a median of 20
        // us is 1 us per second, or 5 %/s. A missing slope stays missing.
        return slope ? std::optional<double>(*slope * 1e6 / median * 100) : std::nullopt;
    };
    d.slope_pct_per_s = pct(fit.slope);
    d.low_pct_per_s = pct(fit.low);
    d.high_pct_per_s = pct(fit.high);
    // The span comes from all finite time stamps, including those whose usecs value was left out
    // of the fit.
    d.drifting = drifts(d.slope_pct_per_s, d.low_pct_per_s, d.high_pct_per_s, sampled_span_s(t_us));
    return d;
}

double sampled_span_s(const std::vector<double> &t_us) {
    std::optional<double> first, last;
    for (double t : t_us)
        if (std::isfinite(t)) {
            // Least and greatest are tracked, so the time stamps need not be in order.
            first = first ? std::min(*first, t) : t;
            last = last ? std::max(*last, t) : t;
        }
    return first ? (*last - *first) / 1e6 : 0;
}

bool drifts(const std::optional<double> &slope_pct_per_s,
            const std::optional<double> &low_pct_per_s, const std::optional<double> &high_pct_per_s,
            double span_s) {
    if (!slope_pct_per_s || !low_pct_per_s || !high_pct_per_s || !std::isfinite(span_s))
        return false;
    // A bound exactly at zero does not exclude it. With an interval of 2 to 6 %/s and a slope of 4
    // %/s, a 2 s span moves 8 % and drifts, while a 1 s span moves 4 % and does not.
    const bool excludes_zero = *low_pct_per_s > 0 || *high_pct_per_s < 0;
    return excludes_zero && std::fabs(*slope_pct_per_s * span_s) > drifting_pct;
}

}  // namespace dravik
