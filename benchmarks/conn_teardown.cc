// SPDX-License-Identifier: Apache-2.0
// conn_teardown: the cost of closing the accepted (server) end of an
// established loopback TCP connection while its client end is still open, so
// that every timed close is the first close of its connection.  Each
// participant keeps B listening sockets of its own for the whole run and
// opens one fresh connection to each before every batch; nothing but the B
// close calls falls inside the timed call.
#include "conn_teardown.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dravik.h"
#include "program_facts.h"

constexpr uint16_t first_port = conn_teardown_first_port;
constexpr int listen_backlog = 5;
constexpr int ports_in_a_turn = 65535;  // every port but 0

// A participant whose arrays could not all be allocated sets up nothing.
static bool has_arrays(const conn_tsd *c) {
    return c->listen_fds != nullptr && c->accepted_fds != nullptr && c->client_fds != nullptr &&
           c->listen_addrs != nullptr;
}

int benchmark_init(void) {
    dv_tsdsize = sizeof(conn_tsd);
    dv_defB = conn_teardown_default_batch;
    std::snprintf(dv_usage, sizeof dv_usage, "notes: measures close() on local TCP connections");
    return 0;
}

int benchmark_initrun(void) {
    // 64 bits: 3 x B x T overflows an int long before -B and -T do.
    int64_t need = conn_teardown_open_files(std::max(dv_optB, 0), dv_optT);
    if (need > INT_MAX) {
        std::fprintf(stderr, "%s: -B x -T too large for the open-file limit\n", dv_procname);
        std::exit(3);
    }
    setfdlimit(int(need));
    return 0;
}

// A socket ready to bind, or -1 after its failure is reported and counted.
static int reusable_socket(int *failures) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd == -1) {
        std::perror("socket");
        ++*failures;
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1) {
        std::perror("setsockopt");
        ++*failures;
    }
    return fd;
}

