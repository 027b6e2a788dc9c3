// SPDX-License-Identifier: Apache-2.0
// How a run's record reads a child's end: every way a benchmark program can
// end, with what it wrote, from one table.  No process is started: the
// outcomes are made up here; what needs a real child (the time-out's group
// kill, the capped pipes, the stop signals) is in suite_run_test.cc.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "record.h"

using namespace dravik;

namespace {

std::string fixture(const std::string &name) {
    std::ifstream in(std::string(FIXTURES_DIR) + "/output/" + name);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using ending = child_outcome::ending;

struct record_case {
    const char *name;
    ending how;
    int exit_code;      // of an exited child
    int signal;         // that ended it, or 0
    const char *out;    // its standard output; "@name" reads fixtures/output/name
    const char *err;    // its standard error
    const char *error;  // why it did not start
    double timeout_s;
    const char *status;
    // The message: exactly this, or (with message_ends) its start; null: none.
    const char *message;
    const char *message_ends;
    std::optional<int> exit_code_recorded;
    std::optional<int> exit_signal_recorded;
    std::optional<double> usecs_per_call;  // of the parsed output, when it parses
};

void PrintTo(const record_case &c, std::ostream *os) {
    *os << c.name;
}

const std::string long_line(250, 'x');

// clang-format off
const record_case cases[] = {
    {"ExitZeroWithGoodOutput", ending::exited, 0, 0, "@relay_wakeup.txt", "", "", 120,
     "ok", nullptr, nullptr, 0, std::nullopt, 55.76192},
    {"ExitZeroWithZeroSamples", ending::exited, 0, 0, "@zero_samples.txt", "", "", 120,
     "ok", "the program recorded no iterations (zero samples)", nullptr, 0, std::nullopt, std::nullopt},
    {"ExitThreeWithAMessage", ending::exited, 3, 0, "", "oops\n", "", 120,
     "error", "exited with status 3: oops", nullptr, 3, std::nullopt, std::nullopt},
    {"ExitThreeSaysItsLastLine", ending::exited, 3, 0, "@relay_wakeup.txt", "first\nsecond line  \n\n \n", "", 120,
     "error", "exited with status 3: second line", nullptr, 3, std::nullopt, std::nullopt},
    {"ExitOneSilently", ending::exited, 1, 0, "", "", "", 120,
     "error", "exited with status 1", nullptr, 1, std::nullopt, std::nullopt},
    {"ExitTwoWithALongLine", ending::exited, 2, 0, "", long_line.c_str(), "", 120,
     "error", "exited with status 2: ", "...", 2, std::nullopt, std::nullopt},
    {"TimedOutEndedByTerm", ending::timed_out, -1, SIGTERM, "@relay_wakeup.txt", "", "", 1,
     "timeout", "timed out after 1 s; ended by SIGTERM", nullptr, std::nullopt, SIGTERM, std::nullopt},
    {"TimedOutEndedByKill", ending::timed_out, -1, SIGKILL, "", "", "", 0.25,
     "timeout", "timed out after 0.25 s; ended by SIGKILL", nullptr, std::nullopt, SIGKILL, std::nullopt},
    {"TimedOutThenExitedOnTheTerm", ending::timed_out, 0, 0, "", "", "", 1,
     "timeout", "timed out after 1 s; then exited with status 0", nullptr, 0, std::nullopt, std::nullopt},
    {"KilledBySegv", ending::killed, -1, SIGSEGV, "@relay_wakeup.txt", "", "", 120,
     "error", "killed by SIGSEGV", nullptr, std::nullopt, SIGSEGV, std::nullopt},
    {"NotStarted", ending::not_started, -1, 0, "", "", "cannot start /x/nbio_toggle: No such file or directory", 120,
     "error", "cannot start /x/nbio_toggle: No such file or directory", nullptr, std::nullopt, std::nullopt, std::nullopt},
    {"UnparsableOutputWithItsLine", ending::exited, 0, 0, "hello garbage\n", "", "", 120,
     "parse_error", "line 1 does not parse (", "): hello garbage", 0, std::nullopt, std::nullopt},
    {"NoOutputAtAll", ending::exited, 0, 0, "", "", "", 120,
     "parse_error", "the output is incomplete: ", "", 0, std::nullopt, std::nullopt},
};
// clang-format on

class RecordOf : public testing::TestWithParam<record_case> {};

TEST_P(RecordOf, MapsHowTheChildEndedToTheRecord) {
    const record_case &c = GetParam();
    child_outcome o;
    o.how = c.how;
    o.exit_code = c.exit_code;
    o.signal = c.signal;
    o.error = c.error;
    o.out = c.out[0] == '@' ? fixture(c.out + 1) : c.out;
    o.err = c.err;
    o.out_dropped = 7;
    o.err_dropped = 3;
    o.wall_s = 1.50000049;  // kept to the microsecond
    const std::string out = o.out, err = o.err;

    run_entry started;
    started.key = "relay_wakeup -P 1 -T 1";
    started.argv = {"/bin/relay_wakeup", "-P", "1", "-T", "1", "-B", "7", "-W"};
    run_entry r = record_of(started, o, c.timeout_s);

    EXPECT_STREQ(dravik::status_name(r.status), c.status);
    if (c.message == nullptr) {
        EXPECT_FALSE(r.message) << *r.message;
    } else if (c.message_ends == nullptr) {
        EXPECT_EQ(r.message, std::optional<std::string>(c.message));
    } else {
        ASSERT_TRUE(r.message);
        const std::string &m = *r.message;
        std::string start = c.message, end = c.message_ends;
        EXPECT_EQ(m.rfind(start, 0), 0u) << m;
        ASSERT_GE(m.size(), start.size() + end.size()) << m;
        EXPECT_EQ(m.substr(m.size() - end.size()), end) << m;
    }
    EXPECT_EQ(r.exit_code, c.exit_code_recorded);
    EXPECT_EQ(r.exit_signal, c.exit_signal_recorded);
    // Only a clean exit that parses has an output; its figure is the line's.
    EXPECT_EQ(r.result.has_value(), std::string(c.status) == "ok");
    if (c.usecs_per_call) {
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->usecs_per_call, *c.usecs_per_call);
    }
    // Whatever the end, the record keeps what was known before and all the
    // child left: its output as kept, what was dropped, its time.
    EXPECT_EQ(r.key, started.key);
    EXPECT_EQ(r.argv, started.argv);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out_dropped, 7);
    EXPECT_EQ(r.err_dropped, 3);
    EXPECT_EQ(r.wall_s, std::optional<double>(1.5));
}

