// SPDX-License-Identifier: Apache-2.0
// Default hook: a module with nothing to do here leaves benchmark_finiworker undefined.
#include "dravik.h"

int benchmark_finiworker(void *) {
    return 0;
}
