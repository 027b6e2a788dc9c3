// SPDX-License-Identifier: Apache-2.0
// Default hook: a module with nothing to do here leaves benchmark_initbatch undefined.
#include "dravik.h"

int benchmark_initbatch(void *) {
    return 0;
}
