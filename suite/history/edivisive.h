// SPDX-License-Identifier: Apache-2.0
// E-divisive means (Matteson and James, 2014): change points in a series,
// found one at a time by the split that maximises the energy statistic
// between X = [start, tau) and Y = [tau, kappa) over both tau and kappa
//   Q = m n / (m + n) * (2/(m n) sum|x_i - y_j| - sum_{i<k}|x_i - x_k| / C(m, 2)
//                                               - sum_{j<k}|y_j - y_k| / C(n, 2)),
// each kept only when a permutation test finds it significant.  The sums
// of every split of a segment come from running totals kept per tau, so a
// segment costs O(n^2) time and O(n) memory, for the observed series and
// again for each permutation.
#ifndef DRAVIK_SUITE_EDIVISIVE_H
#define DRAVIK_SUITE_EDIVISIVE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dravik {

struct edivisive_options {
    int permutations = 199;
    double alpha = 0.05;  // a change point needs p <= alpha
    std::uint64_t seed = 1;
    // The fewest points on either side of a split: the compare statistics
    // that confirm a change need three on each side.
    std::size_t min_size = 3;
};

struct change_point {
    std::size_t index = 0;  // the first point after the change
    double q = 0;
    double p_value = 1;
};

// The change points of x, in order of index.  allowed, when not empty, has
// x.size() entries: allowed[i] is whether a change may fall before point i
// (a series ordered by label splits only between labels).
std::vector<change_point> e_divisive(const std::vector<double> &x, const edivisive_options &o,
                                     const std::vector<bool> &allowed = {});

// The best split of x (its tau as index, its kappa as end, and Q) with at
// least min_size points in X and in Y, by the running totals; nullopt when
// x is too short.  Exposed so that a test can hold it against the
// definition summed directly.
struct split {
    std::size_t index = 0;
    double q = 0;
    std::size_t end = 0;
};
std::optional<split> best_split(const std::vector<double> &x, std::size_t min_size,
                                const std::vector<bool> &allowed = {});

// The definition summed directly, for X = [0, at) and Y = [at, end) (end
// defaults to the whole series).
double energy_statistic(const std::vector<double> &x, std::size_t at);
double energy_statistic(const std::vector<double> &x, std::size_t at, std::size_t end);

}  // namespace dravik

#endif
