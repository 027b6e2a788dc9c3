// SPDX-License-Identifier: Apache-2.0
#include "edivisive.h"

#include <algorithm>
#include <cmath>

namespace dravik {

namespace {

// The best (tau, kappa) of a segment: X = [0, tau) against Y = [tau, kappa),
// searched over both ends as Matteson and James do.  With kappa fixed at
// the segment's end, an excursion that reverts (a few slow runs in the
// middle) is diluted by the points after it and never found.  For each tau
// the cross and within-Y sums grow with kappa by one value each: col[j],
// the distances from point j to the points before tau, is kept up to date
// as tau moves, so a segment costs O(n^2) time and O(n) memory.
std::optional<split> best_split_of(const std::vector<double> &v, std::size_t min_size,
                                   const std::vector<bool> &allowed, std::size_t offset) {
    std::size_t n = v.size();
    if (min_size < 1) min_size = 1;
    if (n < 2 * min_size) return std::nullopt;
    // before[j]: the distances from j to every point before it; left[m]: the
    // pair sum within the first m points.
    // Summed directly, so that equal values give sums of exactly 0 (the
    // running totals' rounding would pass for a change in a constant series).
    std::vector<double> before(n, 0);
    for (std::size_t j = 1; j < n; ++j)
        for (std::size_t i = 0; i < j; ++i) before[j] += std::fabs(v[j] - v[i]);
    std::vector<double> left(n + 1, 0);
    for (std::size_t m = 1; m <= n; ++m) left[m] = left[m - 1] + before[m - 1];
    std::vector<double> col(n, 0);
    std::optional<split> best;
    for (std::size_t tau = 1; tau + min_size <= n; ++tau) {
        for (std::size_t j = tau; j < n; ++j) col[j] += std::fabs(v[j] - v[tau - 1]);
        if (tau < min_size || (!allowed.empty() && !allowed[offset + tau])) continue;
        const double a = double(tau);
        const double within_left = tau > 1 ? left[tau] / (a * (a - 1) / 2) : 0;
        double cross = 0, within_right = 0;
        for (std::size_t kappa = tau + 1; kappa <= n; ++kappa) {
            const std::size_t j = kappa - 1;
            cross += col[j];
            within_right += before[j] - col[j];
            if (kappa - tau < min_size) continue;
            const double b = double(kappa - tau);
            const double wr = kappa - tau > 1 ? within_right / (b * (b - 1) / 2) : 0;
            const double q = a * b / (a + b) * (2 * cross / (a * b) - within_left - wr);
            if (!best || q > best->q) best = split{tau, q, kappa};
        }
    }
    return best;
}

// splitmix64: the same permutations on every platform and library, which
// std::shuffle with a standard distribution does not promise.
class generator {
  public:
    explicit generator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound), by rejection.
    std::uint64_t below(std::uint64_t bound) {
        std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
        for (;;) {
            std::uint64_t v = next();
            if (v < limit) return v % bound;
        }
    }

  private:
    std::uint64_t state_;
};

struct segment {
    std::size_t from, to;  // [from, to)
};

struct found_split {
    std::size_t segment = 0;
    split at;
};

// The best split over all segments of x.
std::optional<found_split> best_over(const std::vector<std::vector<double>> &parts,
                                     const std::vector<segment> &segments, std::size_t min_size,
                                     const std::vector<bool> &allowed) {
    std::optional<found_split> best;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        std::optional<split> here = best_split_of(parts[s], min_size, allowed, segments[s].from);
        if (here && (!best || here->q > best->at.q)) best = found_split{s, *here};
    }
    return best;
}

}  // namespace

std::optional<split> best_split(const std::vector<double> &x, std::size_t min_size,
                                const std::vector<bool> &allowed) {
    return best_split_of(x, min_size, allowed, 0);
}

double energy_statistic(const std::vector<double> &x, std::size_t at) {
    return energy_statistic(x, at, x.size());
}

double energy_statistic(const std::vector<double> &x, std::size_t at, std::size_t end) {
    double a = double(at), b = double(end - at);
    double cross = 0, within_left = 0, within_right = 0;
    for (std::size_t i = 0; i < end; ++i)
        for (std::size_t j = i + 1; j < end; ++j) {
            double d = std::fabs(x[i] - x[j]);
            if (j < at)
                within_left += d;
            else if (i >= at)
                within_right += d;
            else
                cross += d;
        }
    double l = at > 1 ? within_left / (a * (a - 1) / 2) : 0;
    double r = end - at > 1 ? within_right / (b * (b - 1) / 2) : 0;
    return a * b / (a + b) * (2 * cross / (a * b) - l - r);
}

std::vector<change_point> e_divisive(const std::vector<double> &x, const edivisive_options &o,
                                     const std::vector<bool> &allowed) {
    std::vector<change_point> found;
    std::vector<segment> segments{{0, x.size()}};
    generator random(o.seed);
    auto part_of = [&](const segment &s) {
        return std::vector<double>(x.begin() + std::ptrdiff_t(s.from),
                                   x.begin() + std::ptrdiff_t(s.to));
    };
    std::vector<std::vector<double>> parts{part_of(segments[0])};
    for (;;) {
        std::optional<found_split> best = best_over(parts, segments, o.min_size, allowed);
        if (!best) break;
        // Permuting within each segment keeps the splits already found.
        int as_large = 0;
        std::vector<std::vector<double>> shuffled = parts;
        for (int p = 0; p < o.permutations; ++p) {
            for (std::vector<double> &r : shuffled)
                for (std::size_t i = r.size(); i > 1; --i) {
                    std::size_t j = std::size_t(random.below(i));
                    std::swap(r[i - 1], r[j]);
                }
            std::optional<found_split> b = best_over(shuffled, segments, o.min_size, allowed);
            if (b && b->at.q >= best->at.q) ++as_large;
            // Once p must exceed alpha, the rest cannot make it significant.
            if (double(as_large + 1) / double(o.permutations + 1) > o.alpha) break;
        }
        double p_value = double(as_large + 1) / double(o.permutations + 1);
        if (p_value > o.alpha) break;
        segment s = segments[best->segment];
        std::size_t at = s.from + best->at.index;
        found.push_back({at, best->at.q, p_value});
        segments[best->segment] = {s.from, at};
        segments.insert(segments.begin() + std::ptrdiff_t(best->segment) + 1, {at, s.to});
        parts[best->segment] = part_of(segments[best->segment]);
        parts.insert(parts.begin() + std::ptrdiff_t(best->segment) + 1,
                     part_of(segments[best->segment + 1]));
    }
    std::sort(found.begin(), found.end(),
              [](const change_point &a, const change_point &b) { return a.index < b.index; });
    return found;
}

}  // namespace dravik
