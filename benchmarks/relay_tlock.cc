// relay_tlock: a wake-up handed around the ring through process-shared
// mutexes, so every hand-off is a contended mutex passing from one
// participant to the next, between threads or between processes.
#include <pthread.h>
#include <sys/mman.h>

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
    void *memory = mmap(nullptr, sizeof(pthread_mutex_t) * size_t(nlocks), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANON, -1, 0);
    if (memory == MAP_FAILED) return -1;
    locks = static_cast<pthread_mutex_t *>(memory);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    for (int k = 0; k < nlocks; ++k) pthread_mutex_init(&locks[k], &attr);
    return 0;
}

int block(int slot) {
    return pthread_mutex_lock(&locks[slot]) != 0 ? 1 : 0;
}

int unblock(int slot) {
    return pthread_mutex_unlock(&locks[slot]) != 0 ? 1 : 0;
}
