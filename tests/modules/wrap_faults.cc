// SPDX-License-Identifier: Apache-2.0
// Linked with -Wl,--wrap=mmap,--wrap=calloc,--wrap=fork into a relay program,
// so that a test can make the program's own calls fail where no real limit
// could be reached safely.  DRAVIK_TEST_FAULT chooses the fault:
//   mmap:N     the Nth mmap fails with ENOMEM (unset: the first, which is the
//              relay's slot mapping)
//   calloc:N   the Nth calloc fails with ENOMEM
//   stop:N     after the Nth fork the driver sends itself SIGTERM and notes
//              every fork on standard error as "forked <pid>"
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__real_mmap(void *, size_t, int, int, int, off_t);
void *__real_calloc(size_t, size_t);
pid_t __real_fork();
}

namespace {

struct fault {
    char call[8] = "mmap";
    long nth = 1;
};

fault chosen() {
    static fault f;
    static bool read = false;
    if (!read) {
        read = true;
        const char *setting = std::getenv("DRAVIK_TEST_FAULT");
        const char *colon = setting ? std::strchr(setting, ':') : nullptr;
        if (colon != nullptr && size_t(colon - setting) < sizeof f.call) {
            std::memcpy(f.call, setting, size_t(colon - setting));
            f.call[colon - setting] = '\0';
            f.nth = std::atol(colon + 1);
        }
    }
    return f;
}

bool this_one_fails(const char *call, long *calls) {
    fault f = chosen();
    return std::strcmp(f.call, call) == 0 && ++*calls == f.nth;
}

long mmaps, callocs, forks;

}  // namespace

extern "C" void *__wrap_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (this_one_fails("mmap", &mmaps)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return __real_mmap(addr, length, prot, flags, fd, offset);
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
    if (this_one_fails("calloc", &callocs)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}

extern "C" pid_t __wrap_fork() {
    pid_t pid = __real_fork();
    if (pid <= 0 || std::strcmp(chosen().call, "stop") != 0) return pid;
    char line[64];
    int n = std::snprintf(line, sizeof line, "forked %ld\n", long(pid));
    if (n > 0) {
        ssize_t ignored = write(2, line, size_t(n));
        (void)ignored;
    }
    // The driver blocks its stop signals while it forks: this one stays pending.
    if (++forks == chosen().nth) kill(getpid(), SIGTERM);
    return pid;
}
