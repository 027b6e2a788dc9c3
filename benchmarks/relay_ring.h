// SPDX-License-Identifier: Apache-2.0
// The relay ring shared by every relay program: N participants, two slots
// each, and one wake-up that travels through all 2N slots in a fixed circuit.
// relay_ring.cc holds the one benchmark_initbatch and benchmark; a relay
// module supplies only its slots (block, unblock, relay_step) and set-up.
#ifndef DRAVIK_BENCHMARKS_RELAY_RING_H
#define DRAVIK_BENCHMARKS_RELAY_RING_H

#include <cstdint>

// A participant's relay record, at the start of its per-thread block.  The
// slot fields hold slot numbers times relay_step.
struct relay_tsd {
    int32_t inited;  // 0 until the first batch fills it
    int32_t index;   // ring number, kept for reference only
    int32_t own_a;
    int32_t own_b;
    int32_t next_a;
    int32_t next_b;
};

// N = dv_optP x dv_optT, set by the module's benchmark_initrun.
extern int nthreads;

// Supplied by each relay module.  Both return 1 when the primitive reported
// failure, else 0.
int block(int slot);
int unblock(int slot);
// What one slot number is worth in the record: 1, or 2 where a slot is the
// byte at offset 2k of a file.
extern const int relay_step;

// The record of ring number i (0 <= i < n) in a ring of n participants.  The
// last participant takes participant 0's slots swapped, which joins the first
// and second slots into one circuit.  Needs 2 x n x step <= INT32_MAX.
constexpr relay_tsd relay_fill(int32_t i, int32_t n, int32_t step) {
    int32_t r = (i + 1) % n;
    bool last = i >= n - 1;
    relay_tsd record{};
    record.inited = 1;
    record.index = i;
    record.own_a = 2 * i * step;
    record.own_b = (2 * i + 1) * step;
    record.next_a = (last ? 2 * r + 1 : 2 * r) * step;
    record.next_b = (last ? 2 * r : 2 * r + 1) * step;
    return record;
}

// The largest ring whose record fits in int32 for this step.
constexpr int64_t relay_max_ring(int32_t step) {
    return int64_t(INT32_MAX) / (2 * int64_t(step));
}

#endif
