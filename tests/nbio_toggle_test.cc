// SPDX-License-Identifier: Apache-2.0
// nbio_toggle run as a user runs it: its command line, the lines it prints
// and its exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>

#include "dravik_version.h"
#include "proc.h"
#include "result_line.h"
#include "run.h"

namespace {

// Starts the built program as a child process and checks its captured standard output, standard
// error and exit status. Most tests call run with the short arguments in quick, extended through
// with, and pass the captured output to last_result, which parses the final line into fields to
// compare. Tests that need another argv[0] or other starting descriptors fill a program_launch
// instead. The tests share only constants, so none depends on another having run.
const std::string program = NBIO_TOGGLE_PATH;
// Five samples, one millisecond and a batch of 40 keep a run short. Tests below compare the
// printed batch with 40 and the sample count with 5, so a change here must be made there too.
const std::vector<std::string> quick = {"-C", "5", "-D", "1", "-B", "40"};

// The blank before the newline is part of the expected text. split_lines returns lines without
// their newline, so the tests add it back before comparing.
const std::string header = "             prc thr   usecs/call      samples   errors cnt/samp \n";

const std::string usage_text =
    "usage: nbio_toggle\n"
    "       [-1] (single process; overrides -P > 1)\n"
    "       [-A] (align with clock)\n"
    "       [-B batch-size (default 0)]\n"
    "       [-C minimum number of samples (default 0)]\n"
    "       [-D duration in msecs (default 10s)]\n"
    "       [-E (echo name to stderr)]\n"
    "       [-H] (suppress headers)\n"
    "       [-I] nsecs per op (used to compute batch size)"
    "       [-L] (print argument line)\n"
    "       [-M] (reports mean rather than median)\n"
    "       [-N test-name (default 'nbio_toggle')]\n"
    "       [-P processes (default 1)]\n"
    "       [-S] (print detailed stats)\n"
    "       [-T threads (default 1)]\n"
    "       [-V] (print the Dravik version and exit)\n"
    "       [-W] (flag possible benchmark problems)\n"
    "notes: measures F_GETFL/F_SETFL O_NDELAY on socket\n"
    "\n";

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The result line, which must be the last line of the output.
result_line last_result(const program_output &o) {
    std::vector<std::string> lines = split_lines(o.out);
    EXPECT_FALSE(lines.empty());
    // ASSERT cannot be used in a function that returns a value, so this return is what keeps
    // lines.back() from reading an empty vector.
    if (lines.empty()) return {};
    std::optional<result_line> r = parse_result_line(lines.back());
    EXPECT_TRUE(r) << lines.back();
    return r.value_or(result_line{});
}

}  // namespace

TEST(NbioToggle, HeaderAndResultLine) {
    program_output o = run(program, quick);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::vector<std::string> lines = split_lines(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.out;
    EXPECT_EQ(lines[0] + "\n", header);
    result_line r = last_result(o);
    EXPECT_EQ(r.name, "nbio_toggle");
    EXPECT_EQ(r.procs, 1);
    EXPECT_EQ(r.threads, 1);
    EXPECT_GT(r.usecs, 0);
    EXPECT_GE(r.samples, 1);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.batch, 40);
}

