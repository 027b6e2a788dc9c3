// SPDX-License-Identifier: Apache-2.0
// `dravik ab` on fake programs in two --bin folders of the test's: the
// printed comparison as `dravik compare` prints it, the exit statuses, the
// folder of the two files, and an interruption.  The order of the starts
// and what each side's file holds are suite_engine_test.cc's, in process.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "proc.h"
#include "results_read.h"
#include "run.h"
#include "suite_run_support.h"

using namespace suite_test;
using nlohmann::json;

namespace {

// The relay_wakeup keys at N = 1, in plan order.
const std::vector<std::string> keys = {"relay_wakeup -P 1 -T 1", "relay_wakeup -o -P 1 -T 1"};

// A fake relay_wakeup of one side: it logs "side arguments" for every start,
// its pilot cycles read 10 us a call (steps 4, 40, 400, 1600, so B = 200),
// and its k-th real run of a key reads figure + k / 100 usecs/call, so that
// the two sides differ by figure alone and every first run lasts about
// 2 ms a cycle and is kept.
void write_side(const std::string &bin, const std::string &side, const std::string &log,
                const std::string &figure) {
    write_script(bin + "/relay_wakeup", "log='" + log + "'; side=" + side +
                                            "\n"
                                            "touch \"$log.$side\"\n"
                                            "runs=$(grep -c -x -F -- \"$*\" \"$log.$side\")\n"
                                            "echo \"$*\" >> \"$log.$side\"\n"
                                            "echo \"$side $*\" >> \"$log\"\n" +
                                            samples_writer("10") +
                                            "fig=$(awk \"BEGIN { printf \\\"%.5f\\\", " + figure +
                                            " + $runs / 100 }\")\n"
                                            "sed \"2s/55\\.76192/$fig/\" '" +
                                            fixture("relay_wakeup.txt") + "'\n");
}

struct ab_setup {
    test_dir work;
    std::string base_bin = work.sub("base-bin"), new_bin = work.sub("new-bin");
    std::string tmp = work.sub("tmp"), log = work.path() + "/starts.log";
    std::string out_dir = work.path() + "/pair";
    ab_setup(const std::string &base_figure, const std::string &new_figure) {
        write_side(base_bin, "base", log, base_figure);
        write_side(new_bin, "new", log, new_figure);
    }
    program_output ab(const std::vector<std::string> &extra) const {
        std::vector<std::string> args = {"ab",     base_bin,       new_bin,
                                         "--only", "relay_wakeup", "--participants",
                                         "1",      "--out-dir",    out_dir};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(dravik_launch(args, work.path(), tmp), 120);
    }
};

struct verdict_case {
    const char *name;
    const char *new_figure;
    std::vector<std::string> gate;  // compare's options, given to both commands
    const char *repeat;
    int status;
    const char *verdict;  // of the first key's row
};

class SuiteAbVerdict : public testing::TestWithParam<verdict_case> {};

// ab prints what `dravik compare` prints of its two files, with the same
// options, and exits as it does.
TEST_P(SuiteAbVerdict, PrintsAndExitsAsCompareDoes) {
    const verdict_case &c = GetParam();
    ab_setup s("10", c.new_figure);
    std::vector<std::string> args = {"--format", "json", "--quiet", "--repeat", c.repeat};
    args.insert(args.end(), c.gate.begin(), c.gate.end());
    // The fakes' first rounds take less than the clock's second: the
    // default budget would be 0 s.
    const bool more_rounds = std::string(c.name) == "RoundsWhereTheyDecide";
    if (more_rounds) args.insert(args.end(), {"--budget", "60"});
    program_output o = s.ab(args);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code(), c.status) << o.err;

