// SPDX-License-Identifier: Apache-2.0
// relay_tlock and relay_wakeup end to end: every shape of ring finishes with
// no errors and the right columns, and the option letters and texts are the
// programs' own.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "result_line.h"
#include "run.h"

namespace {

// Runs the relay_tlock and relay_wakeup programs as child commands and checks what they print and
// how they exit. One table of programs feeds both the parameterized ring runs and the default-name
// check. The ring runs cross each program with a ring shape and a batch size, build the command
// line from those three, then compare the printed result line with the expected columns. A
// separate table drives the programs with refused option letters and checks the usage text.
struct relay_program {
    const char *label;
    const char *path;
    std::vector<std::string> options;
    const char *test_name;
};

const relay_program programs[] = {
    {"tlock", RELAY_TLOCK_PATH, {}, "cscd_mutex"},
    {"wakeup", RELAY_WAKEUP_PATH, {}, "cscd_cond"},
    {"wakeup_o", RELAY_WAKEUP_PATH, {"-o"}, "cscd_cond"},
};

// procs and threads are the columns expected in the output, not values passed on. Under -1 they
// can differ from args: "1P3T2" passes -P 3 but expects 1 process.
struct ring_shape {
    const char *label;
    std::vector<std::string> args;
    int procs, threads;
    bool warns;  // -1 with -P 2 or more
};

// googletest finds these overloads by argument-dependent lookup, so a failing case is printed by
// its label instead of as the raw bytes of the struct.
void PrintTo(const relay_program &p, std::ostream *os) {
    *os << p.label;
}
void PrintTo(const ring_shape &s, std::ostream *os) {
    *os << s.label;
}

class RelayRun : public testing::TestWithParam<std::tuple<relay_program, ring_shape, int>> {};

TEST_P(RelayRun, FinishesWithoutErrors) {
    const auto &[program, shape, batch] = GetParam();
    std::vector<std::string> args = program.options;
    args.insert(args.end(), shape.args.begin(), shape.args.end());
    args.insert(args.end(), {"-B", std::to_string(batch), "-C", "5", "-D", "1"});
    program_output r = run(program.path, args, 60);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    std::vector<std::string> lines = split_lines(r.out);
    // Two lines are the least that can hold a header and a result, and they also keep
    // lines[header] in range when the warning moves the header to index 1.
    ASSERT_GE(lines.size(), 2u) << r.out;
    size_t header = 0;
    if (shape.warns) {
        EXPECT_EQ(lines[0], "warning: -1 overrides -P");
        header = 1;
    }
    EXPECT_EQ(
        split_fields(lines[header]),
        (std::vector<std::string>{"prc", "thr", "usecs/call", "samples", "errors", "cnt/samp"}));
    std::optional<result_line> f = find_result_line(r.out);
    ASSERT_TRUE(f) << r.out;
    EXPECT_EQ(f->name, program.test_name);
    EXPECT_EQ(f->procs, shape.procs);
    EXPECT_EQ(f->threads, shape.threads);
    EXPECT_GE(f->samples, 1);
    EXPECT_EQ(f->errors, 0) << "errors";
    // The column repeats the argument as given: -B 7 must show 7, although 8 iterations are made.
    EXPECT_EQ(f->batch, batch) << "cnt/samp shows the -B value";
}

// Test names may hold only letters, digits and underscores, so a minus sign becomes "m": wakeup_o
// with shape 1P3T2 and batch -1 gives "wakeup_o_1P3T2_Bm1". Names must also be unique within a
// suite.
std::string case_name(const testing::TestParamInfo<RelayRun::ParamType> &info) {
    int batch = std::get<2>(info.param);
    return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label + "_B" +
           (batch < 0 ? "m" : "") + std::to_string(batch < 0 ? -batch : batch);
}

// 20 is even, 7 is rounded up to 8 iterations, -1 makes no pass at all.
const int batches[] = {20, 7, -1};

// Named ThreadsOnly: CI also runs these under ThreadSanitizer.
INSTANTIATE_TEST_SUITE_P(
    ThreadsOnly, RelayRun,
    testing::Combine(testing::ValuesIn(programs),
                     testing::Values(ring_shape{"1T1", {"-1", "-T", "1"}, 1, 1, false},
                                     ring_shape{"1T3", {"-1", "-T", "3"}, 1, 3, false},
                                     ring_shape{"1T4", {"-1", "-T", "4"}, 1, 4, false},
                                     ring_shape{"1P3T2", {"-1", "-P", "3", "-T", "2"}, 1, 2, true}),
                     testing::ValuesIn(batches)),
    case_name);

// Without -1 the process count is kept, so P3 expects 3 processes. A count left off the command
// line is expected to be 1, as T4 and P3 check.
INSTANTIATE_TEST_SUITE_P(
    Processes, RelayRun,
    testing::Combine(testing::ValuesIn(programs),
                     testing::Values(ring_shape{"P1T1", {"-P", "1", "-T", "1"}, 1, 1, false},
                                     ring_shape{"T4", {"-T", "4"}, 1, 4, false},
                                     ring_shape{"P3", {"-P", "3"}, 3, 1, false},
                                     ring_shape{"P2T2", {"-P", "2", "-T", "2"}, 2, 2, false}),
                     testing::ValuesIn(batches)),
    case_name);

TEST(RelayTexts, DefaultTestNameIsTheProgramsOwn) {
    for (const relay_program &program : programs) {
        program_output r = run(program.path, {"-1", "-B", "4", "-C", "2", "-D", "0", "-H"}, 60);
        ASSERT_EQ(r.exit_code(), 0) << program.label << ": " << r.err;
        std::vector<std::string> lines = split_lines(r.out);
        // With -H the result must be the only line, with no header before it, so it is parsed
        // directly.
        ASSERT_EQ(lines.size(), 1u) << r.out;
        std::optional<result_line> f = parse_result_line(lines[0]);
        ASSERT_TRUE(f) << lines[0];
        EXPECT_EQ(f->name, program.test_name) << program.label;
    }
}

struct usage_case {
    const char *path;
    std::vector<std::string> args;
    const char *note;  // the program's lines at the end of the usage text
    bool diagnosed;    // getopt reports the letter on standard error
};

TEST(RelayTexts, RejectedLettersPrintTheUsageWithTheProgramsNote) {
    const char *tlock = "notes: thread cascade using pthread_mutexes\n";
    const char *wakeup =
        "       [-o] (do signal outside mutex)\n"
        "notes: thread cascade using pthread_conds\n";
    const usage_case cases[] = {
        {RELAY_TLOCK_PATH, {"-s"}, tlock, false},  // listed, then refused by the module
        {RELAY_TLOCK_PATH, {"-o"}, tlock, true},   // relay_wakeup's letter, not this one's
        {RELAY_TLOCK_PATH, {"-Q"}, tlock, true},
        {RELAY_WAKEUP_PATH, {"-s"}, wakeup, false},
        {RELAY_WAKEUP_PATH, {"-o", "-s"}, wakeup, false},
        {RELAY_WAKEUP_PATH, {"-Q"}, wakeup, true},
    };
    for (const usage_case &c : cases) {
        // Refused options still end with exit status 0, so only the text tells these runs from a
        // normal one.
        program_output r = run(c.path, c.args, 30);
        std::string what = std::string(c.path) + " " + c.args.back();
        EXPECT_EQ(r.exit_code(), 0) << what;
        std::string tail =
            std::string("       [-W] (flag possible benchmark problems)\n") + c.note + "\n";
        // Without this check, a shorter output would make the subtraction below wrap around and
        // substr throw.
        ASSERT_GE(r.out.size(), tail.size()) << what << ": " << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << what;
        // Searching backwards from position 0 can match only at the very start, so nothing may be
        // printed before the usage.
        EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << what;
        // Checked both ways: an unknown letter must leave a message on standard error, and a
        // letter the module refuses must leave it empty.
        EXPECT_EQ(!r.err.empty(), c.diagnosed) << what << ": " << r.err;
    }
}

}  // namespace
