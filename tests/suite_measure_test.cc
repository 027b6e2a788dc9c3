// SPDX-License-Identifier: Apache-2.0
// `dravik run` for serious measurement, on fake programs in a --bin folder
// of the test's (the rounds and the CSV are suite_engine_test.cc's, in
// process): --pin and --pin-each as the programs see
// them (their affinity mask, their DRAVIK_CPUS, and the CPU every
// participant of the cpu_probe module runs on), and the status line on a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cpu_list.h"
#include "results_read.h"
#include "results_text.h"
#include "run.h"
#include "suite_run_support.h"

using namespace suite_test;
using nlohmann::json;

namespace {

// ---- pinning ----

std::set<int> cpu_set_of(const std::string &list) {
    std::vector<int> cpus = dravik::parse_cpu_list(list);
    return std::set<int>(cpus.begin(), cpus.end());
}

// What a fake nbio_toggle saw, from its standard error in the record.
struct seen_by_program {
    std::string dravik_cpus;  // "unset" when it was not set
    std::set<int> allowed;    // its Cpus_allowed_list
};

seen_by_program seen_in(const json &run) {
    seen_by_program s;
    for (const std::string &line : split_lines(run["stderr"].get<std::string>())) {
        if (line.rfind("DRAVIK_CPUS=", 0) == 0) s.dravik_cpus = line.substr(12);
        if (line.rfind("Cpus_allowed_list:", 0) == 0)
            s.allowed = cpu_set_of(line.substr(line.find_first_not_of(" \t", 18)));
    }
    return s;
}

struct pin_case {
    const char *name;
    std::vector<std::string> options;  // {a0}, {a1}: the first and the last allowed CPU
    const char *dravik_cpus;           // what the program gets; {all}: the allowed list
    const char *mask;                  // its affinity; {all}: every allowed CPU
    json options_pin, context_pin;
    bool pin_each;
    json pin_one = nullptr;  // options.pin_one and context.pin_one; {a1} as a number
};

std::string with_cpus(std::string text, const std::vector<int> &allowed) {
    const std::pair<const char *, std::string> marks[] = {
        {"{a0}", std::to_string(allowed.front())},
        {"{a1}", std::to_string(allowed.back())},
        {"{all}", dravik::format_cpu_list(allowed)}};
    for (const auto &[mark, value] : marks)
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, std::string(mark).size(), value);
    return text;
}

void PrintTo(const pin_case &c, std::ostream *os) {
    *os << c.name;
}

class SuitePin : public testing::TestWithParam<pin_case> {};

// Each case runs one fake that reports its DRAVIK_CPUS and the affinity mask
// it was started with (/proc/<its pid>/status).
TEST_P(SuitePin, WhatTheProgramSees) {
    const pin_case &c = GetParam();
    std::vector<int> allowed = dravik::allowed_cpus();
    ASSERT_FALSE(allowed.empty());
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    write_script(bin + "/nbio_toggle",
                 "echo \"DRAVIK_CPUS=${DRAVIK_CPUS-unset}\" >&2\n"
                 "grep '^Cpus_allowed_list:' /proc/$$/status >&2\n"
                 "cat '" +
                     fixture("nbio_toggle.txt") + "'\n");
    std::string out = work.path() + "/out.json";
    std::vector<std::string> args = {"run",         "--bin",   bin,  "--only",
                                     "nbio_toggle", "--batch", "10", "--participants",
                                     "1",           "--out",   out,  "--quiet"};
    for (const std::string &option : c.options) args.push_back(with_cpus(option, allowed));
    program_output o = run_program(dravik_launch(args, work.path(), tmp), 60);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_EQ(schema_faults(out), "");
    results_with_text f = read_results_text(out);
    ASSERT_EQ(f.doc["runs"].size(), 1u);
    seen_by_program seen = seen_in(f.doc["runs"][0]);
    EXPECT_EQ(seen.dravik_cpus, with_cpus(c.dravik_cpus, allowed));
    EXPECT_EQ(seen.allowed, cpu_set_of(with_cpus(c.mask, allowed))) << f.doc["runs"][0]["stderr"];
    auto expanded = [&](const json &j) {
        return j.is_string() ? json(with_cpus(j.get<std::string>(), allowed)) : j;
    };
    EXPECT_EQ(f.doc["options"]["pin"], expanded(c.options_pin));
    EXPECT_EQ(f.doc["context"]["pin"], expanded(c.context_pin));
    EXPECT_EQ(f.doc["options"]["pin_each"], c.pin_each);
    EXPECT_EQ(f.doc["context"]["pin_each"], c.pin_each);
    json pin_one =
        c.pin_one.is_string() ? json(std::stoi(with_cpus(c.pin_one, allowed))) : c.pin_one;
    EXPECT_EQ(f.doc["options"]["pin_one"], pin_one);
    EXPECT_EQ(f.doc["context"]["pin_one"], pin_one);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuitePin,
    testing::Values(
        pin_case{"unpinned", {}, "unset", "{all}", nullptr, nullptr, false},
        pin_case{"pin_one", {"--pin", "{a1}"}, "unset", "{a1}", "{a1}", "{a1}", false},
        // Given in any order, with duplicates: the mask is the set.
        pin_case{"pin_two",
                 {"--pin", "{a1},{a0},{a1}"},
                 "unset",
                 "{a0},{a1}",
                 "{a1},{a0},{a1}",
                 "{a1},{a0},{a1}",
                 false},
        pin_case{"pin_each", {"--pin-each"}, "{all}", "{all}", nullptr, nullptr, true},
        pin_case{"pin_each_on_the_list",
                 {"--pin", "{a1},{a0}", "--pin-each"},
                 "{a1},{a0}",
                 "{a0},{a1}",
                 "{a1},{a0}",
                 "{a1},{a0}",
                 true},
        // Every participant there, and the program's own threads too.
        pin_case{
            "pin_one_cpu", {"--pin-one", "{a1}"}, "{a1}", "{a1}", nullptr, nullptr, false, "{a1}"}),
    [](const testing::TestParamInfo<pin_case> &i) { return std::string(i.param.name); });

