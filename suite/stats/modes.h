// SPDX-License-Identifier: Apache-2.0
// Repetitions that form separate modes.  On a virtual machine a cross-CPU
// wake-up costs either a few microseconds or tens of them, and a run lands
// in one or the other: 3.78, 71.06 and 4.06 us is two modes, which a median
// absolute deviation of 6.8 % hides.  The rule is plain on purpose: two
// neighbours of the sorted figures more than 1.5 times apart.
#ifndef DRAVIK_SUITE_MODES_H
#define DRAVIK_SUITE_MODES_H

#include <optional>
#include <vector>

namespace dravik {

// Neighbours of the sorted figures further apart than this factor are in
// separate modes.
constexpr double modes_apart = 1.5;

// The medians of the figures below and above the widest gap, when that gap
// is wider than modes_apart; nullopt for fewer than two figures, a figure
// not positive and finite, or a single mode.
struct two_modes {
    double low = 0, high = 0;
};
std::optional<two_modes> modes_of(const std::vector<double> &figures);

}  // namespace dravik

#endif
