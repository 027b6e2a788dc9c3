// SPDX-License-Identifier: Apache-2.0
#include "runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>

#include "atomic_write.h"
#include "batch.h"
#include "build_info.h"
#include "catalogue.h"
#include "context.h"
#include "cpu_list.h"
#include "dravik_install_dirs.h"
#include "environment.h"
#include "failure.h"
#include "launcher.h"
#include "pilot_rule.h"
#include "private_dir.h"
#include "progress.h"
#include "results_write.h"
#include "signals.h"
#include "suite_run.h"
#include "supervise.h"

namespace dravik {

// Carries out one session. The constructor turns the plan into configurations and settles the
// pinning. run() then checks the outputs, makes the private folder, reads the machine context and
// goes through prepare(), pilots() and real_runs() before it hands a session_end to the publisher.
// A stop signal travels as a thrown `stopped` from check_stop() to run(), so the runs finished by
// then still reach publish(). The free functions below gather the environment's facts, find the
// programs' folder and start a session through a launcher.
suite_run::suite_run(const run_settings &s, const std::vector<planned_run> &plan, publisher &out,
                     launcher &l)
    : s_(s), publisher_(out), launcher_(l), line_(status_line::on_stderr(s.quiet)) {
    plain_ = !s_.quiet && !line_.enabled();
    last_round_ = s_.rounds();
    for (const planned_run &p : plan) {
        configuration c;
        c.planned = p;
        configs_.push_back(std::move(c));
    }
    // Goes by the same index as configs_, with every configuration still going at the start.
    going_.assign(configs_.size(), true);
    // Made here, before any fork: the child only applies it.
    if (!s_.pin_cpus.empty()) mask_.emplace(s_.pin_cpus);
    if (s_.options.pin_each)
        extra_env_.push_back("DRAVIK_CPUS=" + format_cpu_list(s_.pin_each_cpus));
    // --pin-one: each participant pins itself there, and the program's own
    // threads (its set-up, a relay's helpers) are held there by the mask.
    if (s_.options.pin_one) {
        // emplace replaces a mask made from pin_cpus above, so pin_one decides when both are set.
        mask_.emplace(std::vector<int>{*s_.options.pin_one});
        extra_env_.push_back("DRAVIK_CPUS=" + std::to_string(*s_.options.pin_one));
    }
}

int suite_run::run() {
    // First of all: a descriptor an output names is checked before dravik
    // opens any of its own, which could take its number.
    publisher_.check();
    launcher_.catch_stop_signals();
    started_ = launcher_.now();
    try {
        make_private_dir(&dir_);
    } catch (const std::exception &e) {
        throw failure(failure_kind::machine, e.what());
    }
    context_ = read_context(dir_);
    if (!s_.pin_cpus.empty()) context_.pin = format_cpu_list(s_.pin_cpus);
    context_.pin_each = s_.options.pin_each;
    context_.pin_one = s_.options.pin_one;
    // Read before prepare(), which passes the limits to load_cap() for each configuration with a
    // load.
    limits_ = read_fd_limits();
    warn_about_environment();

    int stop = 0;
    try {
        prepare();
        pilots();
        real_runs();
    } catch (const stopped &st) {
        // Caught here and not left to the caller, so that the clean-up and the publishing below
        // still happen after a stop.
        stop = st.signal;
    }
    // A signal that came after the last check_stop() threw nothing, so the launcher is asked once
    // more; without this the session would be recorded as not stopped.
    if (stop == 0) stop = launcher_.stop_signal();
    running_.clear();
    line_.finish(snapshot(0));

    // Has to come before header(), which copies warnings_: a warning added later would be missing
    // from the results.
    for (const std::string &kept : remove_private_dir(dir_)) {
        warnings_.push_back("private directory: " + kept);
        std::cerr << who() << ": " << kept << "\n";
    }
    session_end end;
    end.command = s_.command;
    end.header = header();
    end.started = started_;
    end.records = std::move(records_);
    size_t rounds_records = 0;
    // Counted runs are left out, since they come on top of the rounds' own runs.
    for (const side_run &r : end.records) rounds_records += r.counted ? 0 : 1;
    // With 3 configurations, 2 rounds and 2 sides, 12 records are expected when extra_runs_ is 0;
    // a session stopped after 7 is not complete.
    end.complete =
        rounds_records == configs_.size() * size_t(s_.rounds()) * size_t(sides()) + extra_runs_;
    end.stop = stop;
    return publisher_.publish(end, launcher_);
}

// Throwing leaves whatever phase is under way at once; a signal of 0 means none has come.
void suite_run::check_stop() {
    if (int sig = launcher_.stop_signal()) throw stopped{sig};
}

// Settles each configuration's paths, cap and, where a source gives one, its batch. A
// configuration without --batch, a batch from the file or a load gets no decision here, and the
// pilots come after.
void suite_run::prepare() {
    for (configuration &c : configs_) {
        const variant_spec &v = *c.planned.variant;
        // With sides, this is the first side's program, because the pilots run on that side only.
        c.path = (s_.sides.empty() ? s_.bin() : s_.sides.front().bin) + "/" + v.program;
        for (const run_side &side : s_.sides) c.side_paths.push_back(side.bin + "/" + v.program);
        // Without sides the one path stands as the only entry, so the check below needs no case of
        // its own.
        if (c.side_paths.empty()) c.side_paths.push_back(c.path);
        // A configuration runs on every side or on none: a key on one side
        // alone compares with nothing.
        for (const std::string &path : c.side_paths) {
            // Kept in step with side_paths, entry for entry, while c.missing holds the first
            // reason found on any side.
            c.side_missing.push_back(launcher_.unusable(path));
            if (!c.missing) c.missing = c.side_missing.back();
        }
        // Worked out before the batch is chosen, since each of the three sources below is given
        // the cap.
        if (v.load) c.cap = load_cap(*v.load, c.planned.processes, c.planned.threads, limits_);
        // --batch names the program, so it wins over the file's batch; a
        // load is the program's own unless either gives another.
        auto fixed = s_.options.batch.find(v.program);
        auto from = s_.batches_from.find(c.planned.key);
        if (fixed != s_.options.batch.end()) {
            c.origin = batch_origin::fixed;
            c.decision = fixed_batch(fixed->second, c.cap);
        } else if (from != s_.batches_from.end()) {
            c.origin = batch_origin::batch_from;
            c.decision = fixed_batch(from->second, c.cap);
        } else if (v.load) {
            c.origin = batch_origin::load;
            c.decision = as_batch_decision(pilot_rule::load_batch(*v.load, c.cap));
        }
    }
}

// Each warning goes both to stderr and to warnings_, from which header() takes it into the
// results.
void suite_run::warn_about_environment() {
    for (const std::string &w : s_.warnings) {
        warnings_.push_back(w);
        std::fprintf(stderr, "%s: warning: %s\n", who(), w.c_str());
    }
    std::vector<planned_run> plan;
    for (const configuration &c : configs_) plan.push_back(c.planned);
    for (const environment_notice &n :
         environment_warnings(run_environment_facts(context_, s_, plan))) {
        warnings_.push_back(n.text);
        std::fprintf(stderr, "%s: warning: %s\n", who(), n.text.c_str());
    }
}

// The end time is read at the call, so this is to be called once the runs are over.
results_model suite_run::header() const {
    results_model h;
    h.started = rfc3339_utc(started_);
    h.ended = rfc3339_utc(launcher_.now());
    h.command_line = s_.command_line;
    h.options = s_.options;
    // The rounds where they decide, fixed before the first, written beside
    // each file's pairing.
    if (s_.more_rounds) {
        ab_rounds_record rounds;
        rounds.looks = s_.more_rounds->looks;
        // looks must not be empty here, as back() has no meaning on an empty vector.
        rounds.max_repeat = s_.more_rounds->looks.back();
        rounds.budget_s = budget_s_;
        h.options->ab_rounds = rounds;
    }
    h.context = context_;
    h.warnings = warnings_;
    return h;
}

environment_facts run_environment_facts(const context_record &context, const run_settings &settings,
                                        const std::vector<planned_run> &plan) {
    environment_facts f;
    // The trip through text gives a plain nlohmann::json, whatever JSON type context_json()
    // returns.
    f.context = nlohmann::json::parse(context_json(context).dump());
    const build_info &b = this_build();
    f.build_type = b.type;
    f.sanitize = b.sanitize;
    f.bin_elsewhere = settings.bin_elsewhere;
    // N is processes times threads: 2 processes of 4 threads give 8, which outweighs 1 process of
    // 6.
    for (const planned_run &p : plan) f.largest_n = std::max(f.largest_n, p.processes * p.threads);
    // Counts distinct CPUs, because pin_cpus keeps duplicates: 2,2,3 counts as 2.
    if (!settings.pin_cpus.empty())
        f.pin_cpus = int(std::set<int>(settings.pin_cpus.begin(), settings.pin_cpus.end()).size());
    f.pin_each = settings.options.pin_each;
    return f;
}

std::string own_executable() {
    std::vector<char> buffer(4096);
    // readlink() writes no terminating zero, so the string is built from the length it returns.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n <= 0 ? "" : std::string(buffer.data(), size_t(n));
}

std::string own_folder() {
    std::string path = own_executable();
    size_t slash = path.rfind('/');
    // A program directly under the root has its slash at 0 and gives "/", not an empty string;
    // "/opt/bin/dravik" gives "/opt/bin".
    return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

bool is_folder(const std::string &path) {
    std::error_code e;
    // The overload with an error code reports a path that cannot be examined as false instead of
    // throwing.
    return !path.empty() && std::filesystem::is_directory(path, e);
}

std::string installed_programs_folder() {
    std::string own = own_folder();
    if (own.empty()) return "";
    // lexically_normal() works on the text alone, so the result may name a folder that does not
    // exist; programs_folder() checks that.
    return (std::filesystem::path(own) / DRAVIK_PROGRAMS_FROM_BINDIR).lexically_normal().string();
}

namespace {

// A folder holds the programs when any of the suite's is an executable there:
// a folder of dravik alone (a copy, a scratch prefix) holds none.
bool holds_programs(const std::string &folder) {
    for (const std::string &program : suite_programs())
        if (executable_file(folder + "/" + program)) return true;
    return false;
}

}  // namespace

std::string programs_folder() {
    std::string installed = installed_programs_folder();
    if (is_folder(installed)) return installed;
    std::string own = own_folder();
    return is_folder(own) && holds_programs(own) ? own : "";
}

int run_suite(const run_settings &settings, const std::vector<planned_run> &plan, publisher &p) {
    system_launcher real;
    return run_suite(settings, plan, p, real);
}

int run_suite(const run_settings &settings, const std::vector<planned_run> &plan, publisher &p,
              launcher &l) {
    // The object serves one session only: run() moves its records out.
    return suite_run(settings, plan, p, l).run();
}

}  // namespace dravik
