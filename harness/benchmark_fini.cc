// SPDX-License-Identifier: Apache-2.0
// Default hook: a module with nothing to do here leaves benchmark_fini undefined.
#include "dravik.h"

int benchmark_fini(void) {
    return 0;
}
