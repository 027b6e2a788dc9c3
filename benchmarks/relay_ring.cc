// SPDX-License-Identifier: Apache-2.0
// The relay ring's batch, shared by every relay program.  Each pass hands the
// wake-up around the whole ring twice, once through the second slots and once
// through the first, so one iteration is one trip through all N participants.
#include "relay_ring.h"

#include "dravik.h"

int nthreads;

// Every participant takes its successor's first slot before the start
// barrier, so only participant 0's first slot is free when the batch starts.
int benchmark_initbatch(void *tsd) {
    auto *record = static_cast<relay_tsd *>(tsd);
    if (!record->inited)
        *record = relay_fill(getpindex() * dv_optT + gettindex(), nthreads, relay_step);
    return block(record->next_a);
}

int benchmark(void *tsd, batch_result *result) {
    const relay_tsd record = *static_cast<relay_tsd *>(tsd);
    const int own_a = record.own_a, own_b = record.own_b;
    const int next_a = record.next_a, next_b = record.next_b;
    int64_t errors = block(own_a);
    int64_t iterations = 0;  // 64 bits: a batch size near INT_MAX must not overflow the step
    while (iterations < dv_optB) {
        errors += unblock(own_a);
        errors += block(next_b);
        errors += unblock(next_a);
        errors += block(own_b);  // woken through the second slot
        errors += unblock(own_b);
        errors += block(next_a);
        errors += unblock(next_b);
        errors += block(own_a);  // woken through the first slot
        iterations += 2;
    }
    errors += unblock(next_a);
    errors += unblock(own_a);
    result->count = iterations;
    result->errors += errors;
    return 0;
}
