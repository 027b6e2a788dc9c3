// SPDX-License-Identifier: Apache-2.0
// The percentiles of a run's samples, by one rule everywhere: linear
// interpolation between the closest ranks (Hyndman and Fan's definition 7,
// the default of R and NumPy).  For n sorted values x[0..n-1] the quantile
// p sits at h = (n - 1) p, and is x[floor h] + (h - floor h) (x[floor h + 1]
// - x[floor h]): p = 0 is the least value, p = 1 the greatest, and a p whose
// h is whole is exactly that sample.
#ifndef DRAVIK_SUITE_PERCENTILES_H
#define DRAVIK_SUITE_PERCENTILES_H

#include <optional>
#include <vector>

namespace dravik {

// The quantile p (0 to 1, clamped) of values sorted ascending, all finite;
// nullopt when there are none.
std::optional<double> quantile_of_sorted(const std::vector<double> &sorted, double p);

struct sample_percentiles {
    std::optional<double> p50, p90, p99, p99_9, max;
    long long finite = 0;      // the samples they are drawn from
    long long not_finite = 0;  // left out: a cycle that made no call
};

// Over every finite sample, in any order.
sample_percentiles percentiles_of(const std::vector<double> &samples);

}  // namespace dravik

#endif
