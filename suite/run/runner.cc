// SPDX-License-Identifier: Apache-2.0
#include "runner.h"

#include <sys/stat.h>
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
#include "csv_export.h"
#include "dravik_install_dirs.h"
#include "environment.h"
#include "failure.h"
#include "pilot_rule.h"
#include "private_dir.h"
#include "progress.h"
#include "results_read.h"
#include "results_write.h"
#include "signals.h"
#include "suite_run.h"
#include "summary.h"
#include "supervise.h"

namespace dravik {

suite_run::suite_run(const run_settings &s, const std::vector<planned_run> &plan, launcher &l)
    : s_(s), launcher_(l), line_(status_line::on_stderr(s.quiet)) {
    plain_ = !s_.quiet && !line_.enabled();
    for (const planned_run &p : plan) {
        configuration c;
        c.planned = p;
        configs_.push_back(std::move(c));
    }
    // Made here, before any fork: the child only applies it.
    if (!s_.pin_cpus.empty()) mask_.emplace(s_.pin_cpus);
    if (s_.options.pin_each)
        extra_env_.push_back("DRAVIK_CPUS=" + format_cpu_list(s_.pin_each_cpus));
}

int suite_run::run() {
    // First of all: a descriptor named by --out is checked before dravik
    // opens any of its own, which could take its number.
    check_outputs();
    launcher_.catch_stop_signals();
    started_ = launcher_.now();
    try {
        if (!s_.out && s_.sides.empty()) make_results_dir(default_results_dir);
    } catch (const std::exception &e) {
        throw failure(failure_kind::machine, e.what());
    }
    if (!s_.out && s_.sides.empty()) check_default_place();
    try {
        make_private_dir(&dir_);
    } catch (const std::exception &e) {
        throw failure(failure_kind::machine, e.what());
    }
    context_ = read_context(dir_);
    if (!s_.pin_cpus.empty()) context_.pin = format_cpu_list(s_.pin_cpus);
    context_.pin_each = s_.options.pin_each;
    limits_ = read_fd_limits();
    warn_about_environment();

    int stop = 0;
    try {
        prepare();
        pilots();
        real_runs();
    } catch (const stopped &st) {
        stop = st.signal;
    }
    if (stop == 0) stop = launcher_.stop_signal();
    running_.clear();
    line_.finish(snapshot(0));

    for (const std::string &kept : remove_private_dir(dir_)) {
        warnings_.push_back("private directory: " + kept);
        std::cerr << who() << ": " << kept << "\n";
    }
    if (!s_.sides.empty()) return save_sides(stop);
    // The summary and the CSV are of the model the file is written from.
    model_ = results_model_of(header(), std::vector<run_entry>(records_.begin(), records_.end()),
                              stop != 0);
    std::string text = results_text(document_json(model_));
    // Before the files: a disk that filled during the run must not take
    // the figures with it.
    if (stop == 0) print_summary(render_summary(build_summary(model_)));
    std::string written;
    bool saved = save(text, written);
    bool csv_written = save_csv();
    // A stop signal may also have come while an output waited for its
    // reader.
    if (stop == 0) stop = launcher_.stop_signal();
    if (stop != 0) {
        if (!written.empty())
            throw failure::stopped_by(stop, "stopped by " + signal_name(stop) + "; " +
                                                std::to_string(records_.size()) +
                                                " finished run(s) saved in " + written);
        return 128 + stop;
    }
    if (!s_.quiet && !written.empty() && !rescued_) {
        std::cerr << who() << ": results in " << written;
        if (s_.csv && csv_written) std::cerr << ", CSV in " << *s_.csv;
        std::cerr << "\n";
    } else if (!s_.quiet && s_.csv && csv_written) {
        std::cerr << who() << ": CSV in " << *s_.csv << "\n";
    }
    bool added = !s_.history || (saved && !rescued_ && add_to_history(written));
    // A counted run that failed fails the run too: its counts were asked for.
    size_t rounds_records = 0;
    for (const side_run &r : records_) rounds_records += r.counted ? 0 : 1;
    bool all_ok = saved && csv_written && added && !output_failed() &&
                  rounds_records == configs_.size() * size_t(s_.rounds());
    for (const side_run &r : records_) all_ok = all_ok && r.status == run_status::ok;
    // Last, as the programs do: the summary may not have reached its reader.
    if (standard_output_status() != 0) return exit_some_failed;
    return all_ok ? exit_all_ok : exit_some_failed;
}

// `dravik history add` on the file just written, as a child of its own:
// the history is another command's, and run links none.
bool suite_run::add_to_history(const std::string &written) const {
    launch l;
    l.path = own_executable();
    if (l.path.empty()) {
        std::cerr << who() << ": cannot find dravik itself to add " << written
                  << " to the history: " << std::strerror(errno) << "\n";
        return false;
    }
    l.argv = {"dravik", "history", "add", "--db", *s_.history, "--", written};
    l.timeout_s = 600;
    child_outcome o = launcher_.start(l, "", {}).outcome;
    if (!s_.quiet) std::cerr << o.out;
    std::cerr << o.err;
    if (o.how == child_outcome::ending::exited && o.exit_code == 0) return true;
    std::cerr << who() << ": " << written << " was not added to the history " << *s_.history
              << "\n";
    return false;
}

// Each side's records in its own file, the pairing in its options; no
// summary, as the caller compares the files.
int suite_run::save_sides(int stop) {
    bool all_ok = records_.size() == configs_.size() * size_t(s_.rounds()) * s_.sides.size();
    std::vector<std::string> saved;
    for (size_t side = 0; side < s_.sides.size(); ++side) {
        const run_side &rs = s_.sides[side];
        std::vector<run_entry> mine;
        for (const side_run &r : records_)
            if (size_t(r.side) == side) mine.push_back(r);
        for (const run_entry &r : mine) all_ok = all_ok && r.status == run_status::ok;
        results_model h = header();
        h.options->bin = rs.bin;
        h.options->ab = rs.pairing;
        try {
            rs.out_target->write(results_text(results_document(h, mine, stop != 0)));
            saved.push_back(rs.out);
        } catch (const std::exception &e) {
            std::cerr << who() << ": " << e.what() << "\n";
            all_ok = false;
        }
    }
    if (stop == 0) stop = launcher_.stop_signal();
    std::string where;
    for (const std::string &path : saved) where += (where.empty() ? "" : " and ") + path;
    if (stop != 0) {
        if (!saved.empty())
            throw failure::stopped_by(stop, "stopped by " + signal_name(stop) + "; " +
                                                std::to_string(records_.size()) +
                                                " finished run(s) saved in " + where);
        return 128 + stop;
    }
    if (!s_.quiet && !saved.empty()) std::cerr << who() << ": results in " << where << "\n";
    if (saved.size() != s_.sides.size() || output_failed()) return exit_some_failed;
    return all_ok ? exit_all_ok : exit_some_failed;
}

void suite_run::check_stop() {
    if (int sig = launcher_.stop_signal()) throw stopped{sig};
}

void suite_run::prepare() {
    for (configuration &c : configs_) {
        const variant_spec &v = *c.planned.variant;
        c.path = (s_.sides.empty() ? s_.bin() : s_.sides.front().bin) + "/" + v.program;
        for (const run_side &side : s_.sides) c.side_paths.push_back(side.bin + "/" + v.program);
        if (c.side_paths.empty()) c.side_paths.push_back(c.path);
        // A configuration runs on every side or on none: a key on one side
        // alone compares with nothing.
        for (const std::string &path : c.side_paths) {
            c.side_missing.push_back(launcher_.unusable(path));
            if (!c.missing) c.missing = c.side_missing.back();
        }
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

void suite_run::warn_about_environment() {
    std::vector<planned_run> plan;
    for (const configuration &c : configs_) plan.push_back(c.planned);
    for (const environment_notice &n :
         environment_warnings(run_environment_facts(context_, s_, plan))) {
        warnings_.push_back(n.text);
        std::fprintf(stderr, "%s: warning: %s\n", who(), n.text.c_str());
    }
}

results_model suite_run::header() const {
    results_model h;
    h.started = rfc3339_utc(started_);
    h.ended = rfc3339_utc(launcher_.now());
    h.command_line = s_.command_line;
    h.options = s_.options;
    h.context = context_;
    h.warnings = warnings_;
    return h;
}

// --out and --csv checked where they go, before anything runs.
void suite_run::check_outputs() const {
    std::vector<std::pair<std::string, output_target *>> outputs = {{"--out", s_.out_target.get()},
                                                                    {"--csv", s_.csv_target.get()}};
    for (const run_side &side : s_.sides) outputs.emplace_back(side.name, side.out_target.get());
    for (const auto &[option, target] : outputs) {
        if (target == nullptr) continue;
        try {
            target->check();
        } catch (const write_error &e) {
            throw failure(failure_kind::usage, option + " " + e.what());
        }
    }
}

// The default results folder, made already, checked as --out would be:
// a file can be made there, and latest.json can be replaced.
void suite_run::check_default_place() const {
    std::string latest = std::string(default_results_dir) + "/latest.json";
    struct stat st {};
    if (lstat(latest.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw failure(failure_kind::usage, latest + ": is a directory");
    try {
        std::string temp = write_temporary_beside(latest, "");
        unlink(temp.c_str());
    } catch (const write_error &e) {
        throw failure(failure_kind::usage, e.what());
    }
}

// The summary goes where standard output is, unless an output took it.
void suite_run::print_summary(const std::string &text) const {
    bool taken = (s_.out_target && s_.out_target->on_standard_output()) ||
                 (s_.csv_target && s_.csv_target->on_standard_output());
    if (taken) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    } else {
        print_to_standard_output(text);
    }
}

// Writes the results where they go, else into a rescue file; written is
// the path that holds them then ("" when none does).  False when
// anything failed.
bool suite_run::save(const std::string &text, std::string &written) {
    std::string failure;
    try {
        if (s_.out_target) {
            s_.out_target->write(text);
            written = *s_.out;
        } else {
            written = publish_default(
                default_results_dir, default_results_name(context_.host.value_or("host"), started_),
                getpid(), text);
        }
        return true;
    } catch (const latest_link_error &e) {
        // The file is in place; only the link to the newest is stale.
        std::cerr << who() << ": " << e.what() << "\n";
        written = e.published;
        return false;
    } catch (const std::exception &e) {
        std::cerr << who() << ": " << e.what() << "\n";
        failure = e.what();
    }
    try {
        written = write_rescue_file(temporary_root(), text);
        rescued_ = true;
        std::cerr << who() << ": results saved to " << written << " instead\n";
    } catch (const std::exception &e) {
        std::cerr << who() << ": the results are not saved: " << failure
                  << "; nor in a rescue file: " << e.what() << "\n";
    }
    return false;
}

// The CSV beside the results file, from the same document; false when
// it cannot be written.
bool suite_run::save_csv() const {
    if (!s_.csv) return true;
    try {
        write_results_csv(*s_.csv_target, model_);
    } catch (const std::exception &e) {
        std::cerr << who() << ": " << e.what() << "\n";
        return false;
    }
    return true;
}

environment_facts run_environment_facts(const context_record &context, const run_settings &settings,
                                        const std::vector<planned_run> &plan) {
    environment_facts f;
    f.context = nlohmann::json::parse(context_json(context).dump());
    const build_info &b = this_build();
    f.build_type = b.type;
    f.sanitize = b.sanitize;
    f.bin_elsewhere = settings.bin_elsewhere;
    for (const planned_run &p : plan) f.largest_n = std::max(f.largest_n, p.processes * p.threads);
    if (!settings.pin_cpus.empty())
        f.pin_cpus = int(std::set<int>(settings.pin_cpus.begin(), settings.pin_cpus.end()).size());
    f.pin_each = settings.options.pin_each;
    return f;
}

std::string own_executable() {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n <= 0 ? "" : std::string(buffer.data(), size_t(n));
}

std::string own_folder() {
    std::string path = own_executable();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

std::string installed_programs_folder() {
    std::string own = own_folder();
    if (own.empty()) return "";
    return (std::filesystem::path(own) / DRAVIK_PROGRAMS_FROM_BINDIR).lexically_normal().string();
}

namespace {

bool is_folder(const std::string &path) {
    std::error_code e;
    return !path.empty() && std::filesystem::is_directory(path, e);
}

// A folder holds the programs when any of the suite's is an executable there:
// a folder of dravik alone (a copy, a scratch prefix) holds none.
bool holds_programs(const std::string &folder) {
    for (const std::string &program : suite_programs()) {
        std::string path = folder + "/" + program;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

}  // namespace

std::string programs_folder() {
    std::string installed = installed_programs_folder();
    if (is_folder(installed)) return installed;
    std::string own = own_folder();
    return is_folder(own) && holds_programs(own) ? own : "";
}

int run_suite(const run_settings &settings, const std::vector<planned_run> &plan) {
    system_launcher real;
    return run_suite(settings, plan, real);
}

int run_suite(const run_settings &settings, const std::vector<planned_run> &plan, launcher &l) {
    return suite_run(settings, plan, l).run();
}

}  // namespace dravik
