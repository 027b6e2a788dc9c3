// SPDX-License-Identifier: Apache-2.0
// DRAVIK_CPUS: the reading of the list (harness/cpulist, which dravik run
// shares), and a probe module showing that every participant really runs on
// the CPU the list gives it, as threads, as processes and with -1; and that a
// list that cannot be used stops the program before its set-up.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cpu_list_cases.h"
#include "cpulist.h"
#include "run.h"

namespace {

const std::string cpu_probe = CPU_PROBE_PATH;

// Every table row has a name: the case's name in the test's name.
template <typename Row>
std::string name_of(const ::testing::TestParamInfo<Row> &row) {
    return row.param.name;
}

// ---- the list's reader ----

class HarnessCpuList : public ::testing::TestWithParam<cpu_list_case> {};

TEST_P(HarnessCpuList, ReadsAndChecks) {
    const cpu_list_case &c = GetParam();
    std::vector<int> cpus;
    std::string why;
    bool ok = cpulist::read(c.text, &cpu_list_allowed, &cpus, &why);
    if (c.error == nullptr) {
        ASSERT_TRUE(ok) << why;
        EXPECT_EQ(cpus, c.cpus);
    } else {
        ASSERT_FALSE(ok) << "accepted";
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HarnessCpuList, ::testing::ValuesIn(cpu_list_cases),
                         name_of<cpu_list_case>);

TEST(HarnessCpuList, FormatsAsTasksetPrints) {
    for (const cpu_format_case &c : cpu_format_cases) EXPECT_EQ(cpulist::format(c.cpus), c.text);
}

// ---- the programs ----

std::vector<int> cpus_of_this_process() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// cpus: the value of DRAVIK_CPUS, or unset; only_cpu: run the program with
// its affinity narrowed to that one CPU.
program_output run_probe(const std::vector<std::string> &args, std::optional<std::string> cpus,
                         std::optional<int> only_cpu = std::nullopt) {
    program_launch launch;
    launch.path = cpu_probe;
    launch.argv = {cpu_probe};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in_child = [cpus, only_cpu] {
        if (cpus)
            setenv("DRAVIK_CPUS", cpus->c_str(), 1);
        else
            unsetenv("DRAVIK_CPUS");
        if (only_cpu) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(*only_cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        }
    };
    return run_program(launch, 30);
}

struct placement {
    std::vector<int> seen;  // CPUs sched_getcpu reported, in first-seen order
    int mask_count;         // CPUs in the participant's affinity mask
};

// The probe's result column, "p.t:cpu[+cpu...]/n" per participant.
std::map<std::pair<int, int>, placement> placements_of(const std::string &out) {
    static const std::regex token(R"(^(\d+)\.(\d+):([0-9+]+|[0-9+]+\+more)/(-?\d+)$)");
    std::map<std::pair<int, int>, placement> found;
    for (const std::string &line : split_lines(out)) {
        std::vector<std::string> fields = split_fields(line);
        if (fields.empty() || fields[0] != "cpu_probe" || fields.size() < 8) continue;
        for (size_t i = 7; i < fields.size(); ++i) {
            std::smatch m;
            if (!std::regex_match(fields[i], m, token)) continue;
            placement where{{}, std::stoi(m[4])};
            std::string seen = m[3];
            for (size_t at = 0; at < seen.size();) {
                size_t plus = seen.find('+', at);
                if (plus == std::string::npos) plus = seen.size();
                std::string cpu = seen.substr(at, plus - at);
                where.seen.push_back(cpu == "more" ? -1 : std::stoi(cpu));
                at = plus + 1;
            }
            found[{std::stoi(m[1]), std::stoi(m[2])}] = where;
        }
    }
    return found;
}

const std::vector<std::string> short_run = {"-H", "-B", "50", "-C", "5", "-D", "1"};

struct layout {
    const char *name;
    std::vector<std::string> args;
    int processes;
    int threads;
};

void PrintTo(const layout &l, std::ostream *os) {
    *os << l.name;
}

class Pinning : public ::testing::TestWithParam<layout> {};

// The list names the second allowed CPU first, so that participant 0 lands
// where the scheduler would not put it by default, and it is shorter than
// the ring, so that participants share CPUs round-robin.
TEST_P(Pinning, EachParticipantRunsOnItsCpu) {
    std::vector<int> allowed = cpus_of_this_process();
    if (allowed.size() < 2) GTEST_SKIP() << "needs 2 CPUs this process may use";
    std::vector<int> list = {allowed[1], allowed[0]};
    std::string text = std::to_string(list[0]) + "," + std::to_string(list[1]);

    const layout &l = GetParam();
    std::vector<std::string> args = short_run;
    args.insert(args.end(), l.args.begin(), l.args.end());
    program_output o = run_probe(args, text);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::map<std::pair<int, int>, placement> found = placements_of(o.out);
    ASSERT_EQ(found.size(), size_t(l.processes * l.threads)) << o.out;
    for (int p = 0; p < l.processes; ++p)
        for (int t = 0; t < l.threads; ++t) {
            const placement &where = found[{p, t}];
            int want = list[size_t(p * l.threads + t) % list.size()];
            EXPECT_EQ(where.seen, std::vector<int>{want}) << "participant " << p << "." << t;
            EXPECT_EQ(where.mask_count, 1) << "participant " << p << "." << t;
        }
}

// Named ThreadsOnly: CI also runs these under ThreadSanitizer.
INSTANTIATE_TEST_SUITE_P(ThreadsOnly, Pinning,
                         ::testing::Values(layout{"threads", {"-T", "3"}, 1, 3},
                                           layout{"single_process", {"-1", "-T", "3"}, 1, 3}),
                         name_of<layout>);
INSTANTIATE_TEST_SUITE_P(Processes, Pinning,
                         ::testing::Values(layout{"processes", {"-P", "3"}, 3, 1},
                                           layout{"mixed", {"-P", "2", "-T", "2"}, 2, 2}),
                         name_of<layout>);

TEST(Pinning, UnsetLeavesEveryParticipantItsWholeMask) {
    std::vector<int> allowed = cpus_of_this_process();
    std::vector<std::string> args = short_run;
    args.insert(args.end(), {"-P", "2", "-T", "2"});
    program_output o = run_probe(args, std::nullopt);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::map<std::pair<int, int>, placement> found = placements_of(o.out);
    ASSERT_EQ(found.size(), 4u) << o.out;
    for (const auto &[who, where] : found)
        EXPECT_EQ(where.mask_count, int(allowed.size())) << who.first << "." << who.second;
}

// {a0} and {a1} stand for the first and second CPU this process may use.
struct refusal {
    const char *name;
    const char *text;
    bool narrowed;  // the program may use only {a0}
    const char *message;
};

std::string with_cpus(std::string text, const std::vector<int> &allowed) {
    for (const char *mark : {"{a0}", "{a1}"})
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, 4, std::to_string(allowed[mark[2] == '0' ? 0 : 1]));
    return text;
}

void PrintTo(const refusal &r, std::ostream *os) {
    *os << r.name << " \"" << r.text << "\"";
}

class PinningRefused : public ::testing::TestWithParam<refusal> {};

TEST_P(PinningRefused, ExitsOneBeforeTheSetUp) {
    std::vector<int> allowed = cpus_of_this_process();
    const refusal &r = GetParam();
    if (allowed.empty()) GTEST_SKIP() << "cannot read the CPUs this process may use";
    if (std::string(r.text).find("{a1}") != std::string::npos && allowed.size() < 2)
        GTEST_SKIP() << "needs 2 CPUs this process may use";
    std::vector<std::string> args = short_run;
    args.insert(args.end(), {"-P", "2", "-T", "2"});
    program_output o = run_probe(args, with_cpus(r.text, allowed),
                                 r.narrowed ? std::optional<int>(allowed[0]) : std::nullopt);
    EXPECT_EQ(o.exit_code(), 1) << o.err;
    EXPECT_EQ(o.out, "") << "the module's set-up ran";
    EXPECT_EQ(o.err.rfind("cpu_probe: DRAVIK_CPUS: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(with_cpus(r.message, allowed)), std::string::npos) << o.err;
    EXPECT_EQ(split_lines(o.err).size(), 1u) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PinningRefused,
    ::testing::Values(refusal{"garbage", "0-x", false, "\"0-x\" is not a CPU number or range"},
                      refusal{"empty", "", false, "the list is empty"},
                      refusal{"trailing_comma", "{a0},", false, "an entry is empty"},
                      refusal{"reversed", "5-2", false, "range \"5-2\" runs backwards"},
                      refusal{"outside_the_allowed_set", "{a0},{a1}", true,
                              "CPU {a1} is not one this process may use (allowed: {a0})"},
                      refusal{"beyond_any_cpu", "4000000000", false, "beyond any CPU"}),
    name_of<refusal>);

}  // namespace