INSTANTIATE_TEST_SUITE_P(Ends, RecordOf, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<record_case> &i) {
                             return std::string(i.param.name);
                         });

// The long line is cut to 200 characters and marked.
TEST(LastLine, ALongLineIsCut) {
    EXPECT_EQ(last_line("a\n" + long_line + "\n"), std::string(200, 'x') + "...");
    EXPECT_EQ(last_line(std::string(200, 'y')), std::string(200, 'y'));
    EXPECT_EQ(last_line(" \n\n"), "");
}

// What a clean exit's output says of the run: errors on every call measured
// nothing (the run failed), errors on some are marked only, and a figure
// that is no figure leaves the output unparsed.  Real outputs, one field
// changed.
TEST(RecordOfOutput, ErrorsAndFiguresDecideTheStatus) {
    const struct {
        const char *name, *file, *from, *to, *status, *message;
    } spoiled[] = {
        // relay_seclock with no folder for its lock files: 1760 calls.
        {"every call failed", "errors.txt", "", "", "error", "every call failed: 7392 errors"},
        {"some calls failed", "errors.txt", "    7392", "    1759", "ok", nullptr},
        {"nan", "relay_wakeup.txt", "55.76192  ", "     nan  ", "parse_error",
         "line 2 does not parse (usecs/call 'nan' is not a figure): "},
        {"hexadecimal", "relay_wakeup.txt", "55.76192  ", "    0x10  ", "parse_error",
         "line 2 does not parse (usecs/call '0x10' is not a figure): "},
    };
    for (const auto &c : spoiled) {
        child_outcome o;
        o.how = ending::exited;
        o.exit_code = 0;
        o.out = fixture(c.file);
        if (*c.from != '\0') {
            size_t at = o.out.find(c.from);
            ASSERT_NE(at, std::string::npos) << c.name;
            o.out.replace(at, std::strlen(c.from), c.to);
        }
        run_entry r = record_of(run_entry{}, o, 120);
        EXPECT_STREQ(dravik::status_name(r.status), c.status) << c.name;
        if (c.message == nullptr) {
            EXPECT_FALSE(r.message) << c.name << ": " << *r.message;
            EXPECT_TRUE(r.result) << c.name;
        } else {
            ASSERT_TRUE(r.message) << c.name;
            EXPECT_EQ(r.message->rfind(c.message, 0), 0u) << c.name << ": " << *r.message;
            EXPECT_FALSE(r.result) << c.name;
        }
    }
}

}  // namespace
