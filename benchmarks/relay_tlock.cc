// SPDX-License-Identifier: Apache-2.0
// relay_tlock: a wake-up handed around the ring through process-shared
// mutexes, so every hand-off is a contended mutex passing from one
// participant to the next, between threads or between processes.
#include <cstdio>

#include "dravik.h"
#include "relay_ring.h"

extern const int relay_step = 1;

static int nlocks;
static pthread_mutex_t *locks;

int benchmark_init(void) {
    dv_tsdsize = sizeof(relay_tsd);
    std::snprintf(dv_optstr, sizeof dv_optstr, "s");
    dv_defN = "cscd_mutex";
    std::snprintf(dv_usage, sizeof dv_usage, "notes: thread cascade using pthread_mutexes\n");
    return 0;
}

// -s is in the option string only to be refused here.
int benchmark_optswitch(int, char *) {
    return -1;
}

int benchmark_initrun(void) {
    nthreads = dv_optP * dv_optT;
    nlocks = 2 * nthreads;
    locks = static_cast<pthread_mutex_t *>(mapshared(sizeof(pthread_mutex_t) * size_t(nlocks)));
    if (locks == nullptr) {
        std::perror("mmap");
        return -1;
    }
    for (int k = 0; k < nlocks; ++k) initsharedmutex(&locks[k]);
    return 0;
}

int block(int slot) {
    return pthread_mutex_lock(&locks[slot]) != 0 ? 1 : 0;
}

int unblock(int slot) {
    return pthread_mutex_unlock(&locks[slot]) != 0 ? 1 : 0;
}
