// SPDX-License-Identifier: Apache-2.0
// The strict result-line reader that the end-to-end tests rely on: it reads
// back what the harness's format prints, and refuses anything else.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "files.h"
#include "result_line.h"
#include "test_dir.h"

namespace {

struct printed_case {
    const char *label;
    result_line values;
};

// The result line exactly as the harness prints it.
std::string print(const result_line &r) {
    char line[512];
    std::snprintf(line, sizeof line, "%-12s %3d %3d %12.5f %12lld %8lld %8d %s", r.name.c_str(),
                  r.procs, r.threads, r.usecs, r.samples, r.errors, r.batch, r.module.c_str());
    return line;
}

void PrintTo(const printed_case &c, std::ostream *os) {
    *os << c.label;
}

class PrintedLine : public testing::TestWithParam<printed_case> {};

TEST_P(PrintedLine, ReadsBackEveryColumn) {
    const result_line &want = GetParam().values;
    std::string line = print(want);
    std::optional<result_line> got = parse_result_line(line);
    ASSERT_TRUE(got) << "[" << line << "]";
    EXPECT_EQ(got->name, want.name);
    EXPECT_EQ(got->procs, want.procs);
    EXPECT_EQ(got->threads, want.threads);
    if (std::isnan(want.usecs))
        EXPECT_TRUE(std::isnan(got->usecs));
    else
        EXPECT_DOUBLE_EQ(got->usecs, want.usecs);
    EXPECT_EQ(got->samples, want.samples);
    EXPECT_EQ(got->errors, want.errors);
    EXPECT_EQ(got->batch, want.batch);
    EXPECT_EQ(got->module, want.module);
}

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Lines, PrintedLine,
    testing::Values(
        printed_case{"short_name", {"nbio_toggle", 1, 1, 0.66133, 73, 0, 10, ""}},
        printed_case{"twelve_wide", {"cscd_twelve_", 2, 2, 14.37402, 102, 1232, 2000, ""}},
        printed_case{"long_name", {"conn_teardown", 4, 16, 7.574, 102, 0, 256, ""}},
        printed_case{"wide_errors", {"cscd_lockf", 1, 1, 1.72032, 100, 123456789012LL, 200, ""}},
        printed_case{"wide_value", {"x", 1, 1, 123456789.5, 100000, 0, -2000000000, ""}},
        printed_case{"infinite", {"nbio_toggle", 1, 1, inf, 102, 0, -1, ""}},
        printed_case{"negative_infinite", {"nbio_toggle", 1, 1, -inf, 102, 0, -1, ""}},
        printed_case{"not_a_number", {"nbio_toggle", 1, 1, nan, 102, 0, -1, ""}},
        printed_case{"module_column", {"probe", 1, 3, 0.001, 11, 5, 1, "extra col"}}),
    [](const testing::TestParamInfo<printed_case> &p) { return std::string(p.param.label); });

TEST(ResultLine, RefusesWhatTheFormatCannotPrint) {
    const char *lines[] = {
        "",
        "             prc thr   usecs/call      samples   errors cnt/samp ",
        "warning: -1 overrides -P",
        "#           elasped time      0.30185",
        "rec 0 0 1 0 0 1 1 0",
        // the module's blank is missing
        "nbio_toggle    1   1      0.66133           73        0       10",
        // trailing text in a number
        "nbio_toggle    1   1      0.66133           73        0      10x ",
        // four decimals
        "nbio_toggle    1   1       0.6613           73        0       10 ",
        // a column narrower than its width: the line lost a blank
        "nbio_toggle    1   1     0.66133           73        0       10 ",
        // the name not padded to twelve columns
        "nbio_toggle  1   1      0.66133           73        0       10 ",
        // padding beyond the width: a column moved
        "nbio_toggle    1   1       0.66133           73        0       10 ",
        // a number that is no integer
        "nbio_toggle    1   1      0.66133         73.0        0       10 ",
        "nbio_toggle    1   1      0.66133           73        0 99999999999 ",
        // six columns only
        "nbio_toggle    1   1      0.66133           73        0 ",
    };
    for (const char *line : lines) EXPECT_FALSE(parse_result_line(line)) << "[" << line << "]";
}

