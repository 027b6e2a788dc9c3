// SPDX-License-Identifier: Apache-2.0
#include "number_text.h"

#include <cmath>
#include <cstdio>

namespace dravik {

std::string number_text(double value, int decimals, int exponent_decimals,
                        const char *if_not_finite) {
    // This comes first because a NaN compares false with the limit below and would reach the fixed
    // form.
    if (!std::isfinite(value)) return if_not_finite;
    char text[64];
    // The size is compared without its sign, so -1e15 takes the exponent form just as 1e15 does.
    if (std::fabs(value) >= largest_fixed_figure)
        std::snprintf(text, sizeof text, "%.*e", exponent_decimals, value);
    else
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace dravik
