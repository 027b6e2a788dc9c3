// SPDX-License-Identifier: Apache-2.0
// conn_teardown's per-participant record, kept at the start of the
// participant's per-thread block.  Its tests drive the module's hooks with
// the same record.
#ifndef DRAVIK_BENCHMARKS_CONN_TEARDOWN_H
#define DRAVIK_BENCHMARKS_CONN_TEARDOWN_H

#include <netinet/in.h>

// Four heap arrays of B entries each, allocated by benchmark_initworker and
// kept until the process exits; index i ties them together.
struct conn_tsd {
    int *listen_fds;
    int *accepted_fds;
    int *client_fds;
    sockaddr_in *listen_addrs;
};

#endif
