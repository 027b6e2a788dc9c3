// SPDX-License-Identifier: Apache-2.0
// The numeric option rule, the derived batch size and the program's names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "internal.h"
#include "test_dir.h"

// Calls the option and name helpers directly, inside the test process. Number parsing and batch
// derivation are tables: each row is a struct that a parameterized test feeds to the helper, so a
// new case is a new row. The name tests call set_program_names and then read the dv_ globals it
// sets; as its result depends on the working directory, their fixture records that directory first
// and returns to it afterwards.
struct numeric_case {
    const char *text;
    int as_int;
    long long as_ll;
};

class NumericRule : public testing::TestWithParam<numeric_case> {};

TEST_P(NumericRule, ReadsBothWidths) {
    const numeric_case &c = GetParam();
    EXPECT_EQ(sizetoint(c.text), c.as_int) << '"' << c.text << '"';
    EXPECT_EQ(sizetoll(c.text), c.as_ll) << '"' << c.text << '"';
}

// With a k, m or g at the end, only digits may stand before it, so " 7k" and "1.5k" give -1; any
// other final letter gives -1 too. Without one the text is read as atoi does, so "12.5" is 12 and
// "ab7" is 0. "3G" is 3221225472, which less 2^32 is -1073741824 as an int.
INSTANTIATE_TEST_SUITE_P(
    Table, NumericRule,
    testing::Values(
        numeric_case{"4k", 4096, 4096}, numeric_case{"4K", 4096, 4096},
        numeric_case{"2m", 2097152, 2097152}, numeric_case{"1g", 1073741824, 1073741824},
        numeric_case{"12", 12, 12}, numeric_case{"", 0, 0}, numeric_case{"k", 0, 0},
        // The 32-bit product wraps; the 64-bit one does not.
        numeric_case{"3G", -1073741824, 3221225472LL}, numeric_case{"4g", 0, 4294967296LL},
        numeric_case{"1.5k", -1, -1}, numeric_case{"12x", -1, -1}, numeric_case{"-5k", -1, -1},
        numeric_case{" 7k", -1, -1}, numeric_case{"12.5", 12, 12}, numeric_case{"1k5", 1, 1},
        numeric_case{"-5", -5, -5}, numeric_case{" +7", 7, 7}, numeric_case{"abc", -1, -1},
        numeric_case{"ab7", 0, 0},
        // A byte above 127 is no letter: atoi of the whole text.
        numeric_case{"5\xe9", 5, 5},
        // Digit strings outside the int range are malformed, not undefined.
        numeric_case{"2147483647", 2147483647, 2147483647LL},
        numeric_case{"-2147483648", INT_MIN, -2147483648LL},
        numeric_case{"2147483648", -1, 2147483648LL},
        numeric_case{"-2147483649", -1, -2147483649LL},
        numeric_case{"99999999999", -1, 99999999999LL},
        numeric_case{"9999999999k", -1, 10239999998976LL},
        numeric_case{"9223372036854775807", -1, LLONG_MAX},
        numeric_case{"9223372036854775808", -1, -1}, numeric_case{"-9223372036854775809", -1, -1},
        // The 64-bit product wraps modulo 2^64.
        numeric_case{"17179869184g", -1, 0}));

struct batch_case {
    int64_t resolution;
    int nsecs_per_op;
    int opt_i;
    int expected;
    // The estimate after the call: a nonzero opt_i replaces it, even -3, and 0 leaves it alone.
    int nsecs_per_op_after;
};

class DerivedBatch : public testing::TestWithParam<batch_case> {};

TEST_P(DerivedBatch, FollowsResolutionAndEstimate) {
    const batch_case &c = GetParam();
    int nsecs_per_op = c.nsecs_per_op;
    EXPECT_EQ(derive_batch_size(c.resolution, &nsecs_per_op, c.opt_i), c.expected);
    EXPECT_EQ(nsecs_per_op, c.nsecs_per_op_after);
}

// The batch is resolution x 100 / estimate, but at least 1: 1000 x 100 / 50 = 2000, while 1 x 100
// / 1000 = 0 is raised to 1. A zero or negative estimate also gives 1.
INSTANTIATE_TEST_SUITE_P(Table, DerivedBatch,
                         testing::Values(batch_case{1000, 5, 50, 2000, 50},
                                         batch_case{1, 5, 0, 20, 5},
                                         batch_case{1000, 5, 0, 20000, 5},
                                         batch_case{1, 5, 1000, 1, 1000},  // quotient 0
                                         batch_case{1, 50, 0, 2, 50},
                                         batch_case{1, 100, 0, 1, 100},  // quotient 1
                                         batch_case{1000, 0, 0, 1, 0},   // no estimate
                                         batch_case{1000, 5, -3, 1, -3}));

class ProgramNames : public testing::Test {
  protected:
    void TearDown() override {
        if (!saved.empty()) {
            ASSERT_EQ(chdir(saved.c_str()), 0);
        }
    }
    std::string cwd() {
        char buf[4096];
        return getcwd(buf, sizeof buf) ? buf : "";
    }
    // Set when the fixture is built, before a test body can change directory. It is empty if
    // getcwd fails, and TearDown then has nowhere to return to.
    std::string saved = cwd();
};

TEST_F(ProgramNames, PathAndNameFromArgv0) {
    struct {
        const char *argv0;
        std::string path;
        const char *name;
    } cases[] = {
        {"/usr/local/bin/x", "/usr/local/bin", "x"},
        {"x", saved, "x"},
        {"./x", saved + "/.", "x"},
        {"bin/x", saved + "/bin", "x"},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so that the name checked below is the default set by this call and
        // not one left by the row before.
        dv_optN = nullptr;
        set_program_names(c.argv0);
        EXPECT_EQ(std::string(dv_procpath), c.path) << c.argv0;
        EXPECT_STREQ(dv_procname, c.name) << c.argv0;
        EXPECT_STREQ(dv_optN, c.name) << "the test name defaults to the program name";
    }
}

TEST_F(ProgramNames, OverlongNameIsCutToTheText) {
    std::string argv0 = "/tmp/" + std::string(2000, 'n');
    set_program_names(argv0.c_str());
    // One byte of dv_textsize is kept for the terminating null.
    EXPECT_EQ(std::string(dv_procname), std::string(dv_textsize - 1, 'n'));
    EXPECT_STREQ(dv_procpath, "/tmp");
}

TEST_F(ProgramNames, UnreadableWorkingDirectoryKeepsArgv0sOwnPart) {
    test_dir scratch("cwd");
    std::string dir = scratch.sub("gone");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(rmdir(dir.c_str()), 0);  // getcwd now fails
    set_program_names("x");
    EXPECT_STREQ(dv_procpath, ".");
    set_program_names("bin/x");
    EXPECT_STREQ(dv_procpath, "bin");
}

TEST_F(ProgramNames, WorkingDirectoryBeyondTheBufferIsNotOverrun) {
    // Nest directories until the working directory no longer fits 1024 bytes.
    test_dir dir("deep");
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string part(200, 'd');
    // Six levels of 201 bytes, slash included, add 1206 to the path, while each relative mkdir and
    // chdir still takes a short name.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(mkdir(part.c_str(), 0700), 0);
        ASSERT_EQ(chdir(part.c_str()), 0);
    }
    set_program_names("sub/x");
    EXPECT_STREQ(dv_procpath, "sub");
}
