// SPDX-License-Identifier: Apache-2.0
// Default hook: a module with nothing to do here leaves benchmark_finirun undefined.
#include "dravik.h"

int benchmark_finirun(void) {
    return 0;
}
