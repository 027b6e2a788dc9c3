// SPDX-License-Identifier: Apache-2.0
// The limits on tasks, read from a made-up /proc and /sys tree: which files
// count, what "max", a missing file or a privileged process mean, and which
// limit a participant count is refused by.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "internal.h"
#include "test_dir.h"

namespace {

using files = std::map<std::string, std::string>;

// A user's process in the cgroup /user/job of a unified hierarchy.
const files base = {
    {"proc/sys/kernel/threads-max", "1000\n"},
    {"proc/sys/kernel/pid_max", "500\n"},
    {"proc/self/status",
     "Name:\tnbio_toggle\nUid:\t1000\t1000\t1000\t1000\nCapEff:\t"
     "0000000000000000\n"},
    {"proc/self/cgroup", "0::/user/job\n"},
    {"proc/self/mountinfo",
     "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
     "36 27 0:32 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n"},
    {"sys/fs/cgroup/user/job/pids.max", "300\n"},
    {"sys/fs/cgroup/user/pids.max", "200\n"},
};

// Takes f by value, so base stays as it is for the next case. A text of "-" drops the file from
// the tree; any other text replaces the file or adds it.
files with(files f, const files &changes) {
    for (const auto &[path, text] : changes) {
        if (text == "-")
            f.erase(path);
        else
            f[path] = text;
    }
    return f;
}

// Puts the same uid in the four places of the Uid line, and caps as the hexadecimal text of the
// effective set. It stands for the whole status file, so these cases have no Name line.
std::string status_of(const char *uid, const char *caps) {
    return std::string("Uid:\t") + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\nCapEff:\t" +
           caps + "\n";
}

// A made-up root holding contents.
struct tree {
    // Must stay declared before root, which is initialised from it. The folder goes when the tree
    // does, so whatever reads it has to run while the tree is in scope.
    test_dir dir{"limits"};
    std::string root = dir.path();
    explicit tree(const files &contents) {
        for (const auto &[path, text] : contents) dir.put(path, text);
    }
};

// One made-up tree and what reading it must give. In the expected fields -1 means that no such
// limit applies or that it could not be read.
struct reading_case {
    const char *name;
    files contents;
    // The process limit handed to the reader as an argument rather than put in a file; -1 stands
    // for none.
    int64_t nproc;
    // The last field differs from nproc when the process is exempt: as root, nproc 100 is expected
    // back as -1.
    int64_t threads_max, pid_max, cgroup_pids, nproc_applied;
};

// Lets GoogleTest show a case by its name in failure messages rather than as raw bytes.
void PrintTo(const reading_case &c, std::ostream *os) {
    *os << c.name;
}

class TaskLimitReading : public testing::TestWithParam<reading_case> {};

}  // namespace

TEST_P(TaskLimitReading, ReadsWhatApplies) {
    const reading_case &c = GetParam();
    tree t(c.contents);
    ASSERT_FALSE(t.root.empty());
    // Both inputs come from the case, the files through the root and the process limit through the
    // argument, so each expectation can be written down as a fixed number.
    task_limits l = read_task_limits(t.root, c.nproc);
    EXPECT_EQ(l.value[limit_threads_max], c.threads_max);
    EXPECT_EQ(l.value[limit_pid_max], c.pid_max);
    EXPECT_EQ(l.value[limit_cgroup_pids], c.cgroup_pids);
    EXPECT_EQ(l.value[limit_nproc], c.nproc_applied);
}

