// SPDX-License-Identifier: Apache-2.0
// nbio_toggle: the cost of one fcntl call that reads a socket's status flags
// or writes them back with O_NONBLOCK set or cleared.  Every participant of
// every process works on the one socket made before the fork, so they all
// change one shared set of flags.
#include <fcntl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dravik.h"

static int fd = -1;

int benchmark_init(void) {
    std::snprintf(dv_usage, sizeof dv_usage,
                  "notes: measures F_GETFL/F_SETFL O_NDELAY on socket\n");
    dv_tsdsize = 0;
    return 0;
}

int benchmark_initrun(void) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd == -1) {
        std::perror("socket");
        std::exit(1);
    }
    return 0;
}

int benchmark(void *, batch_result *result) {
    int64_t i = 0;  // 64 bits: a batch size near INT_MAX must not overflow the step
    while (i < dv_optB) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) result->errors++;
        if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) result->errors++;
        flags = fcntl(fd, F_GETFL);
        if (flags < 0) result->errors++;
        if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) result->errors++;
        i += 4;
    }
    result->count = i;
    return 0;
}