    std::vector<std::string> compare = {"compare", "--format", "json", s.out_dir + "/base.json",
                                        s.out_dir + "/new.json"};
    compare.insert(compare.end(), c.gate.begin(), c.gate.end());
    program_output again = run_program(dravik_launch(compare, s.work.path(), s.tmp), 60);
    EXPECT_EQ(again.exit_code(), c.status) << again.err;
    EXPECT_EQ(o.out, again.out);
    if (c.status == 2) {
        // Nothing comparable: no verdict printed, the statistic named.
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("dravik ab: --statistic p99: no row of "), std::string::npos) << o.err;
        EXPECT_NE(again.err.find("dravik compare: --statistic p99: no row of "), std::string::npos)
            << again.err;
        return;
    }

    json doc = json::parse(o.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << o.out;
    // Its two files are one session: the rows pair by round.
    EXPECT_EQ(doc["sections"][0]["paired"], true);
    const json &rows = doc["sections"][0]["rows"];
    ASSERT_EQ(rows.size(), 2u) << o.out;
    EXPECT_EQ(rows[0]["key"], keys[0]);
    EXPECT_EQ(rows[0]["verdict"], c.verdict) << o.out;
    results_with_text base = read_results_text(s.out_dir + "/base.json");
    EXPECT_EQ(doc["options"]["looks"], base.doc["options"]["ab"]["looks"]);
    if (more_rounds) {
        EXPECT_EQ(doc["options"]["looks"], json({10, 15, 20, 25, 30}));
        EXPECT_GT(rows[0]["base"]["repetitions"].get<int>(), 10) << o.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SuiteAbVerdict,
    testing::Values(
        verdict_case{"Same", "10", {}, "5", 0, "same"},
        verdict_case{"TwentyPercentSlower", "12", {}, "5", 1, "slower"},
        verdict_case{"FasterPasses", "8", {"--alpha", "0.05"}, "3", 0, "faster"},
        // 20 % slower, but inside a threshold of 25 %.
        verdict_case{"WithinAWideThreshold", "12", {"--threshold", "25"}, "5", 0, "same"},
        // Two repetitions a side decide nothing.
        verdict_case{"TooFewRepetitions", "12", {}, "2", 0, "unsure"},
        // The fakes keep no samples: a percentile has nothing to test, and
        // a gate that compared nothing does not pass (the figure is 20 %
        // slower).
        verdict_case{"PercentileWithoutSamples", "12", {"--statistic", "p99"}, "5", 2, ""},
        // Rounds 4.5 and 8.5 % up by turns: not significant over the two
        // rows at alpha over the five looks after ten rounds, so both get
        // more; compare reads the looks from the files and judges as ab did.
        verdict_case{"RoundsWhereTheyDecide", "10.45 + ($runs % 2) * 0.4", {}, "10", 1, "slower"}),
    [](const testing::TestParamInfo<verdict_case> &i) { return std::string(i.param.name); });

// Refused before anything runs: exit 2, its reason on standard error, no
// program started.
TEST(SuiteAb, UsageErrorsRunNothing) {
    ab_setup s("10", "10");
    fs::create_directories(s.out_dir);
    std::ofstream(s.out_dir + "/base.json") << "{}";
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"ab", s.base_bin, s.new_bin, "--out-dir", s.out_dir}, "not empty"},
        {{"ab", s.base_bin, s.work.path() + "/nowhere", "--out-dir", s.work.path() + "/fresh"},
         "not a directory"},
        {{"ab", s.base_bin, s.new_bin, "--out-dir", s.out_dir + "/base.json"}, "not a directory"},
        {{"ab", s.base_bin}, "NEW_BIN"},
        {{"ab", s.base_bin, s.new_bin, "--out-dir", s.work.path() + "/fresh", "--only", "nomatch"},
         "matches no planned run"},
        {{"ab", s.base_bin, s.new_bin, "--out-dir", s.work.path() + "/fresh", "--batch", "10"},
         "--batch"},
        {{"ab", s.base_bin, s.new_bin, "--out-dir", ""}, "--out-dir: the folder name is empty"},
        // Only the last component is made.
        {{"ab", s.base_bin, s.new_bin, "--out-dir", s.work.path() + "/fresh/pair"},
         "cannot be made: No such file or directory"},
    };
    for (const auto &c : cases) {
        program_output o = run_program(dravik_launch(c.args, s.work.path(), s.tmp), 60);
        EXPECT_EQ(o.exit_code(), 2) << c.message << ": " << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(s.log));
    EXPECT_FALSE(fs::exists(s.work.path() + "/fresh"));
}

