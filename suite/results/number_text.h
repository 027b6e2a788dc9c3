// SPDX-License-Identifier: Apache-2.0
// The one way dravik prints a figure with a fixed count of decimals, so that
// no value of a hostile or overflowed file prints as hundreds of digits or
// as "nan".
#ifndef DRAVIK_SUITE_NUMBER_TEXT_H
#define DRAVIK_SUITE_NUMBER_TEXT_H

#include <string>

namespace dravik {

// From this size on a figure is printed in exponent form: past 2^53 the
// decimals of fixed form are noise, and 1e308 would take 309 digits.
constexpr double largest_fixed_figure = 1e15;

// value with decimals decimals ("%.*f"); in exponent form with
// exponent_decimals decimals ("%.*e") when it is largest_fixed_figure or
// more in size; if_not_finite for an infinity or NaN.
std::string number_text(double value, int decimals, int exponent_decimals,
                        const char *if_not_finite);

inline std::string number_text(double value, int decimals, const char *if_not_finite) {
    return number_text(value, decimals, decimals, if_not_finite);
}

}  // namespace dravik

#endif
