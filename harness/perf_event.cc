// SPDX-License-Identifier: Apache-2.0
// The one way the harness opens a perf event.  glibc has no wrapper for the
// system call; this function is alone in its file so that a test program can
// put its own in its place with the linker's --wrap=open_perf_event.
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "counters.h"

extern "C" int open_perf_event(perf_event_attr *attr, pid_t pid, int cpu, int group_fd,
                               unsigned long flags) {
    return int(syscall(SYS_perf_event_open, attr, pid, cpu, group_fd, flags));
}
