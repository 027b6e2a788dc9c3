// SPDX-License-Identifier: Apache-2.0
#include "percentiles.h"

#include <algorithm>
#include <cmath>

namespace dravik {

std::optional<double> quantile_of_sorted(const std::vector<double> &sorted, double p) {
    if (sorted.empty()) return std::nullopt;
    p = std::clamp(p, 0.0, 1.0);
    // The empty case has returned, so size() - 1 cannot wrap. For 10, 20, 30, 40, 50 and p = 0.9,
    // h is 3.6 and the result 40 + 0.6 x 10 = 46.
    double h = double(sorted.size() - 1) * p;
    size_t low = size_t(std::floor(h));
    // With p = 1 or a single value there is no upper neighbour to interpolate towards.
    if (low + 1 >= sorted.size()) return sorted.back();
    return sorted[low] + (h - double(low)) * (sorted[low + 1] - sorted[low]);
}

sample_percentiles percentiles_of(const std::vector<double> &samples) {
    sample_percentiles out;
    std::vector<double> finite;
    finite.reserve(samples.size());
    // Filtering comes before the sort because a NaN has no place in the ordering std::sort needs.
    for (double s : samples) {
        if (std::isfinite(s))
            finite.push_back(s);
        else
            ++out.not_finite;
    }
    out.finite = (long long)finite.size();
    std::sort(finite.begin(), finite.end());
    out.p50 = quantile_of_sorted(finite, 0.5);
    out.p90 = quantile_of_sorted(finite, 0.9);
    out.p99 = quantile_of_sorted(finite, 0.99);
    out.p99_9 = quantile_of_sorted(finite, 0.999);
    out.max = quantile_of_sorted(finite, 1);
    return out;
}

}  // namespace dravik
