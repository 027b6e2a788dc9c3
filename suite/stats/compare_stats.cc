// SPDX-License-Identifier: Apache-2.0
#include "compare_stats.h"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>

namespace dravik {

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a verdict is added. The return after it serves values outside the enumeration.
const char *verdict_name(verdict v) {
    switch (v) {
        case verdict::same:
            return "same";
        case verdict::slower:
            return "slower";
        case verdict::faster:
            return "faster";
        case verdict::unsure:
            return "unsure";
        case verdict::failed:
            return "failed";
    }
    return "unsure";
}

namespace {

// At least two values are needed because welch_interval() divides by n - 1; n is a double, so it
// is checked for being finite too.
bool usable(const side_estimate &s) {
    return s.mean && s.sd && std::isfinite(*s.mean) && std::isfinite(*s.sd) && *s.sd >= 0 &&
           std::isfinite(s.n) && s.n >= 2;
}

}  // namespace

std::optional<difference_interval> welch_interval(const side_estimate &base,
                                                  const side_estimate &next, double alpha) {
    // Written as a negated range so that a NaN alpha is refused as well.
    if (!usable(base) || !usable(next) || !(alpha > 0 && alpha < 1)) return std::nullopt;
    // Two deviations of 0 would make nu 0/0. With the floor and n = 5 on both sides, each variance
    // term is 5e-12, se is about 3.2e-6 and nu is 8.
    double sb = std::max(*base.sd, smallest_sd), sn = std::max(*next.sd, smallest_sd);
    double vb = sb * sb / base.n, vn = sn * sn / next.n;
    difference_interval r;
    r.d = *next.mean - *base.mean;
    r.se = std::sqrt(vb + vn);
    r.nu = (vb + vn) * (vb + vn) / (vb * vb / (base.n - 1) + vn * vn / (next.n - 1));
    if (!std::isfinite(r.nu) || !(r.nu > 0)) return std::nullopt;
    // Two-sided: alpha 0.05 takes the 0.975 quantile, about 2.306 at nu = 8.
    r.t = boost::math::quantile(boost::math::students_t(r.nu), 1 - alpha / 2);
    r.low = r.d - r.t * r.se;
    r.high = r.d + r.t * r.se;
    return r;
}

side_estimate estimate_of(const std::vector<double> &values) {
    side_estimate s;
    s.n = double(values.size());
    if (values.empty()) return s;
    double sum = 0;
    for (double v : values) sum += v;
    double mean = sum / s.n;
    s.mean = mean;
    // One value has a mean but no spread, so sd stays null. For 1, 2, 3 the mean is 2, the squares
    // sum to 2 and sd is 1.
    if (values.size() < 2) return s;
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    s.sd = std::sqrt(squares / (s.n - 1));
    return s;
}

// Averages logarithms, so 2 and 0.5 cancel to 1. A skipped ratio does not count in the divisor
// either: 2, 0.5 and 0 still give 1.
std::optional<double> geometric_mean(const std::vector<double> &ratios) {
    double logs = 0;
    size_t used = 0;
    for (double r : ratios)
        if (std::isfinite(r) && r > 0) {
            logs += std::log(r);
            ++used;
        }
    if (used == 0) return std::nullopt;
    return std::exp(logs / double(used));
}

}  // namespace dravik