TEST(NbioToggle, OptionsThatShapeTheOutput) {
    program_output h = run(program, with(quick, {"-H"}));
    EXPECT_EQ(split_lines(h.out).size(), 1u) << "-H drops only the header";
    last_result(h);

    program_output n = run(program, with(quick, {"-N", "toggle-x"}));
    EXPECT_EQ(last_result(n).name, "toggle-x");

    // A name given with -N comes back whole at 5000 characters, unlike one taken from argv[0],
    // which OverlongProgramNameIsCut expects to be cut.
    std::string long_name(5000, 'n');
    program_output ln = run(program, with(quick, {"-H", "-N", long_name}));
    EXPECT_EQ(ln.exit_code(), 0);
    EXPECT_EQ(last_result(ln).name, long_name);

    program_output l = run(program, {"-L", "-C", "2", "-D", "1", "-B", "8", "foo", "-H"});
    std::vector<std::string> lines = split_lines(l.out);
    ASSERT_EQ(lines.size(), 3u) << l.out;
    EXPECT_EQ(lines[0], "# " + program + " -L -C 2 -D 1 -B 8 foo -H ")
        << "arguments in their given order, each followed by a blank";
    EXPECT_EQ(lines[1] + "\n", header) << "parsing stops at the operand foo";

    program_output e = run(program, with(quick, {"-E", "-N", "echoed"}));
    // regex_match has to cover all of standard error, so any further message would fail it too.
    EXPECT_TRUE(
        std::regex_match(e.err, std::regex(R"(Running: {14}echoed for +\d+\.\d{5} seconds\n)")))
        << e.err;
}

TEST(NbioToggle, VersionUsageAndFaultyOptions) {
    // Options act in the order they are read: -V ends the program before -Q is looked at, while -Q
    // first gives the usage text and -V has no effect. Faulty options exit with 0 as well.
    struct {
        std::vector<std::string> args;
        std::string out;
        // Only whether standard error holds something is compared, because the wording belongs to
        // the C library.
        bool getopt_message;
    } cases[] = {
        {{"-V"}, DRAVIK_PROGRAMS_VERSION "\n", false},
        {{"-V", "-Q"}, DRAVIK_PROGRAMS_VERSION "\n", false},
        {{"-Q", "-V"}, usage_text, true},
        {{"-?"}, usage_text, false},
        {{"-x"}, usage_text, true},
        {{"-B"}, usage_text, true},
        {{"-R", "-V"},
         DRAVIK_PROGRAMS_VERSION "\n",
         false},  // -R goes to the module, which ignores it
    };
    for (const auto &c : cases) {
        program_output o = run(program, c.args);
        EXPECT_EQ(o.exit_code(), 0) << c.args[0];
        EXPECT_EQ(o.out, c.out) << c.args[0];
        EXPECT_EQ(!o.err.empty(), c.getopt_message) << c.args[0] << ": " << o.err;
    }
}

TEST(NbioToggle, SingleProcessOverridesProcesses) {
    program_output four = run(program, with(quick, {"-1", "-P", "4"}));
    std::vector<std::string> lines = split_lines(four.out);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "warning: -1 overrides -P");
    EXPECT_EQ(last_result(four).procs, 1);

    program_output one = run(program, with(quick, {"-1", "-P", "1"}));
    EXPECT_EQ(one.out.find("warning"), std::string::npos);
}

// args are added to quick, and procs and threads are the columns the result line must then show.
// gtest builds the test name from name, so it must be unique within its instantiation and hold
// only letters, digits and underscores.
struct layout_case {
    const char *name;
    std::vector<std::string> args;
    int procs, threads;
};

// gtest finds this through argument-dependent lookup, so it must stay in the namespace of
// layout_case; without it a failure would print the struct as raw bytes.
void PrintTo(const layout_case &k, std::ostream *os) {
    *os << k.name;
}

class NbioLayout : public testing::TestWithParam<layout_case> {};

// Every participant of every process toggles the one socket made before the
// fork, and no call fails.
TEST_P(NbioLayout, AllParticipantsShareTheSocketWithoutErrors) {
    const layout_case &k = GetParam();
    program_output o = run(program, with(quick, k.args));
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_EQ(o.err, "");
    result_line r = last_result(o);
    EXPECT_EQ(r.procs, k.procs);
    EXPECT_EQ(r.threads, k.threads);
    EXPECT_GT(r.usecs, 0);
    EXPECT_GE(r.samples, 5);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.batch, 40);
}