// The probe module behind a fake nbio_toggle: with --pin-each, participant
// i of each configuration runs on the i-th CPU of the --pin list and only
// there, as threads and as processes.
TEST(SuitePinEach, EveryParticipantRunsOnItsCpu) {
    std::vector<int> allowed = dravik::allowed_cpus();
    if (allowed.size() < 2) GTEST_SKIP() << "needs 2 CPUs this process may use";
    int a = allowed.back(), b = allowed.front();
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    // The probe announces its set-up on standard output; the runner wants
    // only the report there.
    write_script(bin + "/nbio_toggle",
                 std::string("'") + CPU_PROBE_PATH + "' \"$@\" | sed '/^cpu_probe: initrun$/d'\n");
    std::string out = work.path() + "/out.json";
    std::string list = std::to_string(a) + "," + std::to_string(b);
    program_output o =
        run_program(dravik_launch({"run", "--bin", bin, "--only", "nbio_toggle", "--pin", list,
                                   "--pin-each", "--batch", "10", "--duration", "1",
                                   "--min-samples", "5", "--out", out, "--quiet"},
                                  work.path(), tmp),
                    120);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    results_with_text f = read_results_text(out);
    // Two CPUs in the list: the profile's N are 1 and 2.
    std::string sa = std::to_string(a), sb = std::to_string(b);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"nbio_toggle -P 1 -T 1", "0.0:" + sa + "/1"},
        {"nbio_toggle -P 1 -T 2", "0.0:" + sa + "/1 0.1:" + sb + "/1"},
        {"nbio_toggle -P 2 -T 1", "0.0:" + sa + "/1 1.0:" + sb + "/1"},
    };
    ASSERT_EQ(f.doc["runs"].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const json &r = f.doc["runs"][i];
        EXPECT_EQ(r["key"], expected[i].first);
        ASSERT_EQ(r["status"], "ok") << r["message"] << r["stderr"];
        EXPECT_EQ(r["result"]["module"], expected[i].second) << r["key"];
    }
}

// With --pin-one every participant of every configuration runs on that CPU
// and only there, as threads and as processes, at the profile's counts.
TEST(SuitePinOne, EveryParticipantRunsOnTheOneCpu) {
    std::vector<int> allowed = dravik::allowed_cpus();
    ASSERT_FALSE(allowed.empty());
    int cpu = allowed.front();
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    write_script(bin + "/nbio_toggle",
                 std::string("'") + CPU_PROBE_PATH + "' \"$@\" | sed '/^cpu_probe: initrun$/d'\n");
    std::string out = work.path() + "/out.json";
    program_output o = run_program(
        dravik_launch({"run", "--bin", bin, "--profile", "quick", "--only", "nbio_toggle",
                       "--pin-one", std::to_string(cpu), "--batch", "10", "--duration", "1",
                       "--min-samples", "5", "--out", out, "--quiet"},
                      work.path(), tmp),
        120);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    results_with_text f = read_results_text(out);
    std::string c = std::to_string(cpu);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"nbio_toggle -P 1 -T 1", "0.0:" + c + "/1"},
        {"nbio_toggle -P 1 -T 2", "0.0:" + c + "/1 0.1:" + c + "/1"},
        {"nbio_toggle -P 2 -T 1", "0.0:" + c + "/1 1.0:" + c + "/1"},
    };
    ASSERT_EQ(f.doc["runs"].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const json &r = f.doc["runs"][i];
        EXPECT_EQ(r["key"], expected[i].first);
        ASSERT_EQ(r["status"], "ok") << r["message"] << r["stderr"];
        EXPECT_EQ(r["result"]["module"], expected[i].second) << r["key"];
    }
    EXPECT_EQ(f.doc["context"]["pin_one"], cpu);
}

