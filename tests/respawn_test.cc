// SPDX-License-Identifier: Apache-2.0
// respawn_countdown: the count reader, the exit statuses and the chain of
// execs.  The chain is watched from inside the process: argv[0] is a bash
// wrapper that logs each run and then becomes the real program under the
// wrapper's own name, so every exec of argv[0] passes through the wrapper
// again within the same pid.  strace, where it may run, gives a second view.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "read_count.h"
#include "run.h"
#include "test_dir.h"

namespace {

const std::string program = RESPAWN_COUNTDOWN_PATH;
constexpr double timeout_s = 30;

// Readable test values for gtest and ctest: each text quoted, with blanks
// other than the space escaped.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : std::string(1, c);
    return out + "\"";
}

std::string quoted(const std::vector<std::string> &texts) {
    std::string out = "{";
    for (const std::string &text : texts) out += (out.size() > 1 ? " " : "") + quoted(text);
    return out + "}";
}

// ---- the count reader ----

struct count_case {
    const char *text;
    int value;
};

void PrintTo(const count_case &c, std::ostream *out) {
    *out << quoted(c.text);
}

class ReadCount : public testing::TestWithParam<count_case> {};

TEST_P(ReadCount, ReadsAsAtoiClampedToInt) {
    EXPECT_EQ(read_count(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadCount,
    testing::Values(count_case{"3", 3}, count_case{"+3", 3}, count_case{" +3x", 3},
                    count_case{"\t\n 7", 7}, count_case{"5abc", 5}, count_case{"abc", 0},
                    count_case{"", 0}, count_case{"- 3", 0}, count_case{"0x10", 0},
                    count_case{"0", 0}, count_case{"-3", -3}, count_case{"2147483647", INT_MAX},
                    count_case{"2147483648", INT_MAX}, count_case{"-2147483648", INT_MIN},
                    count_case{"-2147483649", INT_MIN}, count_case{"99999999999", INT_MAX},
                    count_case{"-99999999999", INT_MIN},
                    // beyond long as well, where strtol itself saturates
                    count_case{"99999999999999999999999", INT_MAX},
                    count_case{"-99999999999999999999999", INT_MIN}));

// ---- the program, through the logging wrapper ----

std::string shell_quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What one run saw: its pid, argv[0] and the arguments after it.
struct run_record {
    std::string pid;
    std::string argv0;
    std::vector<std::string> args;
};

class Respawn : public testing::Test {
  protected:
    // extra is shell run after the log line and before the exec, with the
    // count in $1.
    void write_wrapper(const std::string &extra = "") {
        std::ofstream out(wrapper);
        out << "#!/bin/bash\n"
            << "printf '%s\\0' \"$$\" \"$0\" \"$#\" \"$@\" >>" << shell_quote(log) << "\n"
            << extra << "\n"
            << "exec -a \"$0\" " << shell_quote(program) << " \"$@\"\n";
        out.close();
        ASSERT_TRUE(out) << wrapper;
        ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    }

    started_program start(const std::vector<std::string> &args) {
        program_launch launch;
        launch.path = wrapper;
        launch.argv.push_back(wrapper);
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        return start_program(launch);
    }

    std::vector<run_record> records() {
        std::vector<std::string> fields;
        std::string text = read_file(log), field;
        for (char c : text) {
            if (c == '\0') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        EXPECT_TRUE(field.empty()) << "unterminated log entry";
        std::vector<run_record> runs;
        size_t at = 0;
        while (at + 3 <= fields.size()) {
            run_record run{fields[at], fields[at + 1], {}};
            size_t n = std::stoul(fields[at + 2]);
            at += 3;
            if (at + n > fields.size()) break;
            run.args.assign(fields.begin() + long(at), fields.begin() + long(at + n));
            at += n;
            runs.push_back(run);
        }
        EXPECT_EQ(at, fields.size()) << "truncated log entry";
        return runs;
    }

    test_dir scratch{"respawn"};
    std::string dir = scratch.path(), log = dir + "/runs.log", wrapper = dir + "/countdown";
};

void expect_silent(const program_output &out) {
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "");
}

// A start that must end in its first run, without any exec.
struct status_case {
    std::vector<std::string> args;
    int status;
};

void PrintTo(const status_case &c, std::ostream *out) {
    *out << quoted(c.args);
}

class RespawnStatus : public Respawn, public testing::WithParamInterface<status_case> {};

TEST_P(RespawnStatus, EndsInTheFirstRun) {
    write_wrapper();
    started_program started = start(GetParam().args);
    program_output out = finish_program(started, timeout_s);
    expect_silent(out);
    EXPECT_EQ(out.exit_code(), GetParam().status);
    std::vector<run_record> runs = records();
    ASSERT_EQ(runs.size(), 1u) << "the program made an exec";
    EXPECT_EQ(runs[0].args, GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(Counts, RespawnStatus,
                         testing::Values(status_case{{}, 1}, status_case{{"1"}, 0},
                                         status_case{{"0"}, 0}, status_case{{"abc"}, 0},
                                         status_case{{"-3"}, 0}, status_case{{"-99999999999"}, 0},
                                         status_case{{"1", "more", "args"}, 0}));

// A start with a count of 2 or more: the runs in order, each with its count,
// and the further arguments unchanged.
struct chain_case {
    std::vector<std::string> args;
    std::vector<std::string> counts;
};

void PrintTo(const chain_case &c, std::ostream *out) {
    *out << quoted(c.args);
}

class RespawnChain : public Respawn, public testing::WithParamInterface<chain_case> {};

TEST_P(RespawnChain, RunsOncePerCountInOneProcess) {
    write_wrapper();
    const std::vector<std::string> &args = GetParam().args;
    const std::vector<std::string> further(args.begin() + 1, args.end());
    started_program started = start(args);
    const std::string pid = std::to_string(started.pid);
    program_output out = finish_program(started, timeout_s);
    expect_silent(out);
    EXPECT_EQ(out.exit_code(), 0);
    std::vector<run_record> runs = records();
    ASSERT_EQ(runs.size(), GetParam().counts.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        EXPECT_EQ(runs[i].pid, pid);
        EXPECT_EQ(runs[i].argv0, wrapper);
        ASSERT_FALSE(runs[i].args.empty());
        EXPECT_EQ(runs[i].args[0], GetParam().counts[i]);
        EXPECT_EQ(std::vector<std::string>(runs[i].args.begin() + 1, runs[i].args.end()), further);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RespawnChain,
    testing::Values(chain_case{{"3"}, {"3", "2", "1"}}, chain_case{{"2"}, {"2", "1"}},
                    chain_case{{"+3"}, {"+3", "2", "1"}}, chain_case{{" 2x"}, {" 2x", "1"}},
                    chain_case{{"3", "a b", "", "-x", "--", "*", "3"}, {"3", "2", "1"}}));

// A count above INT_MAX counts down from INT_MAX; the wrapper cuts the chain
// after the first exec, since the whole countdown would take days.
TEST_F(Respawn, CountAboveIntMaxPassesOnIntMaxMinusOne) {
    write_wrapper("if [ \"$1\" = 2147483646 ]; then exit 0; fi");
    for (const char *count : {"99999999999", "2147483647"}) {
        SCOPED_TRACE(count);
        std::filesystem::remove(log);
        started_program started = start({count, "tail"});
        program_output out = finish_program(started, timeout_s);
        expect_silent(out);
        EXPECT_EQ(out.exit_code(), 0);
        std::vector<run_record> runs = records();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].args, (std::vector<std::string>{count, "tail"}));
        EXPECT_EQ(runs[1].args, (std::vector<std::string>{"2147483646", "tail"}));
    }
}

// The wrapper removes itself in the run that receives 2, so that run's exec
// fails: the runs before it stay done and the chain ends with status 2.
TEST_F(Respawn, ExecFailingMidChainEndsWithStatus2) {
    write_wrapper("if [ \"$1\" = 2 ]; then rm -f -- \"$0\"; fi");
    started_program started = start({"4"});
    program_output out = finish_program(started, timeout_s);
    expect_silent(out);
    EXPECT_EQ(out.exit_code(), 2);
    std::vector<run_record> runs = records();
    ASSERT_EQ(runs.size(), 3u);
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].args, std::vector<std::string>{std::to_string(4 - i)});
}

// ---- exec failures without the wrapper ----

struct bare_case {
    const char *count;
    int status;
};

void PrintTo(const bare_case &c, std::ostream *out) {
    *out << quoted(c.count);
}

class RespawnBareName : public Respawn, public testing::WithParamInterface<bare_case> {};

// Found through PATH by env, the program runs with the bare name as argv[0];
// exec takes that name relative to the working directory, which lacks it.
TEST_P(RespawnBareName, ExecFailsWithoutPathSearch) {
    const std::filesystem::path real(program);
    const std::string name = real.filename();
    const std::string path =
        real.parent_path().string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
    ASSERT_FALSE(std::filesystem::exists(dir + "/" + name));
    program_launch launch;
    launch.path = "/usr/bin/env";
    launch.argv = {"env", name, GetParam().count};
    const std::string work = dir;
    launch.in_child = [work, path] {
        if (chdir(work.c_str()) != 0 || setenv("PATH", path.c_str(), 1) != 0) _exit(126);
    };
    program_output out = run_program(launch, timeout_s);
    expect_silent(out);
    EXPECT_EQ(out.exit_code(), GetParam().status);
}

// The count 1 makes no exec: its status 0 shows that env found the program.
INSTANTIATE_TEST_SUITE_P(Counts, RespawnBareName,
                         testing::Values(bare_case{"3", 2}, bare_case{"2", 2}, bare_case{"1", 0}));

TEST_F(Respawn, ExecOfMissingFileGivesStatus2) {
    program_launch launch;
    launch.path = program;
    launch.argv = {dir + "/missing", "2"};
    program_output out = run_program(launch, timeout_s);
    expect_silent(out);
    EXPECT_EQ(out.exit_code(), 2);
}

// ---- strace's view ----

std::string find_in_path(const std::string &name) {
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

// One line of `strace -f -e trace=execve -o file`:
//   1234  execve("/path", ["/path", "3"], 0x7ffc... /* 20 vars */) = 0
// The path and the arguments are the quoted strings, escapes left as strace
// wrote them; the environment shows only as a count.
struct execve_line {
    std::string pid;
    std::vector<std::string> strings;
    std::string result;
};

bool parse_execve(const std::string &line, execve_line *call) {
    size_t space = line.find(' ');
    size_t open = line.find("execve(");
    size_t close = line.rfind(") = ");
    if (space == 0 || space == std::string::npos || open == std::string::npos ||
        close == std::string::npos || close < open)
        return false;
    call->pid = line.substr(0, space);
    if (call->pid.find_first_not_of("0123456789") != std::string::npos) return false;
    if (line.find_first_not_of(' ', space) != open) return false;
    call->strings.clear();
    for (size_t i = open; i < close; ++i) {
        if (line[i] != '"') continue;
        std::string s;
        for (++i; i < close && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < close) s += line[i++];
            s += line[i];
        }
        call->strings.push_back(s);
    }
    call->result = line.substr(close + 4, line.find(' ', close + 4) - (close + 4));
    return true;
}

TEST_F(Respawn, StraceSeesOneExecvePerRunInOneProcess) {
    const std::string strace = find_in_path("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    program_output probe = run(strace, {"-o", "/dev/null", "--", "/bin/true"}, timeout_s);
    if (probe.exit_code() != 0)
        GTEST_SKIP() << "ptrace is not allowed here: strace /bin/true: " << probe.err;

    const std::string trace = dir + "/trace";
    program_launch launch;
    launch.path = strace;
    launch.argv = {strace, "-f",  "-qq", "-s",    "256", "-e",  "trace=execve",
                   "-o",   trace, "--",  program, "3",   "a b", "last"};
    // LeakSanitizer cannot run under ptrace; the program has nothing to leak.
    launch.in_child = [] {
        const char *old = getenv("ASAN_OPTIONS");
        std::string options = old && *old ? std::string(old) + ":detect_leaks=0" : "detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    };
    program_output out = run_program(launch, timeout_s);
    expect_silent(out);
    EXPECT_EQ(out.exit_code(), 0);

    std::vector<std::string> pids;
    std::vector<std::vector<std::string>> argvs;
    for (const std::string &line : split_lines(read_file(trace))) {
        execve_line call;
        ASSERT_TRUE(parse_execve(line, &call)) << line;
        ASSERT_FALSE(call.strings.empty()) << line;
        EXPECT_EQ(call.strings[0], program) << line;
        EXPECT_EQ(call.result, "0") << line;
        pids.push_back(call.pid);
        argvs.emplace_back(call.strings.begin() + 1, call.strings.end());
    }
    const std::vector<std::vector<std::string>> expected = {{program, "3", "a b", "last"},
                                                            {program, "2", "a b", "last"},
                                                            {program, "1", "a b", "last"}};
    EXPECT_EQ(argvs, expected);
    ASSERT_FALSE(pids.empty());
    for (const std::string &pid : pids) EXPECT_EQ(pid, pids[0]);
}

}  // namespace
