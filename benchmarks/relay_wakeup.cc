// SPDX-License-Identifier: Apache-2.0
// relay_wakeup: a wake-up handed around the ring through condition
// variables.  A slot is a flag guarded by its own mutex; the mutex is held
// only for a few instructions, so what is measured is the wait and the signal
// that ends it.  -o signals after the mutex is released.
#include <cstdio>

#include "dravik.h"
#include "relay_ring.h"

extern const int relay_step = 1;

static bool opto;
static int nlocks;
static pthread_mutex_t *mxs;
static pthread_cond_t *cvs;
static int *conds;  // 1 while the slot is taken; read and written under mxs[k]

int benchmark_init(void) {
    dv_tsdsize = sizeof(relay_tsd);
    std::snprintf(dv_optstr, sizeof dv_optstr, "os");
    dv_defN = "cscd_cond";
    std::snprintf(dv_usage, sizeof dv_usage,
                  "       [-o] (do signal outside mutex)\n"
                  "notes: thread cascade using pthread_conds\n");
    return 0;
}

// -s is in the option string but is no option of this program.
int benchmark_optswitch(int opt, char *) {
    if (opt != 'o') return -1;
    opto = true;
    return 0;
}

int benchmark_initrun(void) {
    nthreads = dv_optP * dv_optT;
    nlocks = 2 * nthreads;
    size_t n = size_t(nlocks);
    mxs = static_cast<pthread_mutex_t *>(mapshared(sizeof(pthread_mutex_t) * n));
    if (mxs == nullptr) {
        std::perror("mmap");
        return -1;
    }
    cvs = static_cast<pthread_cond_t *>(mapshared(sizeof(pthread_cond_t) * n));
    if (cvs == nullptr) {
        std::perror("mmap");
        return -1;
    }
    conds = static_cast<int *>(mapshared(sizeof(int) * n));
    if (conds == nullptr) {
        std::perror("mmap");
        return -1;
    }
    for (int k = 0; k < nlocks; ++k) {
        initsharedmutex(&mxs[k]);
        initsharedcond(&cvs[k]);
        conds[k] = 0;
    }
    return 0;
}

int block(int slot) {
    pthread_mutex_lock(&mxs[slot]);
    while (conds[slot] != 0) pthread_cond_wait(&cvs[slot], &mxs[slot]);
    conds[slot] = 1;
    pthread_mutex_unlock(&mxs[slot]);
    return 0;
}

// Either order is safe: the waiter tests the flag again under the mutex.
int unblock(int slot) {
    pthread_mutex_lock(&mxs[slot]);
    conds[slot] = 0;
    if (opto) {
        pthread_mutex_unlock(&mxs[slot]);
        pthread_cond_signal(&cvs[slot]);
    } else {
        pthread_cond_signal(&cvs[slot]);
        pthread_mutex_unlock(&mxs[slot]);
    }
    return 0;
}
