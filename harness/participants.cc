// SPDX-License-Identifier: Apache-2.0
// The participants: the threads of one process and the batch loop each runs,
// with the barrier on either side of the timed call.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "affinity.h"
#include "counters.h"
#include "internal.h"

static bool still_running() {
    return std::atomic_ref<int32_t>(dv_barrier->running).load(std::memory_order_relaxed) != 0;
}

static void stop_test(int64_t t_end) {
    int32_t recorded =
        std::atomic_ref<int32_t>(dv_barrier->nsamples).load(std::memory_order_relaxed);
    if (t_end > dv_barrier->deadline && (dv_optC == 0 || dv_optC < recorded))
        std::atomic_ref<int32_t>(dv_barrier->running).store(0, std::memory_order_relaxed);
}

// At most one 10 ms sleep per 75 ms, so batches start just after a clock tick.
static void alignment_pause(int64_t *last_pause) {
    int64_t now = getnsecs();
    if (now - *last_pause > 75000000) {
        poll(nullptr, 0, 10);
        *last_pause = now;
    }
}

void *worker_thread(void *block) {
    pin_participant();
    batch_result result{};
    int64_t errors = benchmark_initworker(block);
    participant_counters counters;
    if (still_running()) {
        int64_t last_pause = 0;
        do {
            result.count = 0;
            errors += benchmark_initbatch(block);
            result.errors = errors;
            if (dv_optA) alignment_pause(&last_pause);
            counters.start_once();
            barrier_queue(dv_barrier, nullptr);
            result.t_start = getnsecs();
            benchmark(block, &result);
            result.t_end = getnsecs();
            stop_test(result.t_end);
            barrier_queue(dv_barrier, &result);
            benchmark_finibatch(block);
            errors = 0;
        } while (still_running());
        counters.finish(dv_barrier);
    }
    benchmark_finiworker(block);
    return nullptr;
}

// Created threads learn their index here, before any hook can ask for it.
static void *participant_thread(void *arg) {
    tindex = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    return worker_thread(gettsd(pindex, tindex));
}

void worker_process() {
    for (int t = 1; t < dv_optT; ++t) {
        int rc = pthread_create(&tids[t], nullptr, participant_thread,
                                reinterpret_cast<void *>(static_cast<intptr_t>(t)));
        if (rc != 0) {
            // Other participants are live and blocked: end the process without
            // running static destructors under them.
            errno = rc;
            std::perror("pthread_create");
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(1);
        }
    }
    worker_thread(gettsd(pindex, 0));
    for (int t = 1; t < dv_optT; ++t) pthread_join(tids[t], nullptr);
}
