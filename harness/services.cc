// SPDX-License-Identifier: Apache-2.0
// Services for modules: who the calling participant is, where its per-thread
// block lies, the open-file limit, and the shared memory and process-shared
// locks that participants of different processes meet through.
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "counters.h"
#include "internal.h"

int pindex = -1;
thread_local int tindex = 0;
pid_t *pids = nullptr;
pthread_t *tids = nullptr;
char *tsdseg = nullptr;
int64_t tsdsize = 0;
run_barrier *dv_barrier = nullptr;

// The index is set by the thread's own start routine rather than looked up in
// tids, which its creator may still be filling while the thread runs.
int gettindex() {
    return tids == nullptr ? -1 : tindex;
}

int getpindex() {
    return pindex;
}

void *gettsd(int p, int t) {
    if (tsdseg == nullptr || p < 0 || t < 0 || p >= dv_optP || t >= dv_optT) return nullptr;
    return tsdseg + (int64_t(p) * dv_optT + t) * tsdsize;
}

static int64_t as_signed(rlim_t limit) {
    return limit == RLIM_INFINITY || limit > rlim_t(INT64_MAX) ? INT64_MAX : int64_t(limit);
}

int setfdlimit(int n) {
    // The perf counters' descriptors come on top of what the module needs.
    int64_t want = int64_t(n) + counter_descriptors();
    rlimit limits;
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) {
        std::perror("getrlimit");
        std::exit(1);
    }
    if (as_signed(limits.rlim_cur) > want) return 0;
    int64_t hard = as_signed(limits.rlim_max);
    limits.rlim_cur = rlim_t(want);
    if (hard < want) limits.rlim_max = rlim_t(want);
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0) {
        std::perror("setrlimit");
        // A process that may raise its hard limit is held only by fs.nr_open.
        int64_t nr_open = read_count_file("/proc/sys/fs/nr_open");
        bool by_kernel =
            nr_open >= 0 && (capability_effective("", cap_sys_resource) || hard == INT64_MAX);
        std::fprintf(stderr,
                     "%s: needs %lld open files, but the limit is %lld (%s): use fewer "
                     "participants or a smaller batch, or raise the limit\n",
                     dv_procname, static_cast<long long>(want),
                     static_cast<long long>(by_kernel ? nr_open : hard),
                     by_kernel ? "fs.nr_open" : "hard limit");
        std::exit(3);
    }
    return 0;
}

void *mapshared(size_t bytes) {
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANON, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

int initsharedmutex(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int initsharedcond(pthread_cond_t *cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    int rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

int nop() {
    return 1;
}
