// SPDX-License-Identifier: Apache-2.0
// The per-slot relays' set-up (linked here with relay_seclock's slots),
// called in this process: one new, unlinked file per slot, the failures it
// counts, and the refusals that come before the open-file limit is touched.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "dravik.h"
#include "relay_paths.h"
#include "relay_ring.h"
#include "relay_slotfiles.h"

namespace {

// Each set-up allocates a new descriptor array; keep the old ones reachable.
std::vector<int *> kept_arrays;

class SlotFilesSetup : public testing::Test {
  protected:
    test_dir dir{"relay"};
    std::string optd;
    rlimit saved{};

    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        benchmark_init();
        dv_optP = 1;
        dv_optT = 2;
    }
    void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved); }

    int initrun_in(const std::string &d) {
        optd = d;
        EXPECT_EQ(benchmark_optswitch('d', optd.data()), 0);
        int rc = benchmark_initrun();
        if (files != nullptr) kept_arrays.push_back(files);
        return rc;
    }
    void set_soft_limit(rlim_t n) {
        rlimit l = saved;
        l.rlim_cur = n;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &l), 0);
    }
    rlim_t soft_limit() const {
        rlimit l;
        getrlimit(RLIMIT_NOFILE, &l);
        return l.rlim_cur;
    }
};

TEST_F(SlotFilesSetup, EverySlotGetsAFileOfItsOwnWithNoName) {
    set_soft_limit(12);
    EXPECT_EQ(initrun_in(dir.path()), 0);
    EXPECT_EQ(soft_limit(), 2u * 2 + 10);
    ASSERT_EQ(nfiles, 4);
    std::set<ino_t> inodes;
    for (int k = 0; k < nfiles; ++k) {
        struct stat st;
        ASSERT_EQ(fstat(files[k], &st), 0) << k;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 0u) << "slot " << k << "'s name must be gone";
        EXPECT_EQ(st.st_size, 0);
        inodes.insert(st.st_ino);
        EXPECT_EQ(block(k), 0);
        EXPECT_EQ(unblock(k), 0);
    }
    EXPECT_EQ(inodes.size(), 4u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// Each of the 2N slots: the open fails and its skipped removal counts too.
TEST_F(SlotFilesSetup, MissingDirectoryCountsTwoFailuresPerSlot) {
    EXPECT_EQ(initrun_in(dir.path() + "/missing"), 8);
    for (int k = 0; k < nfiles; ++k) EXPECT_EQ(files[k], -1);
    EXPECT_EQ(block(0), 1);
}

TEST_F(SlotFilesSetup, PlantedNameIsRefusedForEverySlot) {
    std::string name = "cascade." + std::to_string(long(getpid()));
    ASSERT_EQ(symlink("/nonexistent-target", (dir.path() + "/" + name).c_str()), 0);
    EXPECT_EQ(initrun_in(dir.path()), 8);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
}

TEST_F(SlotFilesSetup, TooLongPathIsRefusedBeforeTheLimitIsRaised) {
    set_soft_limit(12);
    EXPECT_EQ(initrun_in(dir_for_path_length(dir.path(), long(getpid()), 1024)), -1);
    EXPECT_EQ(soft_limit(), 12u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    EXPECT_EQ(initrun_in(dir_for_path_length(dir.path(), long(getpid()), 1023)), 0);
}

}  // namespace
