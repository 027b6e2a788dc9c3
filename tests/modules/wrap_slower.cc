// SPDX-License-Identifier: Apache-2.0
// Linked with -Wl,--wrap=fcntl into nbio_toggle: every fcntl call first
// spins a fixed number of empty steps, so the program is slower by a fixed
// amount a call.  It is the known change that scripts/verdict-rates must
// find; DRAVIK_SLOWER_STEPS is chosen so that nbio_toggle -P 1 -T 1 reads
// about 12 % more on the machine it was tuned on (see docs/measuring.md).
#include <fcntl.h>

#include <cstdarg>

extern "C" int __real_fcntl(int, int, ...);

extern "C" int __wrap_fcntl(int fd, int cmd, ...) {
    // The memory clobber keeps every step: the compiler may not fold them.
    for (int i = 0; i < DRAVIK_SLOWER_STEPS; ++i) asm volatile("" ::: "memory");
    // nbio_toggle asks F_GETFL, which takes no argument, and F_SETFL, an int.
    if (cmd == F_GETFL) return __real_fcntl(fd, cmd);
    va_list ap;
    va_start(ap, cmd);
    int arg = va_arg(ap, int);
    va_end(ap);
    return __real_fcntl(fd, cmd, arg);
}
