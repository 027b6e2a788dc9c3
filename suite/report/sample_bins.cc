// SPDX-License-Identifier: Apache-2.0
#include "sample_bins.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "percentiles.h"

namespace dravik {

std::optional<sample_bins> bins_of(const std::vector<double> &samples) {
    std::vector<double> sorted;
    for (double v : samples)
        if (std::isfinite(v)) sorted.push_back(v);
    if (sorted.empty()) return std::nullopt;
    std::sort(sorted.begin(), sorted.end());
    sample_bins b;
    b.samples = (long long)sorted.size();
    // sorted has at least one value here, which this dereference and those of the quartiles rely
    // on.
    b.p99 = *quantile_of_sorted(sorted, 0.99);
    double tail_sum = 0;
    for (double v : sorted)
        if (v > b.p99) {
            ++b.tail_count;
            tail_sum += v;
        }
    if (b.tail_count > 0) b.tail_mean = tail_sum / double(b.tail_count);
    long long body = b.samples - b.tail_count;
    double lowest = sorted.front();
    double span = b.p99 - lowest;
    double n = double(sorted.size());
    double iqr = *quantile_of_sorted(sorted, 0.75) - *quantile_of_sorted(sorted, 0.25);
    double fd_width = 2 * iqr / std::cbrt(n);
    size_t bins = most_bins;
    if (fd_width > 0) {
        // The count is compared as a double and converted once it is known to be in range. With
        // 1000 samples and an IQR of 5 the width is 2 * 5 / 10 = 1, so a span of 37.5 asks for 38
        // bins.
        double wanted = std::ceil(span / fd_width);
        bins = wanted < double(fewest_bins) ? fewest_bins
               : wanted > double(most_bins) ? most_bins
                                            : size_t(wanted);
    }
    double width = span / double(bins);
    // The negated tests also catch a NaN, and a width that underflowed to 0, before anything is
    // divided by it.
    if (!(span > 0) || !(width > 0) || !std::isfinite(width)) {
        // All alike up to p99: one bar at their value.
        double tenth = std::fabs(lowest) / 10;
        // A value of 5 gives a bar 0.5 wide from 4.75 to 5.25.
        b.width = tenth >= std::numeric_limits<double>::min() ? tenth : 1;
        b.lower = lowest - b.width / 2;
        b.counts = {body};
        return b;
    }
    b.lower = lowest;
    b.width = width;
    b.counts.assign(bins, 0);
    for (double v : sorted) {
        if (v > b.p99) break;
        double at = std::floor((v - lowest) / width);
        // A sample equal to p99 lands on index bins, one past the end, and is held in the last
        // bin.
        size_t i = at < 0 ? 0 : std::min(bins - 1, size_t(at));
        ++b.counts[i];
    }
    return b;
}

}  // namespace dravik
