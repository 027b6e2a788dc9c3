// SPDX-License-Identifier: Apache-2.0
// Default hook: a module with nothing to do here leaves benchmark_finibatch undefined.
#include "dravik.h"

int benchmark_finibatch(void *) {
    return 0;
}