// getaddrinfo rather than gethostbyname: every participant looks the name up
// at the same time, and each needs a result of its own.
static bool localhost_address(in_addr *address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo("localhost", nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Binds and listens on the first free port from *port upward, wrapping past
// 65535 to 1 and never trying 0, which would let the kernel pick a port no
// connection targets.  Returns the listening socket, or -1 when there is none;
// the socket may be replaced on the way, so fd is handed over, not borrowed.
static int search_port(int fd, in_addr address, uint16_t *port, sockaddr_in *bound, int *failures) {
    for (int tried = 0; tried < ports_in_a_turn; ++tried) {
        if (*port == 0) *port = 1;
        std::memset(bound, 0, sizeof *bound);
        bound->sin_family = AF_INET;
        bound->sin_port = htons(*port);
        bound->sin_addr = address;
        ++*port;
        if (bind(fd, reinterpret_cast<const sockaddr *>(bound), sizeof *bound) == -1) {
            if (errno == EADDRINUSE) continue;
            // Another port cannot mend a bind that fails for any other reason.
            std::perror("bind");
            ++*failures;
            close(fd);
            return -1;
        }
        if (listen(fd, listen_backlog) == 0) return fd;
        if (errno != EADDRINUSE) {
            std::perror("listen");
            ++*failures;
            close(fd);
            return -1;
        }
        // SO_REUSEADDR let another socket bind this port too, and it listened
        // first.  A bound socket cannot be bound again, so start afresh.
        close(fd);
        fd = reusable_socket(failures);
        if (fd == -1) return -1;
    }
    errno = EADDRINUSE;
    std::perror("bind");
    ++*failures;
    close(fd);
    return -1;
}

int benchmark_initworker(void *tsd) {
    auto *c = static_cast<conn_tsd *>(tsd);
    if (dv_optB <= 0) return 0;
    size_t n = size_t(dv_optB);
    int failures = 0;
    // Never freed: the arrays live until the process exits.
    c->listen_fds = static_cast<int *>(std::malloc(n * sizeof(int)));
    if (c->listen_fds == nullptr) ++failures;
    c->accepted_fds = static_cast<int *>(std::malloc(n * sizeof(int)));
    if (c->accepted_fds == nullptr) ++failures;
    c->client_fds = static_cast<int *>(std::malloc(n * sizeof(int)));
    if (c->client_fds == nullptr) ++failures;
    c->listen_addrs = static_cast<sockaddr_in *>(std::malloc(n * sizeof(sockaddr_in)));
    if (c->listen_addrs == nullptr) ++failures;
    if (c->listen_fds != nullptr) std::fill_n(c->listen_fds, n, -1);
    if (!has_arrays(c)) return failures;
    std::fill_n(c->accepted_fds, n, -1);
    std::fill_n(c->client_fds, n, -1);

    uint16_t port = first_port;
    for (size_t i = 0; i < n; ++i) {
        int fd = reusable_socket(&failures);
        if (fd == -1) continue;
        in_addr address;
        if (!localhost_address(&address)) {
            ++failures;
            close(fd);
            continue;
        }
        c->listen_fds[i] = search_port(fd, address, &port, &c->listen_addrs[i], &failures);
    }
    return failures;
}

int benchmark_initbatch(void *tsd) {
    auto *c = static_cast<conn_tsd *>(tsd);
    if (dv_optB <= 0 || !has_arrays(c)) return 0;
    size_t n = size_t(dv_optB);
    // An index that fails below must hold no descriptor number of an earlier
    // batch, which by now may name someone else's descriptor.
    std::fill_n(c->accepted_fds, n, -1);
    std::fill_n(c->client_fds, n, -1);
    int failures = 0;
    for (size_t i = 0; i < n; ++i) {
        if (c->listen_fds[i] == -1) continue;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd == -1) {
            std::perror("socket");
            ++failures;
            continue;
        }
        c->client_fds[i] = fd;
        if (fcntl(fd, F_SETFL, O_NONBLOCK) == -1) {
            std::perror("fcnt");
            ++failures;
            continue;
        }
        const sockaddr_in *target = &c->listen_addrs[i];
        if (connect(fd, reinterpret_cast<const sockaddr *>(target), sizeof *target) == -1 &&
            errno != EINPROGRESS) {
            std::perror("connect");
            ++failures;
            continue;
        }
        sockaddr_in peer;
        socklen_t peer_size = sizeof peer;
        int accepted = accept(c->listen_fds[i], reinterpret_cast<sockaddr *>(&peer), &peer_size);
        if (accepted == -1) {
            std::perror("accept");
            ++failures;
            continue;
        }
        c->accepted_fds[i] = accepted;
    }
    return failures;
}

int benchmark(void *tsd, batch_result *result) {
    auto *c = static_cast<conn_tsd *>(tsd);
    if (dv_optB <= 0) {
        result->count = 0;
        return 0;
    }
    int n = dv_optB;
    if (!has_arrays(c)) {
        result->errors += n;
    } else {
        // An index without an accepted end is an error, never a close of -1
        // or of a number it does not own.
        const int *accepted = c->accepted_fds;
        int64_t errors = 0;
        for (int i = 0; i < n; ++i)
            if (accepted[i] == -1 || close(accepted[i]) == -1) ++errors;
        result->errors += errors;
    }
    result->count = n;
    return 0;
}

int benchmark_finibatch(void *tsd) {
    auto *c = static_cast<conn_tsd *>(tsd);
    if (dv_optB <= 0 || !has_arrays(c)) return 0;
    for (int i = 0; i < dv_optB; ++i)
        if (c->client_fds[i] != -1) close(c->client_fds[i]);
    return 0;
}

int benchmark_finiworker(void *tsd) {
    auto *c = static_cast<conn_tsd *>(tsd);
    if (dv_optB <= 0 || c->listen_fds == nullptr) return 0;
    for (int i = 0; i < dv_optB; ++i)
        if (c->listen_fds[i] != -1) close(c->listen_fds[i]);
    return 0;
}
