// SPDX-License-Identifier: Apache-2.0
// Standard output carries a run's only result, so a program whose output was
// lost must not end as if it had succeeded: its descriptors are made safe at
// start-up, and every write to standard output is checked at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

int output_errno = 0;  // the first failure to write standard output

void report_lost_output(const char *program, int error) {
    std::fprintf(stderr, "%s: write error on standard output: %s\n", program, std::strerror(error));
    std::fflush(stderr);
}

}  // namespace

void open_standard_descriptors(const char *argv0) {
    bool output_closed = false;
    // In order, so that each open takes the lowest free descriptor: this one.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) output_closed = true;
        int opened = open("/dev/null", O_RDWR);
        if (opened != -1 && opened != fd) close(opened);
    }
    if (!output_closed) return;
    const char *name = argv0 != nullptr ? argv0 : "";
    const char *slash = std::strrchr(name, '/');
    report_lost_output(slash ? slash + 1 : name, EBADF);
    std::exit(1);
}

void flush_output() {
    if (std::fflush(stdout) != 0 && output_errno == 0) output_errno = errno;
}

int output_status() {
    flush_output();
    // The error flag without a failure of ours: a write inside printf failed
    // and its error number is gone.
    if (output_errno == 0 && std::ferror(stdout)) output_errno = EIO;
    if (output_errno == 0) return 0;
    report_lost_output(dv_procname, output_errno);
    return 1;
}

void exit_after_output(int status) {
    std::exit(output_status() != 0 ? 1 : status);
}
