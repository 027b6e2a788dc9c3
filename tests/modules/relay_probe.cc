// SPDX-License-Identifier: Apache-2.0
// relay_probe: the relay ring with slots that log what happens to them, so a
// test can check the ring's order of operations without trusting any real
// primitive.  A slot is a flag under a mutex (as in relay_wakeup); every
// completed block and every unblock is appended, under one log lock, while
// the slot's mutex is held, so the log's order agrees with the slots' own.
// After the run the driver prints the log, the relay records and the run
// totals after the result line.
#include <cstdio>

#include "internal.h"
#include "relay_ring.h"

extern const int relay_step = 1;

namespace {

constexpr int log_capacity = 1 << 20;

struct probe_slot {
    pthread_mutex_t mx;
    pthread_cond_t cv;
    int taken;
    int holder;
};

struct probe_event {
    int who;
    char op;  // 'B' block completed, 'U' unblock
    int slot;
};

struct probe_log {
    pthread_mutex_t lock;
    int used;
    int overflowed;
    probe_event events[log_capacity];
};

int nlocks;
probe_slot *slots;
probe_log *events;

int caller() {
    return getpindex() * dv_optT + gettindex();
}

void append(int who, char op, int slot) {
    pthread_mutex_lock(&events->lock);
    if (events->used < log_capacity)
        events->events[events->used++] = probe_event{who, op, slot};
    else
        events->overflowed = 1;
    pthread_mutex_unlock(&events->lock);
}

}  // namespace

int benchmark_init(void) {
    dv_tsdsize = sizeof(relay_tsd);
    dv_defN = "relay_probe";
    return 0;
}

int benchmark_initrun(void) {
    nthreads = dv_optP * dv_optT;
    nlocks = 2 * nthreads;
    slots = static_cast<probe_slot *>(mapshared(sizeof(probe_slot) * size_t(nlocks)));
    events = static_cast<probe_log *>(mapshared(sizeof(probe_log)));
    if (slots == nullptr || events == nullptr) return -1;
    initsharedmutex(&events->lock);
    for (int k = 0; k < nlocks; ++k) {
        initsharedmutex(&slots[k].mx);
        initsharedcond(&slots[k].cv);
        slots[k].holder = -1;
    }
    return 0;
}

int block(int slot) {
    int who = caller();
    probe_slot &s = slots[slot];
    pthread_mutex_lock(&s.mx);
    while (s.taken) pthread_cond_wait(&s.cv, &s.mx);
    s.taken = 1;
    s.holder = who;
    append(who, 'B', slot);
    pthread_mutex_unlock(&s.mx);
    return 0;
}

// Freeing a slot one does not hold is the fault an owner-bound primitive
// would reject; count it the way such a primitive's error would be counted.
int unblock(int slot) {
    int who = caller();
    probe_slot &s = slots[slot];
    pthread_mutex_lock(&s.mx);
    int fault = s.taken && s.holder == who ? 0 : 1;
    append(who, 'U', slot);
    s.taken = 0;
    s.holder = -1;
    pthread_cond_signal(&s.cv);
    pthread_mutex_unlock(&s.mx);
    return fault;
}

int benchmark_finirun(void) {
    std::printf("total cycles %llu count %lld errors %lld overflow %d\n",
                static_cast<unsigned long long>(dv_barrier->cycles),
                static_cast<long long>(dv_barrier->count_total),
                static_cast<long long>(dv_barrier->errors_total), events->overflowed);
    for (int p = 0; p < dv_optP; ++p)
        for (int t = 0; t < dv_optT; ++t) {
            const auto *r = static_cast<const relay_tsd *>(gettsd(p, t));
            std::printf("rec %d %d %d %d %d %d %d %d\n", p, t, r->inited, r->index, r->own_a,
                        r->own_b, r->next_a, r->next_b);
        }
    for (int e = 0; e < events->used; ++e)
        std::printf("ev %d %c %d\n", events->events[e].who, events->events[e].op,
                    events->events[e].slot);
    std::fflush(stdout);
    return 0;
}