// A program missing on one side: its key fails on both, and the gate with
// it; each side's file names its own folder.
TEST(SuiteAb, AProgramMissingOnOneSideFailsTheGate) {
    ab_setup s("10", "10");
    fs::remove(s.new_bin + "/relay_wakeup");
    program_output o = s.ab({"--quiet"});
    EXPECT_EQ(o.exit_code(), 1) << o.err;
    EXPECT_FALSE(fs::exists(s.log)) << slurp(s.log);
    const std::string missing = "no program " + s.new_bin + "/relay_wakeup";
    const std::string messages[][2] = {
        {"/base.json", s.base_bin + "/relay_wakeup not run: " + missing}, {"/new.json", missing}};
    for (const auto &[file, message] : messages) {
        EXPECT_EQ(schema_faults(s.out_dir + file), "") << file;
        results_with_text f = read_results_text(s.out_dir + file);
        ASSERT_EQ(f.doc["runs"].size(), 2u) << file;
        EXPECT_EQ(f.doc["runs"][0]["status"], "missing") << file;
        EXPECT_EQ(f.doc["runs"][0]["message"], message) << file;
    }
}

// Two sessions in one second: the folder the clock names is taken (made
// here for this second and the next few), so this session makes
// results/ab-<time>-<pid> by itself and the other folders stay as they were.
TEST(SuiteAb, ADefaultFolderTakenGetsThePid) {
    ab_setup s("10", "10");
    std::string results = s.work.path() + "/results";
    fs::create_directories(results);
    std::time_t now = std::time(nullptr);
    std::vector<std::string> taken;
    for (int ahead = 0; ahead < 30; ++ahead) {
        std::tm tm{};
        std::time_t t = now + ahead;
        gmtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
        taken.push_back(results + "/ab-" + stamp);
        fs::create_directory(taken.back());
        std::ofstream(taken.back() + "/base.json") << "another session's";
    }
    program_output o =
        run_program(dravik_launch({"ab", s.base_bin, s.new_bin, "--only", "relay_wakeup -P",
                                   "--participants", "1", "--quiet"},
                                  s.work.path(), s.tmp),
                    120);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    std::vector<std::string> made;
    for (const auto &entry : fs::directory_iterator(results)) {
        std::string path = entry.path().string();
        if (std::find(taken.begin(), taken.end(), path) == taken.end()) made.push_back(path);
    }
    ASSERT_EQ(made.size(), 1u);
    size_t dash = made[0].rfind('-');
    EXPECT_NE(std::find(taken.begin(), taken.end(), made[0].substr(0, dash)), taken.end())
        << made[0];
    EXPECT_EQ(made[0].find_first_not_of("0123456789", dash + 1), std::string::npos) << made[0];
    for (const char *file : {"/base.json", "/new.json"})
        EXPECT_EQ(schema_faults(made[0] + file), "") << file;
    for (const std::string &t : taken) {
        EXPECT_EQ(slurp(t + "/base.json"), "another session's") << t;
        EXPECT_FALSE(fs::exists(t + "/new.json")) << t;
    }
}

