// SPDX-License-Identifier: Apache-2.0
#include "modes.h"

#include <algorithm>
#include <cmath>

namespace dravik {

namespace {

// Works on the half-open range [from, to) of values already sorted; the range must not be empty,
// or the even branch reads outside it.
double median_of_sorted(const std::vector<double> &v, std::size_t from, std::size_t to) {
    const std::size_t n = to - from, mid = from + n / 2;
    return n % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

}  // namespace

std::optional<two_modes> modes_of(const std::vector<double> &figures) {
    if (figures.size() < 2) return std::nullopt;
    for (double f : figures)
        if (!std::isfinite(f) || !(f > 0)) return std::nullopt;
    std::vector<double> sorted = figures;
    std::sort(sorted.begin(), sorted.end());
    std::size_t widest = 0;
    double widest_ratio = 1;
    // The division relies on the check above that every figure is positive. Of equally wide gaps
    // the lowest is kept.
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (double r = sorted[i] / sorted[i - 1]; r > widest_ratio) widest_ratio = r, widest = i;
    // Past this test widest is at least 1, so neither side is empty. For 3.78, 4.06, 71.06 the
    // ratios are 1.07 and 17.5, widest is 2, and the medians are 3.92 and 71.06.
    if (!(widest_ratio > modes_apart)) return std::nullopt;
    return two_modes{median_of_sorted(sorted, 0, widest),
                     median_of_sorted(sorted, widest, sorted.size())};
}

}  // namespace dravik
