// SPDX-License-Identifier: Apache-2.0
#include "spread.h"

#include <algorithm>
#include <cmath>

namespace dravik {

namespace {

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

std::optional<double> spread_pct(const std::vector<double> &figures) {
    if (figures.size() < 2) return std::nullopt;
    for (double f : figures)
        if (!std::isfinite(f)) return std::nullopt;
    const double median = median_of(figures);
    if (!(median > 0)) return std::nullopt;
    std::vector<double> deviations;
    deviations.reserve(figures.size());
    for (double f : figures) deviations.push_back(std::fabs(f - median));
    return median_of(deviations) / median * 100;
}

}  // namespace dravik