std::string layout_name(const testing::TestParamInfo<layout_case> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Processes, NbioLayout,
                         testing::Values(layout_case{"P2T2", {"-P", "2", "-T", "2"}, 2, 2}),
                         layout_name);

// Named ThreadsOnly: CI also runs these under ThreadSanitizer.
INSTANTIATE_TEST_SUITE_P(ThreadsOnly, NbioLayout,
                         testing::Values(layout_case{"single_T4", {"-1", "-T", "4"}, 1, 4}),
                         layout_name);

TEST(NbioToggle, BatchSizes) {
    EXPECT_EQ(last_result(run(program, {"-H", "-C", "5", "-D", "1", "-B", "10"})).batch, 10)
        << "cnt/samp shows -B, not the count of 12";
    // 0 means derive: 100 x the 1000 ns step of gettimeofday / 5 ns per op.
    EXPECT_EQ(last_result(run(program, {"-H", "-C", "2", "-D", "1", "-B", "0"})).batch, 20000);
    EXPECT_EQ(last_result(run(program, {"-H", "-C", "2", "-D", "1", "-I", "50"})).batch, 2000);
    // A nonzero -B wins over -I, which alone gives 100 x 1000 / 50 = 2000 in the check above.
    EXPECT_EQ(
        last_result(run(program, {"-H", "-C", "2", "-D", "1", "-B", "100", "-I", "50"})).batch,
        100);
}

TEST(NbioToggle, EmptyBatchesStillMeetTheMinimumSampleCount) {
    // No call is made, so every sample divides by a count of 0; nothing is
    // trimmed and the column shows every recorded sample: more than -C 100.
    program_output o = run(program, {"-H", "-B", "-1", "-D", "1"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    result_line r = last_result(o);
    EXPECT_GE(r.samples, 102);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.batch, -1);
}

TEST(NbioToggle, RefusesParticipantCounts) {
    const std::string message =
        "nbio_toggle: -P and -T must be at least 1, and -P x -T at most 1073741818\n";
    // Each 65536 is within the limit by itself, but the product is 4294967296, which is 0 in 32
    // bits, so the last row needs a product that does not wrap.
    std::vector<std::vector<std::string>> cases = {
        {"-P", "0"}, {"-T", "0"}, {"-P", "-2"}, {"-T", "-2"}, {"-P", "65536", "-T", "65536"}};
    for (const auto &args : cases) {
        program_output o = run(program, args);
        EXPECT_EQ(o.exit_code(), 1) << args[1];
        EXPECT_EQ(o.err, message) << args[1];
        EXPECT_EQ(o.out, "") << args[1];
    }
}

TEST(NbioToggle, SocketThatCannotBeCreated) {
    program_output o = run(NBIO_TOGGLE_NOSOCKET_PATH, quick);
    EXPECT_EQ(o.exit_code(), 1);
    EXPECT_EQ(o.err, "socket: Too many open files\n");
    EXPECT_EQ(o.out, "");
}

TEST(NbioToggle, OverlongProgramNameIsCut) {
    program_launch launch;
    // path chooses the file to run while argv[0] carries the overlong name. Without -N the result
    // line shows that name, cut to 1023 characters.
    launch.path = program;
    launch.argv = with({std::string(2000, 'p')}, with(quick, {"-H"}));
    program_output o = run_program(launch);
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_EQ(last_result(o).name, std::string(1023, 'p'));
}

// ---- output that is lost ----

namespace {

// /dev/full can be opened but refuses writes with ENOSPC, so the loss shows only on writing;
// closed leaves no descriptor 1, and a write to it gives EBADF.
enum class output { full, closed };

// The lambda changes descriptor 1 in the child only, so the test's own standard output is
// untouched.
program_output run_with_output(output where, const std::vector<std::string> &args) {
    program_launch launch;
    launch.path = program;
    launch.argv = with({program}, args);
    launch.in_child = [where] {
        if (where == output::closed) {
            close(1);
            return;
        }
        int fd = open("/dev/full", O_WRONLY);
        // _exit skips the exit handlers and stdio buffers copied from the test process. Status 126
        // differs from the expected 1, so a failed setup cannot pass for a detected write error.
        if (fd < 0 || dup2(fd, 1) != 1) _exit(126);
        close(fd);
    };
    return run_program(launch);
}

}  // namespace

// Whatever ends the program normally (a run, -V, the usage text) checks that
// standard output took everything; a closed one ends it before anything runs.
TEST(NbioToggle, LostOutputIsAFailure) {
    const std::string full =
        "nbio_toggle: write error on standard output: No space left on device\n";
    const std::string closed = "nbio_toggle: write error on standard output: Bad file descriptor\n";
    struct {
        output where;
        std::vector<std::string> args;
        std::string err;
        bool err_ends_so = false;  // getopt's own message comes first
    } cases[] = {
        {output::full, quick, full},
        {output::full, with(quick, {"-W", "-L"}), full},
        {output::full, {"-V"}, full},
        {output::full, {"-?"}, full},
        {output::full, {"-x"}, full, true},
        {output::full, with(quick, {"-1", "-P", "2"}), full},  // the warning line is lost first
        {output::closed, with(quick, {"-E"}), closed},         // no "Running:": nothing ran
        {output::closed, {"-V"}, closed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.where == output::full ? "/dev/full " : "closed ") + c.args[0]);
        program_output o = run_with_output(c.where, c.args);
        EXPECT_EQ(o.exit_code(), 1);
        if (c.err_ends_so) {
            // This comes first because the subtraction below is unsigned and would wrap if the
            // program had written less. Strictly greater also shows that something precedes the
            // expected ending.
            ASSERT_GT(o.err.size(), c.err.size());
            EXPECT_EQ(o.err.substr(o.err.size() - c.err.size()), c.err) << o.err;
        } else {
            EXPECT_EQ(o.err, c.err);
        }
    }
}

