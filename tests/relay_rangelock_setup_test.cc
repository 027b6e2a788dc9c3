// SPDX-License-Identifier: Apache-2.0
// relay_rangelock's set-up, called in this process: what it counts as failed,
// and what it refuses before touching the directory at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dravik.h"
#include "relay_paths.h"
#include "relay_ring.h"

namespace {

class RangelockSetup : public testing::Test {
  protected:
    test_dir dir{"relay"};
    std::string optd;  // benchmark_optswitch keeps the pointer, as -d keeps argv's

    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        benchmark_init();
        dv_optP = 1;
        dv_optT = 1;
    }
    int initrun_in(const std::string &d) {
        optd = d;
        EXPECT_EQ(benchmark_optswitch('d', optd.data()), 0);
        return benchmark_initrun();
    }
    std::string own_name() const {
        return dir.path() + "/cascade." + std::to_string(long(getpid()));
    }
};

TEST_F(RangelockSetup, FreshDirectoryGivesAnUnlinkedLockableFile) {
    dv_optP = 2;
    EXPECT_EQ(initrun_in(dir.path()), 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    for (int offset : {0, 2, 4, 6}) {
        EXPECT_EQ(block(offset), 0) << offset;
        EXPECT_EQ(unblock(offset), 0) << offset;
    }
}

// open fails, its removal is skipped and counted, ftruncate fails on -1.
TEST_F(RangelockSetup, MissingDirectoryCountsThreeFailures) {
    EXPECT_EQ(initrun_in(dir.path() + "/missing"), 3);
    EXPECT_EQ(block(0), 1);
    EXPECT_EQ(unblock(0), 1);
}

TEST_F(RangelockSetup, PlantedNameCountsThreeFailuresAndStays) {
    ASSERT_EQ(symlink("/nonexistent-target", own_name().c_str()), 0);
    EXPECT_EQ(initrun_in(dir.path()), 3);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"cascade." + std::to_string(long(getpid()))});
}

TEST_F(RangelockSetup, PathLengthLimitIs1023Characters) {
    EXPECT_EQ(initrun_in(dir_for_path_length(dir.path(), long(getpid()), 1023)), 0);
    EXPECT_EQ(initrun_in(dir_for_path_length(dir.path(), long(getpid()), 1024)), -1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// Byte offsets up to 4N - 2 must fit the record's int32 fields.
TEST_F(RangelockSetup, RingTooLargeForByteOffsetsIsRefused) {
    dv_optP = int(relay_max_ring(2)) + 1;
    EXPECT_EQ(initrun_in(dir.path()), -1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    dv_optP = int(relay_max_ring(2));
    EXPECT_NE(initrun_in(dir.path()), -1);
}

}  // namespace
