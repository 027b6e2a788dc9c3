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

// A run drifts when its interval excludes zero and the slope, over the
// run's sampled span, moves the figure by more than this, in percent of its
// median, either way.  Per second instead, a 0.2 s run that moves 1 % would
// read as 5 %/s and be marked; over its span it moved 1 %.
constexpr double drifting_pct = 5;

struct drift_estimate {
    std::optional<double> slope_pct_per_s, low_pct_per_s, high_pct_per_s;
    long long points = 0;
    bool drifting = false;
};

// The seconds from the first to the last finite time stamp (in us); 0 for
// fewer than two.
double sampled_span_s(const std::vector<double> &t_us);

// The rule above, from a drift record's slope and interval and the run's
// sampled span: a reader applies it to any file, so that no mark written
// by an older rule stays.
bool drifts(const std::optional<double> &slope_pct_per_s,
            const std::optional<double> &low_pct_per_s, const std::optional<double> &high_pct_per_s,
            double span_s);

// The fit of usecs/call against t_us, as percent of median per second;
// nothing but the count without a positive finite median.
drift_estimate drift_of(const std::vector<double> &t_us, const std::vector<double> &usecs,
                        double median);

}  // namespace dravik

#endif
