// Services that modules call: the open-file limit and the per-thread blocks.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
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

TEST_F(FdLimit, LimitBeyondTheKernelsEndsWithStatus3) {
    // Above fs.nr_open no process may go, whatever its privileges.
    long long above = nr_open() + 1;
    if (above <= 1 || above > INT_MAX) GTEST_SKIP() << "no usable fs.nr_open";
    EXPECT_EXIT(setfdlimit(int(above)), testing::ExitedWithCode(3), "setrlimit: ");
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