TEST(ResultLine, FindsTheOneResultLineOfAnOutput) {
    std::string header = "             prc thr   usecs/call      samples   errors cnt/samp \n";
    std::string line = print({"nbio_toggle", 1, 1, 0.5, 8, 0, 20, ""}) + "\n";
    std::optional<result_line> one = find_result_line("# args\n" + header + line + "#\n");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->samples, 8);
    EXPECT_FALSE(find_result_line(header)) << "no result line";
    EXPECT_FALSE(find_result_line(line + line)) << "two result lines";
}

TEST(Files, ReadFileGivesEverythingOrNothing) {
    std::string text(10000, 'x');
    text += "end\n";
    std::string path = temporary_file(text);
    EXPECT_EQ(read_file(path), text);
    std::remove(path.c_str());
    EXPECT_EQ(read_file(path), "");
}

// What a careless test leaves in its folder: folders made read-only or
// unreadable, a read-only file, and a link to a folder outside that must
// survive.  0 when the folder went and the outside stayed; else which failed.
int leave_a_mess_and_remove_it() {
    test_dir outside("support-outside");
    std::string kept = outside.put("kept", "k");
    std::string where;
    {
        test_dir dir("support");
        where = dir.path();
        std::string file = dir.put("ro/deeper/file", "x");
        dir.put("closed/file", "y");
        if (chmod(file.c_str(), 0400) != 0 || chmod((dir / "ro/deeper").c_str(), 0500) != 0 ||
            chmod((dir / "ro").c_str(), 0500) != 0 || chmod((dir / "closed").c_str(), 0) != 0 ||
            symlink(outside.path().c_str(), (dir / "link").c_str()) != 0)
            return 8;
    }
    int faults = 0;
    struct stat st {};
    if (lstat(where.c_str(), &st) == 0 || errno != ENOENT) faults |= 1;
    if (read_file(kept) != "k") faults |= 2;
    return faults;
}

// Permissions bind only an unprivileged user, so root checks as nobody.
TEST(TestDir, RemovesWhateverTheTestLeftButNotWhatALinkNames) {
    if (geteuid() != 0) {
        EXPECT_EQ(leave_a_mess_and_remove_it(), 0) << "1: tree left, 2: link followed";
        return;
    }
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        setenv("TMPDIR", "/tmp", 1);  // the caller's may be closed to nobody
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        _exit(leave_a_mess_and_remove_it());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: tree left, 2: link followed";
}

TEST(TestDir, WritesListsAndHonoursTmpdir) {
    test_dir dir("support");
    EXPECT_NE(dir.path().find("/dravik-support."), std::string::npos) << dir.path();
    // Bytes as given, an older longer file cut, parent folders made.
    const std::string bytes("a\0b\r\n", 5);
    dir.put("f", "a much longer first content");
    EXPECT_EQ(dir.put("f", bytes), dir / "f");
    EXPECT_EQ(read_file(dir / "f"), bytes);
    EXPECT_EQ(dir.put("x/y/z", "z"), dir / "x/y/z");
    EXPECT_EQ(read_file(dir / "x/y/z"), "z");
    EXPECT_EQ(dir.sub("s/t"), dir / "s/t");
    // A dangling link is listed by its own name.
    ASSERT_EQ(symlink("nowhere", (dir / "l").c_str()), 0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f", "l", "s", "x"}));

    const char *saved = std::getenv("TMPDIR");
    std::string old = saved ? saved : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    std::string inner_path;
    {
        test_dir inner;
        inner_path = inner.path();
    }
    if (saved)
        setenv("TMPDIR", old.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(inner_path.rfind(dir.path() + "/dravik-test.", 0), 0u) << inner_path;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f", "l", "s", "x"})) << "inner removed";
}

}  // namespace
