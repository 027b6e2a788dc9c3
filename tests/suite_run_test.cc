// SPDX-License-Identifier: Apache-2.0
// `dravik run` as a user runs it: on the real programs, and on fake programs
// (shell scripts named like the benchmarks, in a --bin folder of their own)
// that hang, print garbage, or wait for a signal.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "build_info.h"
#include "dravik_version.h"
#include "proc.h"
#include "results_read.h"
#include "results_text.h"
#include "run.h"
#include "run_facts.h"
#include "suite_run_support.h"
#include "summary.h"

namespace fs = std::filesystem;
using namespace suite_test;

namespace {

// A fake that starts a grandchild, writes both pids (and, when asked, its
// ignored signals) to pidfile, and waits: it ends only when signalled.
std::string hanging_fake(const std::string &pidfile) {
    return "sleep 300 &\n"
           "grep SigIgn /proc/$$/status > '" +
           pidfile +
           ".ign'\n"
           "echo \"$$ $!\" > '" +
           pidfile + ".tmp' && mv '" + pidfile + ".tmp' '" + pidfile +
           "'\n"
           "wait\n";
}

std::vector<pid_t> read_pids(const std::string &pidfile) {
    std::istringstream in(slurp(pidfile));
    std::vector<pid_t> pids;
    long pid;
    while (in >> pid) pids.push_back(pid_t(pid));
    return pids;
}

char state_of(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '\0' : stat[paren + 2];
}

// Gone, or a zombie that nobody has reaped yet.
bool gone(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    return state_of(pid) == 'Z';
}

TEST(SuiteRun, QuickProfileOnTheRealPrograms) {
    test_dir work;
    std::string tmp = work.sub("tmp");
    const std::vector<std::string> only = {"--profile", "quick", "--only",
                                           "nbio_toggle|relay_tlock"};
    std::vector<std::string> list_args = {"run", "--list"};
    list_args.insert(list_args.end(), only.begin(), only.end());
    program_output listed = run_program(dravik_launch(list_args, work.path(), tmp), 30);
    ASSERT_EQ(listed.exit_code(), 0) << listed.err;
    std::vector<std::string> keys = split_lines(listed.out);
    EXPECT_EQ(keys, (std::vector<std::string>{"nbio_toggle -P 1 -T 1", "nbio_toggle -P 1 -T 2",
                                              "nbio_toggle -P 2 -T 1", "relay_tlock -P 1 -T 1",
                                              "relay_tlock -P 1 -T 2", "relay_tlock -P 2 -T 1"}));
    EXPECT_FALSE(fs::exists(work.path() + "/results"));  // --list runs nothing

    std::vector<std::string> args = {"run"};
    args.insert(args.end(), only.begin(), only.end());
    program_output o = run_program(dravik_launch(args, work.path(), tmp), 240);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    std::string latest = work.path() + "/results/latest.json";
    ASSERT_TRUE(fs::is_symlink(latest));
    std::string target = fs::read_symlink(latest).string();
    EXPECT_EQ(target.rfind("dravik-", 0), 0u) << target;
    EXPECT_EQ(schema_faults(latest), "");

    results_with_text f = read_results_text(latest);
    EXPECT_EQ(f.schema_version, 5);
    EXPECT_FALSE(f.doc["interrupted"].get<bool>());
    EXPECT_EQ(f.doc["runs"].size(), keys.size());
    EXPECT_EQ(f.doc["options"]["repeat"], 1);
    for (const std::string &key : keys) {
        const nlohmann::json *r = run_of(f, key);
        ASSERT_NE(r, nullptr) << key;
        EXPECT_EQ((*r)["status"], "ok") << key << ": " << (*r)["message"];
        EXPECT_EQ((*r)["repetition"], 1) << key;
        EXPECT_EQ((*r)["batch_source"], "pilot") << key;
        ASSERT_FALSE((*r)["pilot"].empty()) << key;
        EXPECT_EQ((*r)["pilot"][0]["batch"], 4) << key;
        // The steps as the rule judged them: short ones grow tenfold, then a
        // fourfold step agrees, or the series never settles; a first run the
        // check resized comes last.
        const nlohmann::json &steps = (*r)["pilot"];
        size_t judged = steps.size() - (steps.back()["mark"] == "resized" ? 1 : 0);
        ASSERT_GE(judged, 2u) << key;
        const nlohmann::json &end = steps[judged - 1]["mark"];
        EXPECT_TRUE(end == "agrees" || end == "unsettled") << key << ": " << steps;
        for (size_t i = 0; i + 1 < judged; ++i)
            EXPECT_TRUE(steps[i]["mark"] == "short" || steps[i]["mark"] == "reached" ||
                        steps[i]["mark"] == "differs")
                << key << ": " << steps;
        long long batch = (*r)["batch"].get<long long>();
        EXPECT_EQ((*r)["result"]["cnt_per_samp"].get<long long>(), batch) << key;
        std::vector<std::string> argv = (*r)["argv"];
        EXPECT_EQ(fs::path(argv[0]).parent_path(), fs::path(DRAVIK_PATH).parent_path()) << key;
        EXPECT_EQ(argv.back(), "-W");
    }
    EXPECT_GE(f.doc["context"]["cpus_allowed"].get<int>(), 1);
    // The summary on standard output, progress on standard error.
    EXPECT_NE(o.out.find("nbio_toggle"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  per hand-off"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("[6/6] relay_tlock -P 2 -T 1"), std::string::npos) << o.err;
    // The private directory is gone.
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Every sample of a real run is kept: as many as the statistics counted, in
// time order, flagged as the outlier rule removed them, and the percentiles
// of exactly those; no samples file is left in the private folder.
TEST(SuiteRun, EverySampleOfARealRunKept) {
    test_dir work;
    std::string tmp = work.sub("tmp"), out = work.path() + "/out.json";
    program_output o = run_program(
        dravik_launch({"run", "--only", "nbio_toggle -P 1 -T 1", "--participants", "1",
                       "--duration", "20", "--min-samples", "30", "--out", out, "--quiet"},
                      work.path(), tmp),
        120);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(schema_faults(out), "");
    results_with_text f = read_results_text(out);
    ASSERT_EQ(f.model.runs.size(), 1u);
    const dravik::run_entry &r = f.model.runs[0];
    ASSERT_TRUE(r.series && r.percentiles && r.drift && r.stats && r.stats->raw) << f.doc.dump(1);
    const dravik::series_record &s = *r.series;
    size_t n = size_t(*r.stats->samples);
    EXPECT_GE(n, 30u);
    EXPECT_EQ(r.result->samples, (long long)n);
    ASSERT_EQ(s.usecs_per_call.size(), n);
    ASSERT_EQ(s.t_us.size(), n);
    ASSERT_EQ(s.outlier.size(), n);
    EXPECT_EQ(s.recorded, (long long)n);
    EXPECT_EQ(s.stride, 1);
    EXPECT_EQ(std::count(s.outlier.begin(), s.outlier.end(), true), *r.stats->outliers);
    std::vector<double> finite;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(s.t_us[i]) << i;
        if (i > 0) {
            EXPECT_GT(*s.t_us[i], *s.t_us[i - 1]) << i;
        }
        if (s.usecs_per_call[i]) finite.push_back(*s.usecs_per_call[i]);
    }
    std::sort(finite.begin(), finite.end());
    const dravik::percentiles_record &p = *r.percentiles;
    EXPECT_EQ(p.finite, (long long)finite.size());
    EXPECT_EQ(*p.finite + *p.not_finite, (long long)n);
    ASSERT_TRUE(p.p50 && p.p90 && p.p99 && p.p99_9 && p.max);
    EXPECT_EQ(*p.max, finite.back());
    EXPECT_LE(finite.front(), *p.p50);
    EXPECT_LE(*p.p50, *p.p90);
    EXPECT_LE(*p.p90, *p.p99);
    EXPECT_LE(*p.p99, *p.p99_9);
    EXPECT_LE(*p.p99_9, *p.max);
    // The program's own statistics of the same samples, to its five decimals.
    EXPECT_NEAR(*p.max, *r.stats->raw->max, 1e-5);
    EXPECT_NEAR(finite.front(), *r.stats->raw->min, 1e-5);
    EXPECT_EQ(r.drift->samples, (long long)finite.size());
    EXPECT_TRUE(r.drift->slope_pct_per_s);

    // The schema takes it as version 3, and without the new fields (the
    // samples', options.batch_from, what a pilot step saw) as version 2 and 1; a version that does
    // not match its fields it refuses.
    struct version_case {
        int version;
        bool new_fields, repetition, passes;
    };
    const version_case versions[] = {{3, true, true, true},   {2, false, true, true},
                                     {1, false, false, true}, {2, true, true, false},
                                     {3, false, true, false}, {1, true, false, false}};
    for (const version_case &v : versions) {
        nlohmann::json doc = f.doc;
        doc["schema_version"] = v.version;
        if (!v.new_fields) doc["options"].erase("batch_from");
        for (nlohmann::json &run : doc["runs"]) {
            if (!v.new_fields) {
                for (const char *field : {"series", "percentiles", "drift", "counters", "counted"})
                    run.erase(field);
                // A pilot step of version 2 had its batch and raw mean only.
                for (nlohmann::json &step : run["pilot"])
                    for (const char *field : {"median", "cycles", "cycle_us", "change", "mark"})
                        step.erase(field);
            }
            if (!v.repetition) run.erase("repetition");
        }
        std::string path = work.path() + "/v" + std::to_string(v.version) + ".json";
        std::ofstream(path) << doc.dump();
        EXPECT_EQ(schema_faults(path).empty(), v.passes)
            << "version " << v.version << (v.new_fields ? " with" : " without")
            << " the new fields: " << schema_faults(path);
    }
}

// The free counters of every real run, and --counters' one counted run per
// configuration after the rounds: a relay of two hands off with a
// voluntary context switch, nbio_toggle alone never blocks; only the counted
// run has perf events (not the others, though dravik's own environment has
// DRAVIK_COUNTERS=1), and its figure is no summary figure.
TEST(SuiteRun, CountersOfRealRunsAndTheCountedRun) {
    test_dir work;
    std::string out = work.path() + "/out.json";
    program_launch launch = dravik_launch(
        {"run", "--only", "relay_tlock -P 1 -T 2$|nbio_toggle -P 1 -T 1$", "--participants", "1,2",
         "--duration", "20", "--min-samples", "30", "--counters", "--out", out, "--quiet"},
        work.path(), work.sub("tmp"));
    launch.in_child = [inner = launch.in_child] {
        inner();
        setenv("DRAVIK_COUNTERS", "1", 1);
    };
    program_output o = run_program(launch, 120);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_EQ(schema_faults(out), "");
    results_with_text f = read_results_text(out);
    ASSERT_EQ(f.model.runs.size(), 4u) << f.doc.dump(1);
    struct expectation {
        const char *key;
        double least, most;  // voluntary + involuntary switches per participant-call
    };
    const expectation cases[] = {{"relay_tlock -P 1 -T 2", 0.5, 2},
                                 {"nbio_toggle -P 1 -T 1", 0, 0.01}};
    dravik::summary_model summary = dravik::build_summary(f.doc);
    for (const expectation &c : cases) {
        const dravik::run_entry *real = nullptr, *counted = nullptr;
        for (const dravik::run_entry &r : f.model.runs)
            if (r.key == c.key) (r.counted ? counted : real) = &r;
        ASSERT_TRUE(real && counted) << c.key;
        EXPECT_EQ(real->repetition, 1);
        EXPECT_EQ(counted->repetition, 2) << "after the last round";
        ASSERT_TRUE(real->counters && counted->counters) << c.key;
        // The free counts only: DRAVIK_COUNTERS reached the counted run alone.
        std::vector<std::string> names;
        for (const auto &[name, e] : real->counters->events) {
            names.push_back(name);
            EXPECT_EQ(e.status, "ok") << c.key << " " << name;
        }
        EXPECT_EQ(names, (std::vector<std::string>{"involuntary_context_switches", "minor_faults",
                                                   "voluntary_context_switches"}));
        EXPECT_GT(*real->counters->calls, 0);
        std::optional<double> v = real->counters->per_call("voluntary_context_switches"),
                              i = real->counters->per_call("involuntary_context_switches");
        ASSERT_TRUE(v && i) << c.key;
        EXPECT_GE(*v + *i, c.least) << c.key;
        EXPECT_LE(*v + *i, c.most) << c.key;
        ASSERT_TRUE(counted->counters->events.count("cpu_migrations")) << c.key;
        ASSERT_TRUE(counted->counters->events.count("cycles")) << c.key;

        // The summary's figure is the real run's, the counted one only its cost.
        const dravik::summary_row *row = nullptr;
        for (const dravik::summary_row &r : summary.rows)
            if (std::string(c.key).rfind(r.variant + " ", 0) == 0) row = &r;
        ASSERT_NE(row, nullptr) << c.key;
        const dravik::summary_cell &cell = real->threads == 2 ? row->threads.at(0) : row->single;
        EXPECT_EQ(cell.runs, 1);
        EXPECT_EQ(cell.usecs, dravik::ok_figure_of(*real)) << c.key;
        EXPECT_EQ(cell.counted_usecs, dravik::ok_figure_of(*counted)) << c.key;
        ASSERT_TRUE(cell.switches_per_call) << c.key;
        EXPECT_DOUBLE_EQ(*cell.switches_per_call, *v + *i);
        EXPECT_EQ(cell.migrations_per_call, counted->counters->per_call("cpu_migrations"));
    }
    EXPECT_NE(o.out.find("\ncontext switches per participant-call"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\nthe counters' cost"), std::string::npos) << o.out;
    // Counters that cannot count as asked are named once for the run.
    bool lacking = false;
    for (const dravik::run_entry &r : f.model.runs)
        if (r.counted)
            for (const auto &[name, e] : r.counters->events)
                lacking = lacking || (e.status != "ok" && e.status != "scaled");
    size_t said = 0;
    for (const std::string &w : f.model.warnings)
        said += w.rfind("perf counters of the counted runs", 0) == 0 ? 1 : 0;
    EXPECT_EQ(said, lacking ? 1u : 0u) << f.doc["warnings"].dump();
}

// How an exit, a signal or unparsable output becomes a status and a message
// is the table of suite_record_test.cc; here what needs real children: the
// group ended at the time-out, the capped pipes, the private folder, and the
// suite going on after each.
TEST(SuiteRun, FakesThatHangPrintGarbageOrAreMissing) {
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    std::string pidfile = work.path() + "/hang.pids";
    write_script(bin + "/nbio_toggle", hanging_fake(pidfile));
    write_script(bin + "/relay_wakeup", "cat '" + fixture("relay_wakeup.txt") + "'\n");
    // Leaves in its -d folder one file of the kind the file relays make and
    // one of another kind.
    write_script(bin + "/relay_rangelock",
                 "while [ \"$1\" != -d ]; do shift; done\n"
                 "echo x > \"$2/cascade.123\"; echo x > \"$2/stray.txt\"\n"
                 "cat '" +
                     fixture("relay_rangelock.txt") + "'\n");
    // More output than is kept.
    write_script(
        bin + "/relay_seclock",
        "head -c 2000000 /dev/zero | tr '\\0' x\nhead -c 100000 /dev/zero | tr '\\0' y >&2\n");
    write_script(bin + "/relay_wholelock", "echo oops >&2\nexit 3\n");
    std::string out = work.path() + "/out.json";
    program_output o = run_program(
        dravik_launch({"run", "--bin", bin, "--batch", "10", "--batch", "relay_wakeup=7",
                       "--timeout", "1", "--participants", "1", "--out", out},
                      work.path(), tmp),
        120);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code(), 1) << o.err;
    EXPECT_EQ(schema_faults(out), "");
    results_with_text f = read_results_text(out);
    ASSERT_EQ(f.doc["runs"].size(), 8u);  // the suite went on after each

    const nlohmann::json &hang = *run_of(f, "nbio_toggle -P 1 -T 1");
    EXPECT_EQ(hang["status"], "timeout");
    EXPECT_EQ(hang["exit"]["signal"], SIGTERM);
    EXPECT_EQ(hang["batch"], 10);
    EXPECT_EQ(hang["batch_source"], "fixed");
    EXPECT_TRUE(hang["pilot"].empty());
    std::vector<pid_t> pids = read_pids(pidfile);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(gone(pids[0])) << "the fake, pid " << pids[0];
    EXPECT_TRUE(gone(pids[1])) << "its grandchild, pid " << pids[1];
    EXPECT_TRUE(group_gone(pids[0], 10));

    for (const char *key : {"relay_wakeup -P 1 -T 1", "relay_wakeup -o -P 1 -T 1"}) {
        const nlohmann::json &ok = *run_of(f, key);
        EXPECT_EQ(ok["status"], "ok") << key;
        EXPECT_EQ(ok["batch"], 7) << key;
        EXPECT_EQ(ok["result"]["usecs_per_call"], 55.76192) << key;
        EXPECT_EQ(ok["distribution"]["buckets"].size(), 9u) << key;
    }
    // No --min-samples: the suite's own -C.
    EXPECT_EQ((*run_of(f, "relay_wakeup -o -P 1 -T 1"))["argv"],
              (nlohmann::json{bin + "/relay_wakeup", "-o", "-P", "1", "-T", "1", "-B", "7", "-C",
                              "30", "-W"}));

    const nlohmann::json &files = *run_of(f, "relay_rangelock -P 1 -T 1");
    EXPECT_EQ(files["status"], "ok");
    std::string dir = files["argv"][2];
    EXPECT_EQ(dir.rfind(tmp + "/dravik-", 0), 0u) << dir;
    EXPECT_FALSE(fs::exists(dir + "/cascade.123"));
    EXPECT_TRUE(fs::exists(dir + "/stray.txt"));
    // The stray file is reported, and so is the folder kept for it, after
    // the warnings about the environment: among them that programs from
    // another folder are of a build dravik does not know.
    const nlohmann::json &warnings = f.doc["warnings"];
    ASSERT_GE(warnings.size(), 3u);
    size_t n = warnings.size();
    EXPECT_NE(warnings[n - 2].get<std::string>().find(dir + "/stray.txt: kept"), std::string::npos);
    EXPECT_NE(warnings[n - 1].get<std::string>().find(dir + ": kept"), std::string::npos);
    bool build_unknown = false;
    for (size_t i = 0; i + 2 < n; ++i)
        build_unknown = build_unknown || warnings[i].get<std::string>().rfind(
                                             "--bin names programs of another build", 0) == 0;
    EXPECT_TRUE(build_unknown) << warnings;
    EXPECT_NE(o.err.find("dravik run: warning: --bin names programs of another build"),
              std::string::npos)
        << o.err;

    const nlohmann::json &flood = *run_of(f, "relay_seclock -P 1 -T 1");
    EXPECT_EQ(flood["status"], "parse_error");
    EXPECT_EQ(flood["stdout"].get<std::string>().size(), 1u << 20);
    EXPECT_EQ(flood["stdout_dropped"], 2000000 - (1 << 20));
    EXPECT_EQ(flood["stderr"].get<std::string>().size(), 64u << 10);
    EXPECT_EQ(flood["stderr_dropped"], 100000 - (64 << 10));

    const nlohmann::json &failed = *run_of(f, "relay_wholelock -P 1 -T 1");
    EXPECT_EQ(failed["status"], "error");
    EXPECT_EQ(failed["exit"]["code"], 3);
    EXPECT_EQ(failed["message"], "exited with status 3: oops");

    const nlohmann::json &missing = *run_of(f, "conn_teardown -P 1 -T 1");
    EXPECT_EQ(missing["status"], "missing");
    EXPECT_EQ(missing["message"], "no program " + bin + "/conn_teardown");

    for (const char *mark : {"timeout", "unparsed", "missing", "error"})
        EXPECT_NE(o.out.find(mark), std::string::npos) << mark << "\n" << o.out;
}

// A program that leaves a background child behind: holding its output
// open, the child would keep a finished run waiting for the time-out; with
// its output closed, it would outlive the run.  Either way the run is the
// program's (ok, its output whole), and the child is ended with the group.
TEST(SuiteRun, ABackgroundChildLeftBehindIsEnded) {
    const struct {
        const char *name;
        const char *redirect;  // of the background child
    } cases[] = {{"holding the pipes", ""}, {"output closed", " >/dev/null 2>&1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_dir work;
        std::string bin = work.sub("bin"), tmp = work.sub("tmp");
        std::string pidfile = work.path() + "/pids";
        write_script(bin + "/nbio_toggle", std::string("sleep 300") + c.redirect +
                                               " &\n"
                                               "echo \"$$ $!\" > '" +
                                               pidfile + "'\ncat '" + fixture("nbio_toggle.txt") +
                                               "'\n");
        std::string out = work.path() + "/out.json";
        program_output o = run_program(
            dravik_launch({"run", "--bin", bin, "--batch", "10", "--timeout", "30",
                           "--participants", "1", "--only", "nbio_toggle -P 1 -T 1$", "--out", out},
                          work.path(), tmp),
            120);
        ASSERT_FALSE(o.timed_out);
        EXPECT_EQ(o.exit_code(), 0) << o.err;
        results_with_text f = read_results_text(out);
        const nlohmann::json &r = *run_of(f, "nbio_toggle -P 1 -T 1");
        EXPECT_EQ(r["status"], "ok") << r["message"];
        EXPECT_EQ(r["exit"]["code"], 0);
        EXPECT_EQ(r["result"]["usecs_per_call"], 0.09075);
        std::vector<pid_t> pids = read_pids(pidfile);
        ASSERT_EQ(pids.size(), 2u);
        EXPECT_TRUE(group_gone(pids[0], 10)) << "the group of " << pids[0];
        EXPECT_TRUE(gone(pids[1])) << "the background child, pid " << pids[1];
    }
}

// Where "localhost" does not resolve (a minimal root without /etc/hosts,
// made here in a mount namespace of dravik's own), every connection of
// conn_teardown fails: the run says why once before the first run, and a
// run in which every call failed is a failed run, not an ok one of 0 usecs.
TEST(SuiteRun, WithoutLocalhostConnTeardownFailsAndSaysWhy) {
    test_dir work;
    std::string tmp = work.sub("tmp");
    std::string empty = work.path() + "/empty";
    std::ofstream(empty) << "";
    std::string out = work.path() + "/out.json";
    program_launch launch =
        dravik_launch({"run", "--participants", "1", "--only", "conn_teardown -P 1 -T 1$",
                       "--duration", "5", "--min-samples", "5", "--out", out},
                      work.path(), tmp);
    std::function<void()> inner = launch.in_child;
    launch.in_child = [inner, empty] {
        inner();
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            _exit(121);
        // An empty resolv.conf too: the look-up asks no name server but
        // this machine's.
        for (const char *file : {"/etc/hosts", "/etc/resolv.conf"})
            if (access(file, F_OK) == 0 && mount(empty.c_str(), file, nullptr, MS_BIND, nullptr))
                _exit(121);
    };
    program_output o = run_program(launch, 120);
    ASSERT_FALSE(o.timed_out);
    if (o.exit_code() == 121) GTEST_SKIP() << "no mount namespace of its own here: " << o.err;
    EXPECT_EQ(o.exit_code(), 1) << o.err;
    const std::string warning =
        "\"localhost\" does not resolve (is /etc/hosts missing?): every conn_teardown run will "
        "fail to connect";
    size_t at = o.err.find("dravik run: warning: " + warning);
    EXPECT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(warning, o.err.find(warning) + 1), std::string::npos)
        << "said twice: " << o.err;
    results_with_text f = read_results_text(out);
    EXPECT_NE(std::find(f.doc["warnings"].begin(), f.doc["warnings"].end(), warning),
              f.doc["warnings"].end())
        << f.doc["warnings"];
    const nlohmann::json &r = *run_of(f, "conn_teardown -P 1 -T 1");
    EXPECT_EQ(r["status"], "error");
    std::string message = r["message"];
    EXPECT_EQ(message.rfind("every call failed: ", 0), 0u) << message;
    EXPECT_EQ(message.substr(message.size() - std::strlen(" errors")), " errors") << message;
}

struct stop_case {
    int sig;
    int status;
};

class SuiteRunStopped : public testing::TestWithParam<stop_case> {};

// Sent once the second run's fake has written its pid file: that run is
// ended with its group, the first one is saved.
TEST_P(SuiteRunStopped, EndsTheChildSavesWhatFinishedAndExits) {
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    std::string pidfile = work.path() + "/hang.pids";
    write_script(bin + "/nbio_toggle", "cat '" + fixture("nbio_toggle.txt") + "'\n");
    write_script(bin + "/relay_tlock", hanging_fake(pidfile));
    std::string out = work.path() + "/partial.json";
    started_program dravik =
        start_program(dravik_launch({"run", "--bin", bin, "--batch", "10", "--participants", "1",
                                     "--only", "nbio_toggle|relay_tlock", "--out", out},
                                    work.path(), tmp));
    ASSERT_TRUE(wait_for_file(pidfile, 60));
    std::vector<pid_t> pids = read_pids(pidfile);
    ASSERT_EQ(pids.size(), 2u);
    ASSERT_EQ(kill(dravik.pid, GetParam().sig), 0);
    program_output o = finish_program(dravik, 60);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code(), GetParam().status) << o.err;
    EXPECT_TRUE(gone(pids[0]));
    EXPECT_TRUE(gone(pids[1]));
    EXPECT_TRUE(group_gone(pids[0], 10));
    EXPECT_TRUE(fs::is_empty(tmp));  // the private directory is gone

    EXPECT_EQ(schema_faults(out), "");
    results_with_text f = read_results_text(out);
    EXPECT_TRUE(f.doc["interrupted"].get<bool>());
    ASSERT_EQ(f.doc["runs"].size(), 1u);
    EXPECT_EQ(f.doc["runs"][0]["key"], "nbio_toggle -P 1 -T 1");
    EXPECT_EQ(f.doc["runs"][0]["status"], "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SuiteRunStopped,
    testing::Values(stop_case{SIGINT, 130}, stop_case{SIGTERM, 143}, stop_case{SIGHUP, 129},
                    stop_case{SIGQUIT, 128 + SIGQUIT}, stop_case{SIGUSR1, 128 + SIGUSR1},
                    stop_case{SIGUSR2, 128 + SIGUSR2}, stop_case{SIGALRM, 128 + SIGALRM},
                    stop_case{SIGVTALRM, 128 + SIGVTALRM}, stop_case{SIGPROF, 128 + SIGPROF},
                    stop_case{SIGXCPU, 128 + SIGXCPU}
#ifdef SIGPWR
                    ,
                    stop_case{SIGPWR, 128 + SIGPWR}
#endif
                    ),
    [](const testing::TestParamInfo<stop_case> &i) {
        return std::string(sigabbrev_np(i.param.sig));
    });

// Under nohup SIGHUP is ignored: the runner and its child go on ignoring it.
TEST(SuiteRun, AnIgnoredHangupStaysIgnored) {
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    std::string pidfile = work.path() + "/hang.pids";
    write_script(bin + "/nbio_toggle", hanging_fake(pidfile));
    std::string out = work.path() + "/out.json";
    program_launch launch = dravik_launch({"run", "--bin", bin, "--batch", "10", "--participants",
                                           "1", "--only", "nbio", "--out", out},
                                          work.path(), tmp);
    auto setup = launch.in_child;
    launch.in_child = [setup] {
        setup();
        signal(SIGHUP, SIG_IGN);
    };
    started_program dravik = start_program(launch);
    ASSERT_TRUE(wait_for_file(pidfile, 60));
    std::vector<pid_t> pids = read_pids(pidfile);
    ASSERT_EQ(pids.size(), 2u);
    // The fake inherited SIGHUP ignored, but not the other stop signals.
    std::string ignored = slurp(pidfile + ".ign");
    size_t colon = ignored.find(':');
    ASSERT_NE(colon, std::string::npos) << ignored;
    unsigned long long mask = std::strtoull(ignored.c_str() + colon + 1, nullptr, 16);
    EXPECT_TRUE(mask & (1ULL << (SIGHUP - 1))) << ignored;
    EXPECT_FALSE(mask & (1ULL << (SIGINT - 1))) << ignored;
    EXPECT_FALSE(mask & (1ULL << (SIGTERM - 1))) << ignored;
    ASSERT_EQ(kill(dravik.pid, SIGHUP), 0);
    ASSERT_EQ(kill(dravik.pid, SIGTERM), 0);
    program_output o = finish_program(dravik, 60);
    EXPECT_EQ(o.exit_code(), 143) << o.err;
    EXPECT_TRUE(gone(pids[0]));
    EXPECT_TRUE(gone(pids[1]));
}

// The "SigXxx:" mask of a /proc status text.
unsigned long long signal_mask(const std::string &status, const std::string &field) {
    size_t at = status.find(field + ":");
    if (at == std::string::npos) return 0;
    return std::strtoull(status.c_str() + at + field.size() + 1, nullptr, 16);
}

bool in_mask(unsigned long long mask, int sig) {
    return (mask >> (sig - 1)) & 1;
}

struct disposition_case {
    const char *name;
    std::vector<int> ignored_at_start;
};

class SuiteRunDispositions : public testing::TestWithParam<disposition_case> {};

// Looked at from /proc while a fake runs: dravik catches every stop signal
// that was not ignored at start, ignores SIGPIPE and SIGXFSZ, leaves the
// crash signals alone; the fake inherits exactly what was ignored at start.
TEST_P(SuiteRunDispositions, StopSignalsCaughtCrashesLeftPipeAndFileSizeIgnored) {
    std::vector<int> stops = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
#ifdef SIGPWR
    stops.push_back(SIGPWR);
#endif
    const std::vector<int> crashes = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
    const std::vector<int> &at_start = GetParam().ignored_at_start;
    auto ignored_at_start = [&](int sig) {
        return std::find(at_start.begin(), at_start.end(), sig) != at_start.end();
    };

    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    std::string pidfile = work.path() + "/hang.pids";
    write_script(bin + "/nbio_toggle", hanging_fake(pidfile));
    program_launch launch = dravik_launch({"run", "--bin", bin, "--batch", "10", "--participants",
                                           "1", "--only", "nbio", "--out", work.path() + "/o.json"},
                                          work.path(), tmp);
    auto setup = launch.in_child;
    launch.in_child = [setup, at_start] {
        setup();
        for (int sig : at_start) signal(sig, SIG_IGN);
    };
    started_program dravik = start_program(launch);
    ASSERT_TRUE(wait_for_file(pidfile, 60));
    std::string own = slurp("/proc/" + std::to_string(dravik.pid) + "/status");
    unsigned long long caught = signal_mask(own, "SigCgt"), ignored = signal_mask(own, "SigIgn");
    unsigned long long fake = signal_mask(slurp(pidfile + ".ign"), "SigIgn");
    ASSERT_EQ(kill(dravik.pid, SIGTERM), 0);
    program_output o = finish_program(dravik, 60);
    EXPECT_EQ(o.exit_code(), 143) << o.err;

    for (int sig : stops) {
        bool kept = ignored_at_start(sig);
        EXPECT_EQ(in_mask(caught, sig), !kept) << sigabbrev_np(sig);
        EXPECT_EQ(in_mask(ignored, sig), kept) << sigabbrev_np(sig);
        EXPECT_EQ(in_mask(fake, sig), kept) << sigabbrev_np(sig);
    }
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        EXPECT_TRUE(in_mask(ignored, sig)) << sigabbrev_np(sig);
        EXPECT_EQ(in_mask(fake, sig), ignored_at_start(sig)) << sigabbrev_np(sig);
    }
    // A sanitizer catches the crash signals itself; dravik never does.
    bool sanitized = !dravik::this_build().sanitize.empty();
    for (int sig : crashes) {
        EXPECT_FALSE(in_mask(ignored, sig)) << sigabbrev_np(sig);
        if (!sanitized) {
            EXPECT_FALSE(in_mask(caught, sig)) << sigabbrev_np(sig);
        }
        EXPECT_FALSE(in_mask(fake, sig)) << sigabbrev_np(sig);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Start, SuiteRunDispositions,
    testing::Values(disposition_case{"NothingIgnored", {}},
                    // nohup, and a shell that ignores SIGPIPE for its jobs
                    disposition_case{"SomeIgnored", {SIGHUP, SIGUSR1, SIGPIPE}}),
    [](const testing::TestParamInfo<disposition_case> &i) { return i.param.name; });

class SuiteRunReaderGone : public testing::TestWithParam<int> {};

// `dravik run ... | head` once head has gone, on standard error (the
// progress lines) or standard output (the summary): the writes fail, the
// run goes on and saves everything, and the lost output makes it exit 1.
TEST_P(SuiteRunReaderGone, RunsToTheEndSavesAndExitsOne) {
    const int fd = GetParam();
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    write_script(bin + "/nbio_toggle", "cat '" + fixture("nbio_toggle.txt") + "'\n");
    write_script(bin + "/relay_tlock", "cat '" + fixture("relay_tlock.txt") + "'\n");
    std::string out = work.path() + "/out.json";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // the reader has gone before the first write
    program_launch launch = dravik_launch({"run", "--bin", bin, "--batch", "10", "--participants",
                                           "1", "--only", "nbio_toggle|relay_tlock", "--out", out},
                                          work.path(), tmp);
    auto setup = launch.in_child;
    int write_end = fds[1];
    launch.in_child = [setup, fd, write_end] {
        setup();
        dup2(write_end, fd);
        close(write_end);
    };
    started_program dravik = start_program(launch);
    close(fds[1]);
    program_output o = finish_program(dravik, 120);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.signal(), 0);
    EXPECT_EQ(o.exit_code(), 1) << o.out << o.err;
    EXPECT_TRUE(fs::is_empty(tmp));  // the private directory is gone

    EXPECT_EQ(schema_faults(out), "");
    results_with_text f = read_results_text(out);
    EXPECT_FALSE(f.doc["interrupted"].get<bool>());
    ASSERT_EQ(f.doc["runs"].size(), 2u);
    for (const nlohmann::json &r : f.doc["runs"]) EXPECT_EQ(r["status"], "ok") << r["key"];
}

INSTANTIATE_TEST_SUITE_P(Streams, SuiteRunReaderGone, testing::Values(2, 1),
                         [](const testing::TestParamInfo<int> &i) {
                             return std::string(i.param == 1 ? "Stdout" : "Stderr");
                         });

// Beyond the file size limit a write fails with EFBIG and is reported as
// any write error; SIGXFSZ would have ended dravik with a core dump.
TEST(SuiteRun, AResultsFileBeyondTheSizeLimitIsAWriteError) {
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    write_script(bin + "/nbio_toggle", "cat '" + fixture("nbio_toggle.txt") + "'\n");
    std::string out = work.path() + "/out.json";
    program_launch launch = dravik_launch({"run", "--bin", bin, "--batch", "10", "--participants",
                                           "1", "--only", "nbio_toggle", "--out", out},
                                          work.path(), tmp);
    auto setup = launch.in_child;
    launch.in_child = [setup] {
        setup();
        rlimit small{512, 512};  // far below any results file
        setrlimit(RLIMIT_FSIZE, &small);
    };
    program_output o = run_program(launch, 120);
    EXPECT_EQ(o.signal(), 0);
    EXPECT_EQ(o.exit_code(), 1) << o.err;
    EXPECT_NE(o.err.find(std::strerror(EFBIG)), std::string::npos) << o.err;
    // The private directory is gone (whatever a rescue attempt left there).
    for (const fs::directory_entry &e : fs::directory_iterator(tmp))
        EXPECT_FALSE(e.is_directory()) << e.path();
}

TEST(SuiteRun, CommandLine) {
    test_dir work;
    std::string tmp = work.sub("tmp");
    const std::string base = std::string(FIXTURES_DIR) + "/compare/base.json",
                      next = std::string(FIXTURES_DIR) + "/compare/new.json",
                      results = std::string(FIXTURES_DIR) + "/report/results.json";
    // A valid expression that would match, one character too long; and
    // groups nested deep enough to overflow std::regex's recursion.
    const std::string too_long = "nbio_toggle|" + std::string(989, 'z');
    const std::string nested = std::string(20000, '(') + "nbio" + std::string(20000, ')');
    const struct {
        std::vector<std::string> args;
        int status;
        const char *says;  // on standard error, or standard output for status 0
    } cases[] = {
        {{"--version"}, 0, DRAVIK_PROGRAMS_VERSION},
        // The first line as scripts find it, the build on the next.
        {{"--version"},
         0,
         "dravik " DRAVIK_SUITE_VERSION " (benchmark programs " DRAVIK_PROGRAMS_VERSION
         ")\nbuild: "},
        {{"--version"}, 0, ", commit "},
        {{"run", "--help"}, 0, "--participants"},
        {{"--help"}, 0, "run"},
        {{}, 2, "subcommand"},
        {{"run", "--bogus"}, 2, "--bogus"},
        {{"run", "--profile", "fast"}, 2, "fast"},
        {{"run", "--only", "("}, 2, "regular expression"},
        {{"run", "--only", "no_such_program"}, 2, "matches no planned run"},
        {{"run", "--participants", "0"}, 2, "participant count 0"},
        {{"run", "--participants", "1,x"}, 2, "1,x"},
        {{"run", "--batch", "0"}, 2, "--batch 0"},
        {{"run", "--batch", "nbio=5"}, 2, "no benchmark program is called 'nbio'"},
        {{"run", "--batch", "relay_tlock=x"}, 2, "relay_tlock=x"},
        // Ranges a reader can take in: never the largest double, as CLI11's
        // own positive checks print it.
        {{"run", "--timeout", "0"}, 2, "--timeout: Value 0 not in range 0.001000 to 604800"},
        {{"run", "--duration", "-1"}, 2, "--duration: Value -1 not in range 0 to 2147483647"},
        {{"run", "--min-samples", "-3"}, 2, "--min-samples: Value -3 not in range 0 to"},
        {{"run", "--bin", "/no/such/folder"}, 2, "not a directory"},
        {{"run", "--list", "--label", std::string(257, 'x')},
         2,
         "dravik run: --label: 257 characters; a label has at most 256"},
        // Characters, not bytes: 256 of two bytes each are taken.
        {{"run", "--list", "--only", "nbio_toggle -P 1 -T 1$", "--label",
          [] {
              std::string l;
              for (int i = 0; i < 256; ++i) l += "\xc3\xa9";
              return l;
          }()},
         0,
         "nbio_toggle -P 1 -T 1"},
        {{"run", "--out", "/no/such/folder/x.json"}, 2, "no folder"},
        {{"run", "--csv", "/no/such/folder/x.csv"}, 2, "--csv /no/such/folder/x.csv: no folder"},
        {{"run", "--repeat", "0"}, 2, "--repeat"},
        {{"run", "--repeat", "two"}, 2, "--repeat"},
        {{"run", "--pin", "0-x"}, 2, "--pin: \"0-x\" is not a CPU number or range"},
        {{"run", "--pin", ""}, 2, "--pin: the list is empty"},
        {{"run", "--pin", "1048575"},
         2,
         "--pin: CPU 1048575 is not one this process may use (allowed: "},
        {{"run", "--list", "--pin-one", "1048575"},
         2,
         "dravik run: --pin-one: CPU 1048575 is not one this process may use (allowed: "},
        {{"ab", "/", "/", "--pin-one", "1048575"},
         2,
         "dravik ab: --pin-one: CPU 1048575 is not one this process may use (allowed: "},
        {{"run", "--list", "--pin-one", "x"}, 2, "--pin-one: \"x\" is not a CPU number or range"},
        {{"run", "--list", "--pin-one", ""}, 2, "--pin-one: the list is empty"},
        // Checked before the CPUs are: whatever CPU 0 is here.
        {{"run", "--list", "--pin-one", "0", "--pin-each"},
         2,
         "--pin-one puts every participant on one CPU: it goes with neither --pin nor --pin-each"},
        {{"run", "--list", "--pin", "0", "--pin-one", "0"}, 2, "it goes with neither --pin nor"},
        // Counts are decimal: a leading zero is no octal, 0x no hexadecimal
        // (01001 read as octal would be 513, a valid --repeat).
        {{"run", "--list", "--participants", "010"}, 0, "nbio_toggle -P 10 -T 1"},
        {{"run", "--list", "--repeat", "01001"}, 2, "--repeat: Value 01001 not in range 1 to 1000"},
        {{"run", "--list", "--participants", "0x10"}, 2, "\"0x10\" is not a whole number"},
        {{"run", "--list", "--duration", "0x10"}, 2, "--duration: Value 0x10 not in range"},
        {{"run", "--list", "--participants", "1,,2"},
         2,
         "--participants: Value 1,,2 not in range 1 to 1024: an empty item"},
        {{"run", "--list", "--participants", "2,"}, 2, "an empty item"},
        {{"run", "--list", "--repeat", "5x"},
         2,
         "Value 5x not in range 1 to 1000: it must be a whole number"},
        {{"run", "--list", "--timeout", "nan"}, 2, "--timeout: Value nan not in range"},
        {{"run", "--list", "--timeout", "inf"}, 2, "must be a finite number"},
        {{"report", results, "-o", work.path() + "/page.html", "--gnuplot-timeout", "nan"},
         2,
         "--gnuplot-timeout: Value nan not in range 0.100000 to 86400.000000: it must be a finite"},
        {{"compare", "--alpha", "1e-17", base, next}, 2, "--alpha must be at least 1e-12"},
        {{"run", "--list", "--only", too_long}, 2, "--only: the expression is 1001 characters"},
        {{"compare", "--only", too_long, base, next}, 2, "at most 1000 are accepted"},
        {{"run", "--list", "--only", nested}, 2, "--only: the expression is 40004 characters"},
        {{"compare", "--only", nested, base, next}, 2, "--only: the expression is 40004"},
        {{"frobnicate"}, 2, "no subcommand 'frobnicate'"},
        {{"frobnicate"}, 2, "A subcommand is required"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        program_output o = run_program(dravik_launch(args, work.path(), tmp), 30);
        std::string shown;
        for (const std::string &a : c.args) shown += a.substr(0, 60) + " ";
        EXPECT_EQ(o.exit_code(), c.status) << shown << o.err;
        const std::string &text = c.status == 0 ? o.out : o.err;
        EXPECT_NE(text.find(c.says), std::string::npos) << shown << "\n" << o.out << o.err;
    }
    // --list with counts of one's own: 8 variants, N = 1 once and 3 twice.
    program_output listed = run_program(
        dravik_launch({"run", "--list", "--participants", "3,1"}, work.path(), tmp), 30);
    EXPECT_EQ(listed.exit_code(), 0);
    std::vector<std::string> keys = split_lines(listed.out);
    EXPECT_EQ(keys.size(), 8u * 3);
    EXPECT_EQ(keys[0], "nbio_toggle -P 1 -T 1");
    EXPECT_EQ(keys.back(), "conn_teardown -P 3 -T 1");
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_FALSE(fs::exists(work.path() + "/results"));
}

}  // namespace
