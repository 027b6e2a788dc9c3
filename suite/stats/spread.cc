// SPDX-License-Identifier: Apache-2.0
#include "spread.h"

#include <algorithm>
#include <cmath>

namespace dravik {

// Taken by value, so the sort leaves the caller's order alone.
std::optional<double> median_of(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    size_t half = values.size() / 2;
    if (values.size() % 2 == 1) return values[half];
    return (values[half - 1] + values[half]) / 2;
}

std::optional<double> spread_pct(const std::vector<double> &figures) {
    if (figures.size() < 2) return std::nullopt;
    for (double f : figures)
        if (!std::isfinite(f)) return std::nullopt;
    // The size check above guarantees that this optional holds a value.
    const double median = *median_of(figures);
    // The median is the divisor below, so zero must leave here.
    if (!(median > 0)) return std::nullopt;
    std::vector<double> deviations;
    deviations.reserve(figures.size());
    for (double f : figures) deviations.push_back(std::fabs(f - median));
    // For 10, 11, 14 the median is 11, the deviations 1, 0, 3 have median 1, and the spread is 9.1
    // %.
    return *median_of(deviations) / median * 100;
}

}  // namespace dravik