// With standard input and standard error closed, the socket must not take
// their place: they read as /dev/null and the socket comes after them.
TEST(NbioToggle, ClosedStandardDescriptorsAreOpenedOnDevNull) {
    program_launch launch;
    launch.path = program;
    // 500 ms instead of the 1 ms in quick leaves time to look at the descriptors while the program
    // runs.
    launch.argv = {program, "-C", "5", "-D", "500", "-B", "40", "-H"};
    launch.in_child = [] {
        close(0);
        close(2);
    };
    started_program p = start_program(launch);
    // Gives what a descriptor of the child points to, or an empty string when the link cannot be
    // read. readlink writes no terminating null, so its count sets the length.
    auto target = [&p](int fd) {
        char buf[256];
        std::string link = "/proc/" + std::to_string(p.pid) + "/fd/" + std::to_string(fd);
        ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    };
    // Looked for until the socket is seen or the program begins to exit,
    // however slow a sanitized build makes its start.
    int socket_fd = -1;
    int process_dir = open_process_dir(p.pid);
    while (socket_fd < 0 && process_dir >= 0 && !has_begun_exiting(process_dir)) {
        // The scan begins at 0 so that a socket in the place of a closed descriptor is found too;
        // it then fails the check for at least 3, as does -1 when none was seen.
        for (int fd = 0; fd < 8; ++fd)
            if (target(fd).rfind("socket:", 0) == 0) socket_fd = fd;
        if (socket_fd < 0) usleep(1000);
    }
    if (process_dir >= 0) close(process_dir);
    // Read before finish_program, because the links under /proc can be read only while the process
    // lives.
    std::string in = target(0), err = target(2);
    program_output o = finish_program(p);
    EXPECT_EQ(o.exit_code(), 0);
    EXPECT_EQ(in, "/dev/null");
    EXPECT_EQ(err, "/dev/null");
    EXPECT_GE(socket_fd, 3);
    EXPECT_EQ(last_result(o).errors, 0);
}
