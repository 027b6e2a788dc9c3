// SPDX-License-Identifier: Apache-2.0
// Default hook: no extra column in the result line.
#include "dravik.h"

char *benchmark_result(void) {
    static char empty[1] = "";
    return empty;
}
