// SPDX-License-Identifier: Apache-2.0
// conn_teardown's hooks driven directly in this process, on the module's own
// record: which descriptors the timed call closes, and that an index without
// a connection never closes a number that is not its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "conn_teardown.h"
#include "dravik.h"
#include "files.h"
#include "localhost.h"
#include "proc.h"

namespace {

// The module keeps its arrays until its process exits; this process goes on
// to other cases, so it frees them itself.
void free_arrays(conn_tsd *c) {
    std::free(c->listen_fds);
    std::free(c->accepted_fds);
    std::free(c->client_fds);
    std::free(c->listen_addrs);
    *c = conn_tsd{};
}

class ConnHooks : public ::testing::Test {
  protected:
    static constexpr int batch = 3;
    conn_tsd c{};

    void SetUp() override {
        SKIP_UNLESS_LOCALHOST_RESOLVES();
        dv_optB = batch;
        dv_optT = 1;
        ASSERT_EQ(benchmark_initworker(&c), 0);
        for (int i = 0; i < batch; ++i) ASSERT_NE(c.listen_fds[i], -1);
    }
    void TearDown() override {
        if (c.listen_fds == nullptr) return;  // SetUp ended before the worker's set-up
        benchmark_finiworker(&c);
        for (int i = 0; i < batch; ++i)
            EXPECT_TRUE(c.listen_fds[i] == -1 || !is_open(c.listen_fds[i])) << "listener " << i;
        free_arrays(&c);
    }
};

TEST_F(ConnHooks, TimedCallClosesOnlyAcceptedEndsWhileClientsStayOpen) {
    ASSERT_EQ(benchmark_initbatch(&c), 0);
    for (int i = 0; i < batch; ++i) {
        int client = c.client_fds[i], accepted = c.accepted_fds[i];
        sockaddr_in peer{};
        socklen_t n = sizeof peer;
        ASSERT_EQ(getpeername(client, reinterpret_cast<sockaddr *>(&peer), &n), 0);
        EXPECT_EQ(peer.sin_port, c.listen_addrs[i].sin_port) << "connection " << i;
        EXPECT_EQ(local_port(c.listen_fds[i]), ntohs(c.listen_addrs[i].sin_port));
        ASSERT_EQ(getpeername(accepted, reinterpret_cast<sockaddr *>(&peer), &n), 0);
        EXPECT_EQ(ntohs(peer.sin_port), local_port(client)) << "accepted end of another client";
        EXPECT_TRUE(fcntl(client, F_GETFL) & O_NONBLOCK);
        EXPECT_FALSE(fcntl(accepted, F_GETFL) & O_NONBLOCK);
    }

    batch_result result{};
    benchmark(&c, &result);
    EXPECT_EQ(result.count, batch);
    EXPECT_EQ(result.errors, 0);
    for (int i = 0; i < batch; ++i) {
        EXPECT_FALSE(is_open(c.accepted_fds[i]));
        ASSERT_TRUE(is_open(c.client_fds[i]));
        // The client, still open, sees the server hang up.
        pollfd p{c.client_fds[i], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        char byte;
        EXPECT_EQ(recv(c.client_fds[i], &byte, 1, 0), 0);
    }

    benchmark_finibatch(&c);
    for (int i = 0; i < batch; ++i) EXPECT_FALSE(is_open(c.client_fds[i]));
}

TEST_F(ConnHooks, IndexWithoutListenerNeverClosesAStaleNumber) {
    ASSERT_EQ(benchmark_initbatch(&c), 0);
    batch_result result{};
    benchmark(&c, &result);
    benchmark_finibatch(&c);

    // Index 1 loses its listener, and its entries hold a number that now
    // names a descriptor of someone else.
    close(c.listen_fds[1]);
    c.listen_fds[1] = -1;
    int others[2];
    ASSERT_EQ(pipe(others), 0);
    c.accepted_fds[1] = c.client_fds[1] = others[0];

    EXPECT_EQ(benchmark_initbatch(&c), 0);
    EXPECT_EQ(c.accepted_fds[1], -1);
    EXPECT_EQ(c.client_fds[1], -1);
    result = {};
    benchmark(&c, &result);
    EXPECT_EQ(result.count, batch);
    EXPECT_EQ(result.errors, 1);
    benchmark_finibatch(&c);
    EXPECT_TRUE(is_open(others[0]));
    close(others[0]);
    close(others[1]);
}

class ConnHooksWithoutBatch : public ::testing::TestWithParam<int> {};

TEST_P(ConnHooksWithoutBatch, AllocateNothingAndCountNothing) {
    dv_optB = GetParam();
    dv_optT = 1;
    conn_tsd c{};
    EXPECT_EQ(benchmark_initworker(&c), 0);
    EXPECT_EQ(c.listen_fds, nullptr);
    EXPECT_EQ(c.accepted_fds, nullptr);
    EXPECT_EQ(c.client_fds, nullptr);
    EXPECT_EQ(c.listen_addrs, nullptr);
    EXPECT_EQ(benchmark_initbatch(&c), 0);
    batch_result result{};
    benchmark(&c, &result);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(result.errors, 0);
    EXPECT_EQ(benchmark_finibatch(&c), 0);
    EXPECT_EQ(benchmark_finiworker(&c), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConnHooksWithoutBatch, ::testing::Values(0, -1, INT_MIN));

}  // namespace
