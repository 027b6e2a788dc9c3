// SPDX-License-Identifier: Apache-2.0
// Default hook: a module with nothing to do here leaves benchmark_initworker undefined.
#include "dravik.h"

int benchmark_initworker(void *) {
    return 0;
}