// A list of two CPUs is not one CPU.
TEST(SuitePinOne, RefusesMoreThanOneCpu) {
    std::vector<int> allowed = dravik::allowed_cpus();
    if (allowed.size() < 2) GTEST_SKIP() << "needs 2 CPUs this process may use";
    test_dir work;
    std::string tmp = work.sub("tmp");
    std::string list = dravik::format_cpu_list({allowed[0], allowed[1]});
    program_output o =
        run_program(dravik_launch({"run", "--list", "--pin-one", list}, work.path(), tmp), 30);
    EXPECT_EQ(o.exit_code(), 2);
    EXPECT_NE(o.err.find("dravik run: --pin-one " + list +
                         ": names more than one CPU; give one (--pin takes a list)"),
              std::string::npos)
        << o.err;
}

// More participants than the CPUs of --pin-each: they share, and the run
// says so before it starts, on standard error and in the file.
TEST(SuitePinEach, WarnsWhenParticipantsShareCpus) {
    std::vector<int> allowed = dravik::allowed_cpus();
    ASSERT_FALSE(allowed.empty());
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    write_script(bin + "/nbio_toggle", "cat '" + fixture("nbio_toggle.txt") + "'\n");
    std::string out = work.path() + "/out.json";
    program_output o =
        run_program(dravik_launch({"run", "--bin", bin, "--only", "nbio_toggle -P 1 -T 3",
                                   "--participants", "3", "--pin", std::to_string(allowed.front()),
                                   "--pin-each", "--batch", "10", "--out", out},
                                  work.path(), tmp),
                    60);
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    const std::string text = "--pin-each: the plan runs up to 3 participants on 1 CPU, so";
    EXPECT_NE(o.err.find("dravik run: warning: " + text), std::string::npos) << o.err;
    EXPECT_LT(o.err.find(text), o.err.find("[1/1]")) << "warned after the first run";
    results_with_text f = read_results_text(out);
    bool in_file = false;
    for (const json &w : f.doc["warnings"])
        in_file = in_file || w.get<std::string>().rfind(text, 0) == 0;
    EXPECT_TRUE(in_file) << f.doc["warnings"];
}

// The participant counts of the profile follow the size of --pin, and stay
// the profile's own with --pin-one, in every profile.
TEST(SuitePin, CountsFollowTheList) {
    std::vector<int> allowed = dravik::allowed_cpus();
    test_dir work;
    std::string tmp = work.sub("tmp");
    auto keys_with = [&](const std::string &pin) {
        program_output o =
            run_program(dravik_launch({"run", "--list", "--pin", pin}, work.path(), tmp), 30);
        EXPECT_EQ(o.exit_code(), 0) << o.err;
        return split_lines(o.out);
    };
    std::vector<std::string> one = keys_with(std::to_string(allowed.back()));
    EXPECT_EQ(one.size(), 8u);  // N = 1 only
    for (const char *profile : {"full", "quick"}) {
        SCOPED_TRACE(profile);
        auto list = [&](std::vector<std::string> more) {
            std::vector<std::string> args = {"run", "--list", "--profile", profile};
            args.insert(args.end(), more.begin(), more.end());
            program_output o = run_program(dravik_launch(args, work.path(), tmp), 30);
            EXPECT_EQ(o.exit_code(), 0) << o.err;
            return split_lines(o.out);
        };
        EXPECT_EQ(list({"--pin-one", std::to_string(allowed.back())}), list({}));
    }
    if (allowed.size() < 3) return;
    std::vector<std::string> three =
        keys_with(dravik::format_cpu_list({allowed[0], allowed[1], allowed[2]}));
    EXPECT_EQ(three.size(), 8u * 5);  // N = 1, 2 and 3
    EXPECT_EQ(three.back(), "conn_teardown -P 3 -T 1");
}

// ---- the status line ----

struct terminal_output {
    std::string text;  // as the terminal received it: "\r\n" for each newline
    int status = -1;
    bool timed_out = false;
    bool no_terminal = false;  // forkpty failed: no pseudo-terminals here
};

