// SPDX-License-Identifier: Apache-2.0
// Default hook: accepts and ignores every letter the harness hands over (-R).
#include "dravik.h"

int benchmark_optswitch(int, char *) {
    return 0;
}
