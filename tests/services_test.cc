// SPDX-License-Identifier: Apache-2.0
// Services that modules call: the open-file limit and the per-thread blocks.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "internal.h"

namespace {

rlimit nofile() {
    rlimit l;
    getrlimit(RLIMIT_NOFILE, &l);
    return l;
}

long long nr_open() {
    std::ifstream in("/proc/sys/fs/nr_open");
    long long n = 0;
    in >> n;
    return n;
}

// CAP_SYS_RESOURCE, without which even root cannot raise the hard limit.
bool may_raise_hard_limit() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> 24) & 1;
    return false;
}

}  // namespace

class FdLimit : public testing::Test {
  protected:
    void SetUp() override { saved = nofile(); }
    void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved); }
    rlimit saved;
};

TEST_F(FdLimit, SmallOrNegativeRequestsChangeNothing) {
    for (int n : {0, -2, 5}) {
        EXPECT_EQ(setfdlimit(n), 0);
        EXPECT_EQ(nofile().rlim_cur, saved.rlim_cur) << n;
        EXPECT_EQ(nofile().rlim_max, saved.rlim_max) << n;
    }
}

TEST_F(FdLimit, RaisesTheSoftLimitAndTheHardOneWhenBelow) {
    rlimit low{64, 128};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(setfdlimit(100), 0);
    EXPECT_EQ(nofile().rlim_cur, 100u);
    EXPECT_EQ(nofile().rlim_max, 128u);
    EXPECT_EQ(setfdlimit(100), 0) << "a soft limit equal to n is set again";
    EXPECT_EQ(nofile().rlim_cur, 100u);
    if (may_raise_hard_limit()) {
        EXPECT_EQ(setfdlimit(200), 0);
        EXPECT_EQ(nofile().rlim_cur, 200u);
        EXPECT_EQ(nofile().rlim_max, 200u);
    }
}

// The line after setrlimit's, as a pattern: "(", ")" and "." taken literally.
std::string refusal_hint(long long n, long long limit, const char *source) {
    std::string text = "services_test: needs " + std::to_string(n) +
                       " open files, but the limit is " + std::to_string(limit) + " (" + source +
                       "): use fewer participants or a smaller batch, or raise the limit\n";
    std::string pattern;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '.') pattern += '\\';
        pattern += c;
    }
    return "^setrlimit: Operation not permitted\n" + pattern + "$";
}

TEST_F(FdLimit, LimitBeyondTheKernelsEndsWithStatus3) {
    // Above fs.nr_open no process may go, whatever its privileges.
    long long nr = nr_open();
    long long above = nr + 1;
    if (above <= 1 || above > INT_MAX) GTEST_SKIP() << "no usable fs.nr_open";
    std::snprintf(dv_procname, sizeof dv_procname, "services_test");
    // Only a process that may raise its hard limit is held by fs.nr_open.
    std::string hint =
        may_raise_hard_limit()
            ? refusal_hint(above, nr, "fs.nr_open")
            : refusal_hint(above, static_cast<long long>(saved.rlim_max), "hard limit");
    EXPECT_EXIT(setfdlimit(int(above)), testing::ExitedWithCode(3), hint);
}

TEST_F(FdLimit, LoweredHardLimitOfAnUnprivilegedProcess) {
    bool root = geteuid() == 0;
    if (!root && may_raise_hard_limit()) GTEST_SKIP() << "this process may raise its hard limit";
    std::snprintf(dv_procname, sizeof dv_procname, "services_test");
    auto lowered_then_raised = [root] {
        rlimit low{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(126);
        // As root, become a user without CAP_SYS_RESOURCE, which a lowered
        // hard limit alone would not stop.
        if (root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        setfdlimit(100);
    };
    EXPECT_EXIT(lowered_then_raised(), testing::ExitedWithCode(3),
                refusal_hint(100, 64, "hard limit"));
}

TEST(PerThreadBlocks, BoundsAndAbsentArea) {
    int saved_p = dv_optP, saved_t = dv_optT;
    char *saved_seg = tsdseg;
    int64_t saved_size = tsdsize;
    dv_optP = 2;
    dv_optT = 3;
    tsdseg = nullptr;
    EXPECT_EQ(gettsd(0, 0), nullptr) << "no area yet";
    static char area[2 * 3 * 128 + 8192];
    tsdseg = area;
    tsdsize = 128;
    EXPECT_EQ(gettsd(0, 0), area);
    EXPECT_EQ(gettsd(1, 2), area + (1 * 3 + 2) * 128);
    for (auto [p, t] : {std::pair{2, 0}, {-1, 0}, {0, 3}, {0, -1}})
        EXPECT_EQ(gettsd(p, t), nullptr) << p << "," << t;
    tsdsize = 0;
    EXPECT_EQ(gettsd(1, 2), area) << "a block size of 0 gives everyone the start";
    dv_optP = saved_p;
    dv_optT = saved_t;
    tsdseg = saved_seg;
    tsdsize = saved_size;
}

// A worker process sees the mapping its driver made before the fork, and a
// mapping that cannot be made is null, with the reason in errno.
TEST(SharedMapping, ZeroFilledSharedWithAChildAndNullOnFailure) {
    auto *words = static_cast<int *>(mapshared(4 * sizeof(int)));
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words[0] + words[1] + words[2] + words[3], 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        words[2] = 42;
        _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(words[2], 42) << "the child's write reaches the parent";
    munmap(words, 4 * sizeof(int));

    errno = 0;
    EXPECT_EQ(mapshared(SIZE_MAX), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}
