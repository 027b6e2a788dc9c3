// SPDX-License-Identifier: Apache-2.0
#include "edivisive.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dravik {

namespace {

// Counts and sums of the values inserted so far, by rank.
class fenwick {
  public:
    explicit fenwick(std::size_t n) : count_(n + 1, 0), sum_(n + 1, 0) {}
    void add(std::size_t rank, double value) {
        for (std::size_t i = rank + 1; i < count_.size(); i += i & (~i + 1)) {
            count_[i] += 1;
            sum_[i] += value;
        }
    }
    // Of the values with rank below `rank`.
    std::pair<double, double> below(std::size_t rank) const {
        double c = 0, s = 0;
        for (std::size_t i = rank; i > 0; i -= i & (~i + 1)) {
            c += count_[i];
            s += sum_[i];
        }
        return {c, s};
    }

  private:
    std::vector<double> count_, sum_;
};

// The series of a segment with each value's rank among them.
struct ranked {
    std::vector<double> values;
    std::vector<std::size_t> ranks;
};

ranked rank_of(const std::vector<double> &x) {
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return x[a] < x[b]; });
    ranked r{x, std::vector<std::size_t>(x.size())};
    for (std::size_t i = 0; i < order.size(); ++i) r.ranks[order[i]] = i;
    return r;
}

// For every point i, the sum of |x_i - x_j| over the points j before it
// (forward) or after it (backward).
std::vector<double> distances_to_inserted(const ranked &r, bool forward) {
    std::size_t n = r.values.size();
    fenwick tree(n);
    std::vector<double> out(n);
    double total_count = 0, total_sum = 0;
    for (std::size_t step = 0; step < n; ++step) {
        std::size_t i = forward ? step : n - 1 - step;
        double v = r.values[i];
        auto [c_low, s_low] = tree.below(r.ranks[i]);
        double c_high = total_count - c_low, s_high = total_sum - s_low;
        out[i] = (v * c_low - s_low) + (s_high - v * c_high);
        tree.add(r.ranks[i], v);
        total_count += 1;
        total_sum += v;
    }
    return out;
}

std::optional<split> best_split_ranked(const ranked &r, std::size_t min_size,
                                       const std::vector<bool> &allowed, std::size_t offset) {
    std::size_t n = r.values.size();
    if (min_size < 1) min_size = 1;
    if (n < 2 * min_size) return std::nullopt;
    std::vector<double> before = distances_to_inserted(r, true);
    std::vector<double> after = distances_to_inserted(r, false);
    // left[m]: the pair sum within the first m points; right[m]: within
    // the points from m on.
    std::vector<double> left(n + 1, 0), right(n + 1, 0);
    for (std::size_t m = 1; m <= n; ++m) left[m] = left[m - 1] + before[m - 1];
    for (std::size_t m = n; m-- > 0;) right[m] = right[m + 1] + after[m];
    double total = left[n];
    std::optional<split> best;
    for (std::size_t m = min_size; m + min_size <= n; ++m) {
        if (!allowed.empty() && !allowed[offset + m]) continue;
        double a = double(m), b = double(n - m);
        double cross = total - left[m] - right[m];
        double within_left = m > 1 ? left[m] / (a * (a - 1) / 2) : 0;
        double within_right = n - m > 1 ? right[m] / (b * (b - 1) / 2) : 0;
        double q = a * b / (a + b) * (2 * cross / (a * b) - within_left - within_right);
        if (!best || q > best->q) best = split{m, q};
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
std::optional<found_split> best_over(const std::vector<ranked> &parts,
                                     const std::vector<segment> &segments, std::size_t min_size,
                                     const std::vector<bool> &allowed) {
    std::optional<found_split> best;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        std::optional<split> here =
            best_split_ranked(parts[s], min_size, allowed, segments[s].from);
        if (here && (!best || here->q > best->at.q)) best = found_split{s, *here};
    }
    return best;
}

}  // namespace

std::optional<split> best_split(const std::vector<double> &x, std::size_t min_size,
                                const std::vector<bool> &allowed) {
    return best_split_ranked(rank_of(x), min_size, allowed, 0);
}

double energy_statistic(const std::vector<double> &x, std::size_t at) {
    double a = double(at), b = double(x.size() - at);
    double cross = 0, within_left = 0, within_right = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = i + 1; j < x.size(); ++j) {
            double d = std::fabs(x[i] - x[j]);
            if (j < at)
                within_left += d;
            else if (i >= at)
                within_right += d;
            else
                cross += d;
        }
    double l = at > 1 ? within_left / (a * (a - 1) / 2) : 0;
    double r = x.size() - at > 1 ? within_right / (b * (b - 1) / 2) : 0;
    return a * b / (a + b) * (2 * cross / (a * b) - l - r);
}

std::vector<change_point> e_divisive(const std::vector<double> &x, const edivisive_options &o,
                                     const std::vector<bool> &allowed) {
    std::vector<change_point> found;
    std::vector<segment> segments{{0, x.size()}};
    generator random(o.seed);
    auto part_of = [&](const segment &s) {
        return rank_of(std::vector<double>(x.begin() + std::ptrdiff_t(s.from),
                                           x.begin() + std::ptrdiff_t(s.to)));
    };
    std::vector<ranked> parts{part_of(segments[0])};
    for (;;) {
        std::optional<found_split> best = best_over(parts, segments, o.min_size, allowed);
        if (!best) break;
        // Permuting within each segment keeps the splits already found.
        int as_large = 0;
        std::vector<ranked> shuffled = parts;
        for (int p = 0; p < o.permutations; ++p) {
            for (ranked &r : shuffled)
                for (std::size_t i = r.values.size(); i > 1; --i) {
                    std::size_t j = std::size_t(random.below(i));
                    std::swap(r.values[i - 1], r.values[j]);
                    std::swap(r.ranks[i - 1], r.ranks[j]);
                }
            std::optional<found_split> b = best_over(shuffled, segments, o.min_size, allowed);
            if (b && b->at.q >= best->at.q) ++as_large;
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
