// SPDX-License-Identifier: Apache-2.0
// The clock every time stamp comes from, and the start-up calibration of what
// two back-to-back readings cost and how fine the clock steps.
#include <time.h>

#include <cmath>

#include "internal.h"

int64_t nsecs_overhead = 0;
int64_t nsecs_resolution = 0;

// CLOCK_MONOTONIC, so that a step of the wall clock during a run neither
// stretches the run nor spoils a sample; cut to whole microseconds, so that
// the clock still steps by 1 us and the calibration, the derived batch size
// and every figure stay those of a microsecond clock.
static int64_t monotonic_usecs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + int64_t(ts.tv_nsec) / 1000;
}

int64_t getnsecs() {
    return monotonic_usecs() * 1000;
}

int64_t getusecs() {
    return monotonic_usecs();
}

// Volatile, so the spin cannot be optimised away; 64 bits, so i x spin length
// cannot overflow.
static void spin(int64_t n) {
    volatile int64_t c = n;
    while (c > 0) {
        int64_t next = c - 1;
        c = next;
    }
}

// The smallest positive step among the first measurement and the differences
// of successive ones.  Two back-to-back readings usually fall within one tick
// of a microsecond clock, so the first measurement alone would often say 0.
int64_t select_resolution(const int64_t *measurements, int n) {
    int32_t best = 0;
    auto consider = [&best](uint64_t step) {
        int32_t d = static_cast<int32_t>(static_cast<uint32_t>(step));
        if (d > 0 && (best == 0 || d < best)) best = d;
    };
    if (n > 0) consider(static_cast<uint64_t>(measurements[0]));
    for (int i = 1; i < n; ++i)
        consider(static_cast<uint64_t>(measurements[i]) -
                 static_cast<uint64_t>(measurements[i - 1]));
    return best == 0 ? 1 : best;
}

int64_t get_nsecs_resolution() {
    constexpr int64_t max_spin = 10000000;
    getnsecs();
    int64_t spin_length = max_spin;
    for (int64_t i = 1; i < max_spin; ++i) {
        int64_t t0 = getnsecs();
        spin(i);
        int64_t t1 = getnsecs();
        if (t1 > t0) {
            spin_length = i;
            break;
        }
    }
    int64_t measurements[1000];
    for (int i = 0; i < 1000; ++i) {
        int64_t t0 = getnsecs();
        spin(i * spin_length);
        int64_t t1 = getnsecs();
        measurements[i] = t1 - t0;
    }
    return select_resolution(measurements, 1000);
}

// The mean of the pairs after trimming until a pass drops nothing.
int64_t overhead_from(double *pairs, int n) {
    run_stats stats{};
    crunch_stats(pairs, n, &stats);
    for (;;) {
        int dropped = trim_pass(pairs, n, &stats);
        if (dropped == 0) break;
        n -= dropped;
        crunch_stats(pairs, n, &stats);
    }
    bool representable = std::isfinite(stats.mean) && std::fabs(stats.mean) < 9e18;
    return representable ? static_cast<int64_t>(stats.mean) : 0;
}

void calibrate_clock() {
    for (int i = 0; i < 3; ++i) getnsecs();
    double pairs[1000];
    for (double &pair : pairs) {
        int64_t t0 = getnsecs();
        int64_t t1 = getnsecs();
        pair = static_cast<double>(t1 - t0);
    }
    nsecs_overhead = overhead_from(pairs, 1000);
    nsecs_resolution = get_nsecs_resolution();
}
