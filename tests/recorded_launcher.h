// SPDX-License-Identifier: Apache-2.0
// A launcher that starts nothing: each start is recorded (its argv and the
// variables it adds) and answered by the test's function from the argv,
// with the output, samples document, exit, signal, time-out or stop the
// row gives.  The clock stands still, and a stop signal arrives when the row
// says, so that pilots, rounds, sides and their records are tested in
// process, in an instant; a row that times budgets lets it run, by each
// reply's wall time.
#ifndef DRAVIK_TESTS_RECORDED_LAUNCHER_H
#define DRAVIK_TESTS_RECORDED_LAUNCHER_H

#include <signal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher.h"

namespace suite_test {

// What a recorded child gives back.
struct reply {
    std::string out;  // its report on standard output
    std::string err;
    std::optional<std::string> samples;  // the samples document; nullopt: none written
    int exit_code = 0;
    int signal = 0;          // killed by this signal
    bool timed_out = false;  // ended at the time-out (by SIGTERM)
    int stop_signal = 0;     // ended because the runner got this stop signal
    double wall_s = 0.01;
};

struct start_seen {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // the NAME=value entries added
    bool has(const std::string &word) const {
        for (const std::string &a : argv)
            if (a == word) return true;
        return false;
    }
    // The value after option (e.g. "-B"), "" when absent.
    std::string after(const std::string &option) const {
        for (size_t i = 0; i + 1 < argv.size(); ++i)
            if (argv[i] == option) return argv[i + 1];
        return "";
    }
    // A pilot step runs -C 8 -D 1.
    bool pilot() const { return after("-C") == "8" && after("-D") == "1"; }
    // "relay_wakeup -o -P 1 -T 2": the program and what comes before -B
    // but the private folder.
    std::string key() const {
        std::string k = argv.empty() ? "" : argv[0].substr(argv[0].rfind('/') + 1);
        for (size_t i = 1; i < argv.size() && argv[i] != "-B"; ++i) {
            if (argv[i] == "-d") {
                ++i;  // the private folder, a new one each run
                continue;
            }
            k += " " + argv[i];
        }
        return k;
    }
};

class recorded_launcher : public dravik::launcher {
  public:
    std::function<reply(const start_seen &)> answer = [](const start_seen &) { return reply{}; };
    std::set<std::string> missing;  // program paths that are not there
    std::vector<start_seen> starts;
    // stop_signal() reports stop_with once this many starts have ended.
    size_t stop_after = size_t(-1);
    int stop_with = SIGINT;
    std::time_t clock = 1798761600;   // 2027-01-01T00:00:00Z
    bool clock_follows_runs = false;  // the clock moves by each reply's wall_s
    double ran_s = 0;

    dravik::launched start(const dravik::launch &what, const std::string &samples_path,
                           const dravik::supervise_hooks &) override {
        start_seen seen{what.argv, what.extra_env};
        starts.push_back(seen);
        reply r = answer(seen);
        if (clock_follows_runs) {
            ran_s += r.wall_s;
            clock = 1798761600 + std::time_t(ran_s);
        }
        dravik::launched l;
        using ending = dravik::child_outcome::ending;
        dravik::child_outcome &o = l.outcome;
        o.out = r.out;
        o.err = r.err;
        o.wall_s = r.wall_s;
        if (r.stop_signal != 0) {
            // As a real stop signal, it stays seen.
            stop_after = std::min(stop_after, starts.size());
            stop_with = r.stop_signal;
            o.how = ending::interrupted;
            o.stop_signal = r.stop_signal;
            o.signal = SIGTERM;
        } else if (r.timed_out) {
            o.how = ending::timed_out;
            o.signal = SIGTERM;
        } else if (r.signal != 0) {
            o.how = ending::killed;
            o.signal = r.signal;
        } else {
            o.how = ending::exited;
            o.exit_code = r.exit_code;
        }
        if (!samples_path.empty()) {
            l.samples = r.samples;
            if (!r.samples) l.samples_missing = "cannot open " + samples_path;
        }
        return l;
    }
    std::optional<std::string> unusable(const std::string &path) override {
        if (missing.count(path)) return "no program " + path;
        return std::nullopt;
    }
    void catch_stop_signals() override {}
    int stop_signal() override { return starts.size() >= stop_after ? stop_with : 0; }
    std::time_t now() override { return clock; }
};

}  // namespace suite_test

#endif