// Stopped while the new side runs: the child ends, both files keep what
// finished (the base side's first run), nothing is compared, and the exit
// status is the signal's as in `dravik run`.
TEST(SuiteAb, InterruptedSavesBothSidesAndComparesNothing) {
    ab_setup s("10", "10");
    std::string pidfile = s.work.path() + "/new.pid";
    write_script(s.new_bin + "/relay_wakeup", "echo $$ > '" + pidfile + ".tmp' && mv '" + pidfile +
                                                  ".tmp' '" + pidfile + "'\nexec sleep 300\n");
    started_program dravik =
        start_program(dravik_launch({"ab", s.base_bin, s.new_bin, "--only", "relay_wakeup -P",
                                     "--participants", "1", "--out-dir", s.out_dir},
                                    s.work.path(), s.tmp));
    ASSERT_TRUE(wait_for_file(pidfile, 60));
    ASSERT_EQ(kill(dravik.pid, SIGINT), 0);
    program_output o = finish_program(dravik, 60);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code(), 130) << o.err;
    // The interrupted program went with it.
    const pid_t fake = pid_t(std::stol(read_file(pidfile)));
    EXPECT_TRUE(wait_until(10, [fake] { return kill(fake, 0) != 0 && errno == ESRCH; }))
        << "the fake, pid " << fake;
    EXPECT_NE(o.err.find("dravik ab: stopped by SIGINT; 1 finished run(s) saved in "),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(fs::is_empty(s.tmp));
    const struct {
        const char *file;
        size_t runs;
    } sides[] = {{"/base.json", 1}, {"/new.json", 0}};
    for (const auto &side : sides) {
        EXPECT_EQ(schema_faults(s.out_dir + side.file), "") << side.file;
        results_with_text f = read_results_text(s.out_dir + side.file);
        EXPECT_TRUE(f.doc["interrupted"].get<bool>()) << side.file;
        ASSERT_EQ(f.doc["runs"].size(), side.runs) << side.file;
        if (side.runs) {
            EXPECT_EQ(f.doc["runs"][0]["status"], "ok");
        }
    }
}

}  // namespace

namespace {

// `dravik ab --bisect` for `git bisect run`: 1 for a slower row, 125 (skip)
// when nothing decides (an unsure row) or nothing can be compared (a
// missing program, a failed run, a usage error), 0 otherwise.
struct bisect_case {
    const char *name;
    const char *new_figure;
    std::vector<std::string> extra;
    std::function<void(const ab_setup &)> spoil;  // what goes wrong on the new side
    int status;
    int without;  // the status without --bisect
};

void PrintTo(const bisect_case &c, std::ostream *os) {
    *os << c.name;
}

class SuiteAbBisect : public testing::TestWithParam<bisect_case> {};

TEST_P(SuiteAbBisect, StatusForGitBisectRun) {
    const bisect_case &c = GetParam();
    ab_setup s("10", c.new_figure);
    for (bool bisect : {true, false}) {
        SCOPED_TRACE(bisect ? "--bisect" : "without --bisect");
        fs::remove_all(s.out_dir);
        if (c.spoil) c.spoil(s);
        std::vector<std::string> args = {"--quiet", "--repeat", "3", "--max-repeat", "3"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        if (bisect) args.push_back("--bisect");
        program_output o = s.ab(args);
        ASSERT_FALSE(o.timed_out);
        EXPECT_EQ(o.exit_code(), bisect ? c.status : c.without) << o.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SuiteAbBisect,
    testing::Values(bisect_case{"Same", "10", {}, nullptr, 0, 0},
                    bisect_case{"Slower", "12", {}, nullptr, 1, 1},
                    bisect_case{"Faster", "8", {"--alpha", "0.05"}, nullptr, 0, 0},
                    // Rounds 0 and 20 % up by turns: unsure, which the gate
                    // passes and a bisection cannot count.
                    bisect_case{"Unsure", "10 + ($runs % 2) * 2", {}, nullptr, 125, 0},
                    // No samples for a percentile: nothing comparable.
                    bisect_case{"NothingComparable", "12", {"--statistic", "p99"}, nullptr, 125, 2},
                    bisect_case{"MissingProgram",
                                "10",
                                {},
                                [](const ab_setup &s) { fs::remove(s.new_bin + "/relay_wakeup"); },
                                125,
                                1},
                    bisect_case{"FailedRun",
                                "10",
                                {},
                                [](const ab_setup &s) {
                                    write_script(s.new_bin + "/relay_wakeup",
                                                 "echo broken >&2\nexit 3\n");
                                },
                                125,
                                1},
                    // The folder of the two files holds an earlier pair.
                    bisect_case{"UsageError",
                                "10",
                                {},
                                [](const ab_setup &s) {
                                    fs::create_directories(s.out_dir);
                                    std::ofstream(s.out_dir + "/base.json") << "{}";
                                },
                                125,
                                2}),
    [](const testing::TestParamInfo<bisect_case> &i) { return std::string(i.param.name); });

}  // namespace
