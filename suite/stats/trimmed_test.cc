// SPDX-License-Identifier: Apache-2.0
#include "trimmed_test.h"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>

#include "compare_stats.h"

namespace dravik {

namespace {

bool usable_figures(const std::vector<double> &figures) {
    return std::all_of(figures.begin(), figures.end(),
                       [](double f) { return std::isfinite(f) && f > 0; });
}

std::vector<double> sorted_logs(const std::vector<double> &figures) {
    std::vector<double> logs;
    logs.reserve(figures.size());
    for (double f : figures) logs.push_back(std::log(f));
    std::sort(logs.begin(), logs.end());
    return logs;
}

double middle_mean(const std::vector<double> &sorted, std::size_t g) {
    double sum = 0;
    for (std::size_t i = g; i < sorted.size() - g; ++i) sum += sorted[i];
    return sum / double(sorted.size() - 2 * g);
}

// The variance (over n - 1) of sorted values once the g lowest become the
// lowest kept and the g highest the highest kept.
double winsorized_variance(std::vector<double> sorted, std::size_t g) {
    const std::size_t n = sorted.size();
    const double lowest = sorted[g], highest = sorted[n - 1 - g];
    for (std::size_t i = 0; i < g; ++i) {
        sorted[i] = lowest;
        sorted[n - 1 - i] = highest;
    }
    double mean = 0;
    for (double v : sorted) mean += v;
    mean /= double(n);
    double squares = 0;
    for (double v : sorted) squares += (v - mean) * (v - mean);
    return squares / double(n - 1);
}

// The interval exp(D +- t se) with t at nu degrees of freedom; nullopt when
// nu or se leaves no t distribution.
std::optional<ratio_interval> interval_of(double d, double se, double nu, double alpha) {
    if (!std::isfinite(nu) || !(nu > 0) || !(se > 0) || !std::isfinite(se)) return std::nullopt;
    ratio_interval r;
    r.log_difference = d;
    r.se = se;
    r.nu = nu;
    boost::math::students_t dist(nu);
    r.t = boost::math::quantile(dist, 1 - alpha / 2);
    r.p_value = 2 * boost::math::cdf(boost::math::complement(dist, std::fabs(d) / se));
    r.ratio = std::exp(d);
    r.low = std::exp(d - r.t * se);
    r.high = std::exp(d + r.t * se);
    return r;
}

}  // namespace

std::size_t trimmed_count(std::size_t n) {
    return std::size_t(std::floor(trim_share * double(n)));
}

std::optional<double> trimmed_log_mean(const std::vector<double> &figures) {
    if (figures.empty() || !usable_figures(figures)) return std::nullopt;
    std::vector<double> logs = sorted_logs(figures);
    return middle_mean(logs, trimmed_count(logs.size()));
}

std::optional<trimmed_side> trimmed_side_of(const std::vector<double> &figures) {
    if (figures.size() < 2 || !usable_figures(figures)) return std::nullopt;
    std::vector<double> logs = sorted_logs(figures);
    trimmed_side s;
    s.n = logs.size();
    s.g = trimmed_count(s.n);
    s.trimmed_mean = middle_mean(logs, s.g);
    s.winsorized_var = winsorized_variance(std::move(logs), s.g);
    const double least_sd = smallest_sd / std::exp(s.trimmed_mean);
    s.winsorized_var = std::max(s.winsorized_var, least_sd * least_sd);
    const double h = double(s.n - 2 * s.g);
    s.d = double(s.n - 1) * s.winsorized_var / (h * (h - 1));
    return s;
}

ratio_percentages percentages_of(const ratio_interval &i) {
    return {(i.ratio - 1) * 100, (i.low - 1) * 100, (i.high - 1) * 100};
}

std::optional<ratio_interval> yuen_ratio_interval(const std::vector<double> &base,
                                                  const std::vector<double> &next, double alpha) {
    if (!(alpha > 0 && alpha < 1)) return std::nullopt;
    std::optional<trimmed_side> b = trimmed_side_of(base), n = trimmed_side_of(next);
    if (!b || !n) return std::nullopt;
    const double hb = double(b->n - 2 * b->g), hn = double(n->n - 2 * n->g);
    const double nu =
        (b->d + n->d) * (b->d + n->d) / (b->d * b->d / (hb - 1) + n->d * n->d / (hn - 1));
    return interval_of(n->trimmed_mean - b->trimmed_mean, std::sqrt(b->d + n->d), nu, alpha);
}

std::optional<ratio_interval> paired_ratio_interval(const std::vector<double> &base,
                                                    const std::vector<double> &next, double alpha) {
    if (!(alpha > 0 && alpha < 1)) return std::nullopt;
    if (base.size() != next.size() || base.size() < 3) return std::nullopt;
    if (!usable_figures(base) || !usable_figures(next)) return std::nullopt;
    std::vector<double> ratios;
    ratios.reserve(base.size());
    for (std::size_t i = 0; i < base.size(); ++i)
        ratios.push_back(std::log(next[i]) - std::log(base[i]));
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size(), g = trimmed_count(n);
    const double h = double(n - 2 * g);
    const double d = middle_mean(ratios, g);
    // Rounds that print the same figures still give a finite test: each
    // side's last printed digit is uncertain by half of it.
    const double least_sd = std::sqrt(2.0) * smallest_sd / std::exp(*trimmed_log_mean(base));
    const double var = std::max(winsorized_variance(std::move(ratios), g), least_sd * least_sd);
    // Tukey and McLaughlin's standard error of a trimmed mean, with the
    // nominal share 0.2 as Wilcox's trimci and scipy's trimmed_stde take it;
    // where floor(0.2 K) trims less than 0.2 K (K = 3, 4, 6 ...) it is the
    // more cautious of the two.
    const double se = std::sqrt(var) / ((1 - 2 * trim_share) * std::sqrt(double(n)));
    return interval_of(d, se, h - 1, alpha);
}

}  // namespace dravik
