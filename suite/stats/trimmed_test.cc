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
    // Winsorize: the g lowest become the lowest kept, the g highest the
    // highest kept.
    const double lowest = logs[s.g], highest = logs[s.n - 1 - s.g];
    for (std::size_t i = 0; i < s.g; ++i) {
        logs[i] = lowest;
        logs[s.n - 1 - i] = highest;
    }
    double mean = 0;
    for (double v : logs) mean += v;
    mean /= double(s.n);
    double squares = 0;
    for (double v : logs) squares += (v - mean) * (v - mean);
    s.winsorized_var = squares / double(s.n - 1);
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
    ratio_interval r;
    r.log_difference = n->trimmed_mean - b->trimmed_mean;
    r.se = std::sqrt(b->d + n->d);
    r.nu = (b->d + n->d) * (b->d + n->d) / (b->d * b->d / (hb - 1) + n->d * n->d / (hn - 1));
    if (!std::isfinite(r.nu) || !(r.nu > 0) || !(r.se > 0)) return std::nullopt;
    boost::math::students_t dist(r.nu);
    r.t = boost::math::quantile(dist, 1 - alpha / 2);
    r.p_value =
        2 * boost::math::cdf(boost::math::complement(dist, std::fabs(r.log_difference) / r.se));
    r.ratio = std::exp(r.log_difference);
    r.low = std::exp(r.log_difference - r.t * r.se);
    r.high = std::exp(r.log_difference + r.t * r.se);
    return r;
}

}  // namespace dravik
