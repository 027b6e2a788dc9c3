// SPDX-License-Identifier: Apache-2.0
#include "looks.h"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>

#include "spread.h"

namespace dravik {

namespace {

// The degrees of freedom of the paired trimmed test at k rounds.
double nu_at(int k) {
    return double(k) - 2 * double(trimmed_count(std::size_t(k))) - 1;
}

double t_quantile(double nu, double alpha) {
    return boost::math::quantile(boost::math::students_t(nu), 1 - alpha / 2);
}

}  // namespace

std::vector<int> looks_of(const round_plan &plan) {
    std::vector<int> looks{plan.first};
    if (plan.block <= 0) return looks;
    for (int k = plan.first + plan.block; k < plan.most; k += plan.block) looks.push_back(k);
    if (plan.most > plan.first) looks.push_back(plan.most);
    return looks;
}

double alpha_per_look(double alpha, std::size_t looks) {
    return alpha / double(std::max<std::size_t>(looks, 1));
}

namespace {

// Whether, centred on d (a log ratio) with standard error se at `most`
// rounds, the row could be settled.
bool settles(double d, double se, double nu, double edge, double interval_alpha, double row_alpha) {
    if (!std::isfinite(d) || !(se > 0) || !std::isfinite(se)) return false;
    d = std::fabs(d);
    if (d + t_quantile(nu, interval_alpha) * se <= edge) return true;  // same
    return d >= edge / 2 && d >= t_quantile(nu, row_alpha) * se;       // slower or faster
}

}  // namespace

more_rounds more_rounds_for(const ratio_interval &i, int k, int most, double threshold_pct,
                            double interval_alpha, double row_alpha, const robust_rounds &robust) {
    if (k <= 0 || most <= k) return more_rounds::cannot_decide;
    const double nu = nu_at(most);
    if (!(nu > 0)) return more_rounds::cannot_decide;
    const double edge = std::log(1 + threshold_pct / 100);
    // The interval's own: its standard error shrinks as sqrt(k / most).
    if (i.ratio > 0 && settles(std::log(i.ratio), i.se * std::sqrt(double(k) / double(most)), nu,
                               edge, interval_alpha, row_alpha))
        return more_rounds::could_decide;
    // The robust one: the Tukey-McLaughlin error of a trimmed mean, whose s_w
    // (the 20 % winsorized deviation) is 0.642 sigma for normal rounds.
    const double se =
        winsorized_sd_of_normal * robust.sd / ((1 - 2 * trim_share) * std::sqrt(double(most)));
    if (settles(robust.centre, se, nu, edge, interval_alpha, row_alpha))
        return more_rounds::could_decide;
    return more_rounds::cannot_decide;
}

robust_rounds robust_rounds_of(const std::vector<double> &base, const std::vector<double> &next) {
    if (base.size() != next.size() || base.size() < 3) return {};
    std::vector<double> d;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (!(base[i] > 0 && next[i] > 0 && std::isfinite(base[i]) && std::isfinite(next[i])))
            return {};
        d.push_back(std::log(next[i] / base[i]));
    }
    robust_rounds r;
    r.centre = *median_of(d);
    for (double &x : d) x = std::fabs(x - r.centre);
    r.sd = 1.4826 * *median_of(d);
    return r;
}

}  // namespace dravik
