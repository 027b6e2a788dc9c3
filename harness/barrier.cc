// SPDX-License-Identifier: Apache-2.0
// The run record: a generation-counting barrier shared by every participant
// of every process, which also folds each batch cycle into one sample.
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "internal.h"

// Participants meet in barrier_queue, whose mutex also serialises update_stats, so results are
// folded without further locking. Each result widens the cycle's time span and adds to its counts;
// the last arrival turns these into a sample and then releases the waiters. The header and both
// sample arrays occupy one shared block, whose size depends on capacity alone.
static size_t record_bytes(int capacity) {
    return sizeof(run_barrier) + (sizeof(double) + sizeof(int64_t)) * size_t(capacity);
}

run_barrier *barrier_create(int nparties, int capacity) {
    // Later code relies on both minimums: capacity is a modulus, and the last arrival is
    // recognised by nparties - 1.
    if (nparties < 1 || capacity < 1) {
        errno = EINVAL;
        return nullptr;
    }
    auto *barrier = static_cast<run_barrier *>(mapshared(record_bytes(capacity)));
    if (barrier == nullptr) return nullptr;
    barrier->capacity = capacity;
    barrier->nparties = nparties;
    barrier->running = 0;
    barrier->samples = reinterpret_cast<double *>(barrier + 1);
    barrier->ends = reinterpret_cast<int64_t *>(barrier->samples + capacity);
    initsharedmutex(&barrier->lock);
    initsharedcond(&barrier->cv);

    barrier->generation = 0;
    barrier->arrived = 0;
    barrier->count_total = 0;
    barrier->errors_total = 0;
    return barrier;
}

int barrier_destroy(run_barrier *barrier) {
    if (barrier != nullptr) munmap(barrier, record_bytes(barrier->capacity));
    return 0;
}

static int64_t saturating_add(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Addition overflows only when both operands have the same sign, so b alone tells which limit
    // was crossed.
    return b > 0 ? INT64_MAX : INT64_MIN;
}

static void saturating_increment(int32_t &counter) {
    if (counter < INT32_MAX) counter = counter + 1;
}

// Call with the lock held and before arrived is incremented: 0 marks the cycle's first result,
// nparties - 1 its last.
void update_stats(run_barrier *barrier, const batch_result *result) {
    if (barrier->arrived == 0) {
        barrier->batch_t0 = result->t_start;
        barrier->batch_t1 = result->t_end;
        barrier->batch_count = 0;
        barrier->batch_errors = 0;
    } else {
        if (result->t_start < barrier->batch_t0) barrier->batch_t0 = result->t_start;
        if (result->t_end > barrier->batch_t1) barrier->batch_t1 = result->t_end;
    }
    barrier->batch_count = saturating_add(barrier->batch_count, result->count);
    barrier->batch_errors = saturating_add(barrier->batch_errors, result->errors);
    if (barrier->arrived != barrier->nparties - 1) return;

    double elapsed = double(barrier->batch_t1) - double(barrier->batch_t0) - double(nsecs_overhead);
    if (double(100 * nsecs_resolution) > elapsed) saturating_increment(barrier->quantized);
    barrier->count_total = saturating_add(barrier->count_total, barrier->batch_count);
    barrier->errors_total = saturating_add(barrier->errors_total, barrier->batch_errors);
    // Time per operation as one participant sees it: 4 participants doing 1000 each in 8000 ns
    // give 4 x (8000 / 4000) = 8 ns.
    double sample = double(barrier->nparties) * (elapsed / double(barrier->batch_count));
    if (barrier->cycles == 0) barrier->first_start = barrier->batch_t0;
    // Once full, the arrays wrap: with capacity 3, the fourth cycle overwrites slot 0.
    uint64_t slot = barrier->cycles++ % uint64_t(barrier->capacity);
    barrier->samples[slot] = sample;
    barrier->ends[slot] = barrier->batch_t1;
    std::atomic_ref<int32_t> nsamples(barrier->nsamples);
    int32_t n = nsamples.load(std::memory_order_relaxed);
    // The lock admits one writer at a time, so a separate load and store lose no increment. The
    // count keeps growing past capacity.
    if (n < INT32_MAX) nsamples.store(n + 1, std::memory_order_relaxed);
}

int barrier_queue(run_barrier *barrier, batch_result *result) {
    pthread_mutex_lock(&barrier->lock);
    if (result != nullptr) update_stats(barrier, result);
    // Waiters watch the generation, not arrived, which is reset at once for the next cycle; a
    // spurious wake-up finds g unchanged and waits again.
    uint32_t g = barrier->generation;
    barrier->arrived += 1;
    if (barrier->arrived == barrier->nparties) {
        barrier->arrived = 0;
        barrier->generation = g + 1;
        pthread_cond_broadcast(&barrier->cv);
    } else {
        while (barrier->generation == g) pthread_cond_wait(&barrier->cv, &barrier->lock);
    }
    pthread_mutex_unlock(&barrier->lock);
    return 0;
}
