// SPDX-License-Identifier: Apache-2.0
// Linked with -Wl,--wrap=pthread_mutex_unlock into relay_tlock: every unlock
// first spins a fixed number of empty steps, so each hand-off of the ring
// costs a fixed amount more.  It is the known change of a ring that
// scripts/verdict-rates must find under --pin-one; DRAVIK_SLOWER_STEPS is
// chosen so that relay_tlock -P 1 -T 2 on one CPU reads about 12 % more on
// the machine it was tuned on (see docs/measuring.md).
#include <pthread.h>

extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t *);

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t *m) {
    // The memory clobber keeps every step: the compiler may not fold them.
    for (int i = 0; i < DRAVIK_SLOWER_STEPS; ++i) asm volatile("" ::: "memory");
    return __real_pthread_mutex_unlock(m);
}
