// SPDX-License-Identifier: Apache-2.0
// The spread of a key's repetitions in the spread table of `dravik run`: the
// median absolute deviation over the median, in percent.  Unlike the range
// it does not grow with the number of repetitions, so spreads of different
// --repeat values compare, and one slow repetition barely moves it.
#ifndef DRAVIK_SUITE_SPREAD_H
#define DRAVIK_SUITE_SPREAD_H

#include <optional>
#include <vector>

namespace dravik {

// The median: the middle value, or the mean of the two middle ones;
// nullopt for no values.
std::optional<double> median_of(std::vector<double> values);

// median(|x - median(x)|) / median(x) * 100, unscaled: half the figures lie
// within the median +- this many percent.  nullopt for fewer than two
// figures, a figure that is not finite, or a median that is not positive.
std::optional<double> spread_pct(const std::vector<double> &figures);

}  // namespace dravik

#endif
