// SPDX-License-Identifier: Apache-2.0
// The drift of a run: how its figure moves over the run's own time, as the
// Theil-Sen slope (the median of the slopes of every pair of samples), which
// a few slow cycles do not tilt as they would a least-squares line.
//
// Its 95 % interval is Sen's distribution-free one: with N pairwise slopes
// sorted ascending and Kendall's S's variance V under no trend (with the
// correction for tied values in either coordinate), C = z(0.975) sqrt(V),
// M1 = (N - C) / 2 and M2 = (N + C) / 2; the interval runs from the slope of
// rank M1 to that of rank M2 + 1 (ranks from 1, linear between neighbours
// for a fraction).  With too few points for those ranks to exist (five or
// fewer untied) there is no interval.
#ifndef DRAVIK_SUITE_THEIL_SEN_H
#define DRAVIK_SUITE_THEIL_SEN_H

#include <optional>
#include <vector>

namespace dravik {

struct theil_sen_fit {
    std::optional<double> slope, low, high;  // in y per unit of x
    long long points = 0;                    // pairs with both coordinates finite
};

// Points where x or y is not finite are left out; pairs of equal x give no
// slope.  No slope at all without two points of different x.
theil_sen_fit theil_sen(const std::vector<double> &x, const std::vector<double> &y);

// A run drifts when its interval excludes zero and the slope is larger than
// this, in percent of the median per second, either way.
constexpr double drifting_pct_per_s = 5;

struct drift_estimate {
    std::optional<double> slope_pct_per_s, low_pct_per_s, high_pct_per_s;
    long long points = 0;
    bool drifting = false;
};

// The fit of usecs/call against t_us, as percent of median per second;
// nothing but the count without a positive finite median.
drift_estimate drift_of(const std::vector<double> &t_us, const std::vector<double> &usecs,
                        double median);

}  // namespace dravik

#endif