// dravik on a pseudo-terminal of 120 columns, as standard input, output and
// error, with TERM set; killed with its session after timeout_s.
terminal_output run_on_terminal(const std::vector<std::string> &args, const std::string &cwd,
                                const std::string &tmpdir, const std::string &term,
                                double timeout_s) {
    std::vector<std::string> all = {DRAVIK_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    terminal_output result;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        result.no_terminal = true;
        result.text = std::string("forkpty: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(120);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        setenv("TERM", term.c_str(), 1);
        unsetenv("COLUMNS");
        execv(DRAVIK_PATH, argv.data());
        _exit(127);
    }
    double until = monotonic_seconds() + timeout_s;
    char buffer[4096];
    for (;;) {
        double left = until - monotonic_seconds();
        if (left <= 0) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{master, POLLIN, 0};
        int ready = poll(&p, 1, int(left * 1000) + 1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            result.text.append(buffer, size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO once the last writer has closed the terminal
    }
    close(master);
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string with_crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Two runs of 1.5 s each: the line is drawn when the first starts, redrawn
// in the poll loop a second later, and ended with a newline after the last;
// then the summary, exactly as off a terminal.  TERM=dumb gets the plain
// lines instead, --quiet neither.
TEST(SuiteStatusLine, OnAPseudoTerminal) {
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    write_script(bin + "/nbio_toggle", "sleep 1.5\ncat '" + fixture("nbio_toggle.txt") + "'\n");
    std::vector<std::string> args = {"run",         "--bin",          bin, "--only",
                                     "nbio_toggle", "--participants", "1", "--batch",
                                     "10",          "--repeat",       "2"};
    auto with_out = [&](const std::string &name, std::vector<std::string> extra = {}) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--out", work.path() + "/" + name});
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // The summary off a terminal, to compare with.
    program_output piped = run_program(dravik_launch(with_out("piped.json"), work.path(), tmp), 60);
    ASSERT_EQ(piped.exit_code(), 0) << piped.err;
    ASSERT_NE(piped.out.find("nbio_toggle"), std::string::npos);
    std::string summary = with_crlf(piped.out);

    terminal_output live = run_on_terminal(with_out("live.json"), work.path(), tmp, "xterm", 60);
    if (live.no_terminal) GTEST_SKIP() << live.text;
    ASSERT_FALSE(live.timed_out) << live.text;
    ASSERT_TRUE(WIFEXITED(live.status) && WEXITSTATUS(live.status) == 0) << live.text;
    const std::string &t = live.text;
    EXPECT_GE(count_of(t, "\r["), 3u) << "drawn, redrawn in a run, finished:\n" << t;
    EXPECT_NE(t.find("\r[--------------------] 0/2 round 1/2 ETA ? nbio_toggle -P 1 -T 1\x1b[K"),
              std::string::npos)
        << t;
    const std::string last = "\r[####################] 2/2 round 2/2 done\x1b[K\r\n";
    size_t end = t.find(last);
    ASSERT_NE(end, std::string::npos) << t;
    EXPECT_EQ(t.find("\r[", end + 1), std::string::npos) << "drawn after its end";
    EXPECT_EQ(t.substr(end + last.size(), summary.size()), summary) << t;
    EXPECT_NE(t.find("dravik run: results in", end), std::string::npos) << t;
    EXPECT_EQ(t.find("[1/2]"), std::string::npos) << "a plain line on a terminal";

    terminal_output dumb = run_on_terminal(with_out("dumb.json"), work.path(), tmp, "dumb", 60);
    ASSERT_FALSE(dumb.timed_out);
    EXPECT_EQ(dumb.text.find("\r["), std::string::npos) << dumb.text;
    EXPECT_EQ(dumb.text.find("\x1b["), std::string::npos) << dumb.text;
    EXPECT_NE(dumb.text.find("[1/2] round 1/2 nbio_toggle -P 1 -T 1"), std::string::npos)
        << dumb.text;
    EXPECT_NE(dumb.text.find(summary), std::string::npos) << dumb.text;

    terminal_output quiet =
        run_on_terminal(with_out("quiet.json", {"--quiet"}), work.path(), tmp, "xterm", 60);
    ASSERT_FALSE(quiet.timed_out);
    EXPECT_EQ(quiet.text.find("\r["), std::string::npos) << quiet.text;
    EXPECT_EQ(quiet.text.find("[1/2]"), std::string::npos) << quiet.text;
    EXPECT_NE(quiet.text.find(summary), std::string::npos) << quiet.text;
}

}  // namespace