// In base the parent's 200 beats the job's own 300; with the parent at "max", 300 counts. In the
// v1 case the pids line leads to /sys/fs/cgroup/pids/job and 250, and the 7 under the memory
// controller must be ignored. With /job mounted as the root, /job/inner is found at /inner. The
// \040 in a mount point is an octal blank. Capability bits 21 and 24 each lift nproc; the mask
// 000001fffecfffff has both clear, so 100 stays. In "garbage" even "12 " is refused for its
// trailing blank.
INSTANTIATE_TEST_SUITE_P(
    Trees, TaskLimitReading,
    testing::Values(
        // A fork fails at whichever cgroup on the way up is full.
        reading_case{"ancestor_smaller", base, 100, 1000, 500, 200, 100},
        reading_case{"own_cgroup_smaller", with(base, {{"sys/fs/cgroup/user/pids.max", "max\n"}}),
                     100, 1000, 500, 300, 100},
        reading_case{"max_everywhere",
                     with(base, {{"sys/fs/cgroup/user/pids.max", "max\n"},
                                 {"sys/fs/cgroup/user/job/pids.max", "max\n"}}),
                     100, 1000, 500, -1, 100},
        reading_case{
            "v1_pids_controller",
            with(base, {{"proc/self/cgroup", "5:memory:/m\n3:pids:/job\n1:name=systemd:/\n0::/\n"},
                        {"proc/self/mountinfo",
                         "36 27 0:32 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
                         "40 27 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
                         "44 27 0:40 / /sys/fs/cgroup/pids rw - cgroup cgroup rw,pids\n"},
                        {"sys/fs/cgroup/pids/job/pids.max", "250\n"},
                        {"sys/fs/cgroup/memory/m/pids.max", "7\n"}}),
            100, 1000, 500, 250, 100},
        // A container sees its own cgroup mounted as the hierarchy's root.
        reading_case{"mount_of_a_subtree",
                     with(base, {{"proc/self/cgroup", "0::/job/inner\n"},
                                 {"proc/self/mountinfo",
                                  "36 27 0:32 /job /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
                                 {"sys/fs/cgroup/inner/pids.max", "40\n"}}),
                     100, 1000, 500, 40, 100},
        reading_case{"escaped_mount_point",
                     with(base, {{"proc/self/cgroup", "0::/\n"},
                                 {"proc/self/mountinfo",
                                  "36 27 0:32 / /cg\\040roup rw - cgroup2 cgroup2 rw\n"},
                                 {"cg roup/pids.max", "60\n"}}),
                     100, 1000, 500, 60, 100},
        reading_case{"no_cgroup_mount", with(base, {{"proc/self/mountinfo", "-"}}), 100, 1000, 500,
                     -1, 100},
        reading_case{"root_is_exempt",
                     with(base, {{"proc/self/status", status_of("0", "0000000000000000")}}), 100,
                     1000, 500, 200, -1},
        reading_case{"cap_sys_admin_is_exempt",
                     with(base, {{"proc/self/status", status_of("1000", "0000000000200000")}}), 100,
                     1000, 500, 200, -1},
        reading_case{"cap_sys_resource_is_exempt",
                     with(base, {{"proc/self/status", status_of("1000", "0000000001000000")}}), 100,
                     1000, 500, 200, -1},
        reading_case{"other_capabilities_are_not",
                     with(base, {{"proc/self/status", status_of("1000", "000001fffecfffff")}}), 100,
                     1000, 500, 200, 100},
        reading_case{"identity_unreadable", with(base, {{"proc/self/status", "-"}}), 100, 1000, 500,
                     200, -1},
        reading_case{"no_rlimit", base, -1, 1000, 500, 200, -1},
        reading_case{"garbage",
                     with(base, {{"proc/sys/kernel/threads-max", "lots\n"},
                                 {"proc/sys/kernel/pid_max", "\n"},
                                 {"sys/fs/cgroup/user/pids.max", "-3\n"},
                                 {"sys/fs/cgroup/user/job/pids.max", "12 \n"}}),
                     100, -1, -1, -1, 100},
        reading_case{"nothing_readable", {}, 100, -1, -1, -1, -1}),
    [](const testing::TestParamInfo<reading_case> &p) { return std::string(p.param.name); });

// A limit counts as exceeded when the count is above it, and the smallest such limit is named.
// Against 1000, 500 and 200, a count of 200 passes, 201 exceeds just the cgroup's limit, and 5000
// exceeds all three but still names the cgroup's 200.
TEST(TaskLimitChoice, SmallestExceededLimit) {
    struct {
        task_limits limits;
        // Zero is a real limit that a count of 1 exceeds, whereas -1 is no limit, so even
        // 1073741818 passes when the four values are -1.
        int64_t count;
        // The index of the limit in value, or -1 when none is exceeded. With pid_max and nproc
        // both 500, a count of 501 gives pid_max, the lower index.
        int expected;
    } cases[] = {
        {{{1000, 500, 200, -1}}, 200, -1},  // reaching a limit is no excess
        {{{1000, 500, 200, -1}}, 201, limit_cgroup_pids},
        {{{1000, 500, 200, -1}}, 5000, limit_cgroup_pids},
        {{{1000, 500, -1, 40}}, 41, limit_nproc},
        {{{100, 500, -1, -1}}, 101, limit_threads_max},
        {{{1000, 500, -1, 500}}, 501, limit_pid_max},  // a tie names the first
        {{{-1, -1, -1, -1}}, 1073741818, -1},
        {{{0, -1, -1, -1}}, 1, limit_threads_max},
    };
    // Prints the count and the four limits, as the indexes alone would not tell which row failed.
    for (const auto &c : cases)
        EXPECT_EQ(smallest_exceeded(c.limits, c.count), c.expected)
            << c.count << " against " << c.limits.value[0] << " " << c.limits.value[1] << " "
            << c.limits.value[2] << " " << c.limits.value[3];
}

TEST(Capabilities, EffectiveBitsOnly) {
    // The two sets hold different bits on purpose: 24 is permitted and 21 is effective, so a
    // reader that took the wrong line would fail both checks.
    tree t(files{{"proc/self/status",
                  "Uid:\t5\t5\t5\t5\nCapPrm:\t0000000001000000\nCapEff:\t0000000000200000\n"}});
    EXPECT_TRUE(capability_effective(t.root, cap_sys_admin));
    EXPECT_FALSE(capability_effective(t.root, cap_sys_resource)) << "permitted is not effective";
    // Without a status file a capability counts as not held. The limit reader goes the other way
    // in "identity_unreadable", where the missing file leaves nproc unapplied.
    tree none(files{});
    EXPECT_FALSE(capability_effective(none.root, cap_sys_admin));
}
