// SPDX-License-Identifier: Apache-2.0
#include "read_count.h"

#include <climits>
#include <cstdlib>

// atoi is undefined once the value leaves int; strtol saturates at the long
// limits instead, and clamping that result keeps every in-range text as atoi
// reads it (blanks, sign, digits up to the first other character).
int read_count(const char *text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}
