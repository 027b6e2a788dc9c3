#include "runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <set>

#include "atomic_write.h"
#include "batch.h"
#include "build_info.h"
#include "context.h"
#include "cpu_list.h"
#include "csv_export.h"
#include "environment.h"
#include "output_parse.h"
#include "private_dir.h"
#include "progress.h"
#include "results_read.h"
#include "results_write.h"
#include "run_facts.h"
#include "signals.h"
#include "summary.h"
#include "supervise.h"

namespace dravik {

namespace {

// One planned configuration on its way through the phases.
struct configuration {
    planned_run planned;
    std::string path;
    std::optional<std::string> missing;  // why the program cannot be run
    batch_cap cap;
    bool fixed = false;
    std::vector<pilot_reading> pilot;
    bool piloted = false;  // its pilot is over (or it needs none)
    batch_decision decision;
    std::optional<run_record> pilot_failure;  // the failed pilot, as its record
};

// Whether a configuration has real runs (still) to come: its program is
// there and its batch is chosen, or its pilot has yet to run.
bool runnable(const configuration &c) {
    return !c.missing && (c.decision.what == batch_decision::kind::chosen || !c.piloted);
}

struct stopped {
    int signal;
};

std::string last_line(const std::string &text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    size_t nl = t.rfind('\n');
    std::string line = nl == std::string::npos ? t : t.substr(nl + 1);
    return line.size() > 200 ? line.substr(0, 200) + "..." : line;
}

class suite_run {
  public:
    suite_run(const run_settings &s, const std::vector<planned_run> &plan)
        : s_(s), line_(status_line::on_stderr(s.quiet)) {
        plain_ = !s_.quiet && !line_.enabled();
        for (const planned_run &p : plan) {
            configuration c;
            c.planned = p;
            configs_.push_back(std::move(c));
        }
        // Made here, before any fork: the child only applies it.
        if (!s_.pin_cpus.empty()) mask_.emplace(s_.pin_cpus);
        if (s_.pin_each) extra_env_.push_back("DRAVIK_CPUS=" + format_cpu_list(s_.pin_each_cpus));
    }

    int run() {
        // First of all: a descriptor named by --out is checked before dravik
        // opens any of its own, which could take its number.
        if (!check_outputs()) return exit_unusable_output;
        install_stop_handlers();
        started_ = std::time(nullptr);
        try {
            if (!s_.out) make_results_dir(default_results_dir);
        } catch (const std::exception &e) {
            std::cerr << "dravik run: " << e.what() << "\n";
            return exit_some_failed;
        }
        if (!s_.out && !check_default_place()) return exit_unusable_output;
        try {
            make_private_dir(&dir_);
        } catch (const std::exception &e) {
            std::cerr << "dravik run: " << e.what() << "\n";
            return exit_some_failed;
        }
        context_ = read_context(dir_);
        if (!s_.pin_cpus.empty()) context_.pin = format_cpu_list(s_.pin_cpus);
        context_.pin_each = s_.pin_each;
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
        if (stop == 0) stop = stop_signal();
        running_.clear();
        line_.finish(snapshot(0));

        for (const std::string &kept : remove_private_dir(dir_)) {
            warnings_.push_back("private directory: " + kept);
            std::cerr << "dravik run: " << kept << "\n";
        }
        std::string text = results_text(results_document(header(), records_, stop != 0));
        // The summary reads the document as a reader of the file would.
        document_ = nlohmann::json::parse(text);
        // Before the files: a disk that filled during the run must not take
        // the figures with it.
        if (stop == 0) print_summary(render_summary(build_summary(document_)));
        std::string written;
        bool saved = save(text, written);
        bool csv_written = save_csv();
        // A stop signal may also have come while an output waited for its
        // reader.
        if (stop == 0) stop = stop_signal();
        if (stop != 0) {
            if (!written.empty())
                std::cerr << "dravik run: stopped by " << signal_name(stop) << "; "
                          << records_.size() << " finished run(s) saved in " << written << "\n";
            return 128 + stop;
        }
        if (!s_.quiet && !written.empty() && !rescued_) {
            std::cerr << "dravik run: results in " << written;
            if (s_.csv && csv_written) std::cerr << ", CSV in " << *s_.csv;
            std::cerr << "\n";
        } else if (!s_.quiet && s_.csv && csv_written) {
            std::cerr << "dravik run: CSV in " << *s_.csv << "\n";
        }
        bool all_ok = saved && csv_written && !output_failed() &&
                      records_.size() == configs_.size() * size_t(s_.repeat);
        for (const run_record &r : records_) all_ok = all_ok && r.status == run_status::ok;
        // Last, as the programs do: the summary may not have reached its reader.
        if (standard_output_status() != 0) return exit_some_failed;
        return all_ok ? exit_all_ok : exit_some_failed;
    }

  private:
    void check_stop() {
        if (int sig = stop_signal()) throw stopped{sig};
    }

    void prepare() {
        for (configuration &c : configs_) {
            const variant_spec &v = *c.planned.variant;
            c.path = s_.bin + "/" + v.program;
            struct stat st {};
            if (stat(c.path.c_str(), &st) != 0)
                c.missing = "no program " + c.path;
            else if (!S_ISREG(st.st_mode) || access(c.path.c_str(), X_OK) != 0)
                c.missing = c.path + " is not an executable file";
            if (v.program == "conn_teardown")
                c.cap = conn_teardown_cap(c.planned.processes, c.planned.threads, limits_);
            auto fixed = s_.fixed_batch.find(v.program);
            if (fixed != s_.fixed_batch.end()) {
                c.fixed = true;
                c.decision = fixed_batch(fixed->second, c.cap);
            }
        }
    }

    std::vector<std::string> argv_for(const configuration &c, long long batch, bool pilot) const {
        const variant_spec &v = *c.planned.variant;
        std::vector<std::string> argv = {c.path};
        argv.insert(argv.end(), v.module_options.begin(), v.module_options.end());
        if (v.private_dir) {
            argv.push_back("-d");
            argv.push_back(dir_);
        }
        argv.push_back("-P");
        argv.push_back(std::to_string(c.planned.processes));
        argv.push_back("-T");
        argv.push_back(std::to_string(c.planned.threads));
        argv.push_back("-B");
        argv.push_back(std::to_string(batch));
        if (pilot) {
            argv.insert(argv.end(), {"-C", pilot_samples, "-D", pilot_duration_ms});
        } else {
            if (s_.duration_ms) argv.insert(argv.end(), {"-D", std::to_string(*s_.duration_ms)});
            if (s_.min_samples) argv.insert(argv.end(), {"-C", std::to_string(*s_.min_samples)});
        }
        argv.push_back("-W");
        return argv;
    }

    // Starts one child and judges how it went; throws stopped when a stop
    // signal ended it.
    run_record launch_run(const configuration &c, long long batch, bool pilot) {
        check_stop();
        run_record r = blank_record(c);
        r.argv = argv_for(c, batch, pilot);
        launch what;
        what.path = c.path;
        what.argv = r.argv;
        what.timeout_s = s_.timeout_s;
        what.extra_env = extra_env_;
        if (mask_)
            what.in_child = [this] {
                int error = mask_->apply(0);
                errno = error;
                return error == 0;
            };
        // While the child runs, nothing but the redraw of the status line.
        supervise_hooks hooks;
        if (line_.enabled())
            hooks.tick = [this](double running_for) { line_.update(snapshot(running_for)); };
        child_outcome o = supervise(what, hooks);
        if (o.how == child_outcome::ending::interrupted) throw stopped{o.stop_signal};
        r.out = std::move(o.out);
        r.err = std::move(o.err);
        r.out_dropped = o.out_dropped;
        r.err_dropped = o.err_dropped;
        r.wall_s = o.wall_s;
        if (o.how != child_outcome::ending::not_started) {
            if (o.signal != 0)
                r.exit_signal = o.signal;
            else
                r.exit_code = o.exit_code;
        }
        switch (o.how) {
            case child_outcome::ending::not_started:
                r.status = run_status::error;
                r.message = o.error;
                return r;
            case child_outcome::ending::timed_out: {
                char text[160];
                std::snprintf(text, sizeof text, "timed out after %g s; ended by %s", s_.timeout_s,
                              signal_name(o.signal).c_str());
                r.status = run_status::timeout;
                r.message = text;
                return r;
            }
            case child_outcome::ending::killed:
                r.status = run_status::error;
                r.message = "killed by " + signal_name(o.signal);
                return r;
            default:
                break;
        }
        if (o.exit_code != 0) {
            r.status = run_status::error;
            r.message = "exited with status " + std::to_string(o.exit_code);
            std::string last = last_line(r.err);
            if (!last.empty()) *r.message += ": " + last;
            return r;
        }
        parse_result parsed = parse_output(r.out, true);
        if (!parsed.ok) {
            r.status = run_status::parse_error;
            r.message = parsed.line_number > 0
                            ? "line " + std::to_string(parsed.line_number) + " does not parse (" +
                                  parsed.why + "): " + parsed.line
                            : "the output is incomplete: " + parsed.why;
            return r;
        }
        r.output = std::move(parsed.output);
        r.status = run_status::ok;
        if (r.output->zero_samples) r.message = "the program recorded no iterations (zero samples)";
        return r;
    }

    void pilots() {
        round_ = 1;
        for (configuration &c : configs_)
            if (c.missing || c.fixed) c.piloted = true;
        runs_left_ = runs_from(1, 0);
        for (configuration &c : configs_) {
            if (c.piloted) continue;
            std::optional<run_record> last;
            for (;;) {
                c.decision = decide_batch(c.pilot, c.cap);
                if (c.decision.what != batch_decision::kind::pilot_again) break;
                long long batch = c.decision.batch;
                about_to_start("pilot " + c.planned.key);
                run_record r = launch_run(c, batch, true);
                if (r.wall_s) estimate_.pilot_finished(c.planned.key, *r.wall_s);
                pilot_reading reading;
                reading.batch = batch;
                if (r.status == run_status::ok && r.output->stats) {
                    reading.raw_mean = r.output->stats->raw.mean;
                    reading.trimmed_mean = r.output->stats->trimmed.mean;
                }
                c.pilot.push_back(reading);
                if (r.status != run_status::ok) {
                    if (r.message)
                        *r.message = "pilot at -B " + std::to_string(batch) + ": " + *r.message;
                    c.pilot_failure = std::move(r);
                    break;
                }
                last = std::move(r);
            }
            if (c.pilot_failure) {
                c.decision.what = batch_decision::kind::failed;
            } else if (c.decision.what == batch_decision::kind::failed && last) {
                // The last pilot ran but sizes nothing: it is the record.
                run_record r = std::move(*last);
                r.status = run_status::error;
                r.message = "pilot: " + c.decision.note;
                r.output.reset();
                c.pilot_failure = std::move(r);
            }
            c.piloted = true;
            if (!runnable(c)) runs_left_ = runs_from(1, 0);
            if (plain_) progress_pilot(c);
        }
    }

    // Round after round over the whole plan.  A configuration that cannot
    // run (its program missing, its pilot failed) has one record, in round
    // 1: repeating it would claim attempts that were never made.
    void real_runs() {
        for (round_ = 1; round_ <= s_.repeat; ++round_) {
            for (size_t i = 0; i < configs_.size(); ++i) {
                configuration &c = configs_[i];
                check_stop();
                run_record r;
                if (c.missing) {
                    if (round_ > 1) continue;
                    r = blank_record(c);
                    r.status = run_status::missing;
                    r.message = *c.missing;
                } else if (c.decision.what != batch_decision::kind::chosen) {
                    if (round_ > 1) continue;
                    r = c.pilot_failure ? std::move(*c.pilot_failure) : blank_record(c);
                    if (!c.pilot_failure) {
                        r.status = run_status::error;
                        r.message = c.decision.note;
                    }
                } else {
                    runs_left_ = runs_from(round_, i);
                    about_to_start(c.planned.key);
                    r = launch_run(c, c.decision.batch, false);
                    r.batch = c.decision.batch;
                    if (r.wall_s) estimate_.run_finished(c.planned.key, *r.wall_s);
                }
                r.repetition = round_;
                r.pilot = c.pilot;
                r.batch_source = c.decision.capped ? batch_origin::capped
                                 : c.fixed         ? batch_origin::fixed
                                                   : batch_origin::pilot;
                if (c.decision.capped) r.batch_note = c.decision.note;
                records_.push_back(std::move(r));
                if (plain_) progress_run(records_.back());
                runs_left_ = runs_from(round_, i + 1);
            }
        }
        round_ = s_.repeat;
    }

    // The keys of the real runs still to come from round `round`, index
    // `from` on, in the order they will run.
    std::vector<std::string> runs_from(int round, size_t from) const {
        std::vector<std::string> keys;
        for (int r = round; r <= s_.repeat; ++r)
            for (size_t i = r == round ? from : 0; i < configs_.size(); ++i)
                if (runnable(configs_[i])) keys.push_back(configs_[i].planned.key);
        return keys;
    }

    // The records the run will have: a run per round for each runnable
    // configuration, one record for each other.
    size_t total_runs() const {
        size_t total = 0;
        for (const configuration &c : configs_) total += runnable(c) ? size_t(s_.repeat) : 1;
        return total;
    }

    size_t pilots_left() const {
        size_t left = 0;
        for (const configuration &c : configs_) left += c.piloted ? 0 : 1;
        return left;
    }

    void about_to_start(const std::string &what) {
        running_ = what;
        line_.update(snapshot(0));
    }

    progress_snapshot snapshot(double running_for) const {
        progress_snapshot p;
        p.done = records_.size();
        p.total = total_runs();
        p.round = round_;
        p.rounds = s_.repeat;
        p.running = running_;
        p.seconds_left = estimate_.seconds_left(pilots_left(), runs_left_, running_for);
        return p;
    }

    void warn_about_environment() {
        std::vector<planned_run> plan;
        for (const configuration &c : configs_) plan.push_back(c.planned);
        for (const environment_notice &n :
             environment_warnings(run_environment_facts(context_, s_, plan))) {
            warnings_.push_back(n.text);
            std::fprintf(stderr, "dravik run: warning: %s\n", n.text.c_str());
        }
    }

    run_record blank_record(const configuration &c) const {
        run_record r;
        r.key = c.planned.key;
        r.program = c.planned.variant->program;
        r.module_options = c.planned.variant->module_options;
        r.processes = c.planned.processes;
        r.threads = c.planned.threads;
        return r;
    }

    void progress_pilot(const configuration &c) const {
        std::string steps;
        for (const pilot_reading &p : c.pilot) {
            steps += ' ';
            steps += std::to_string(p.batch);
        }
        std::string end;
        if (c.decision.what == batch_decision::kind::chosen)
            end = "batch " + std::to_string(c.decision.batch) +
                  (c.decision.capped ? " (capped)" : "");
        else
            end = c.pilot_failure && c.pilot_failure->message ? *c.pilot_failure->message
                                                              : c.decision.note;
        print_to_stderr("pilot    %-28s -B%s -> %s\n", c.planned.key.c_str(), steps.c_str(),
                        end.c_str());
    }

    void progress_run(const run_record &r) const {
        std::string figure = "-";
        if (r.output && r.output->result) {
            figure = short_figure(r.output->result->usecs_per_call) + " usecs/call";
            if (warned_of_quantization(r.output->warnings)) figure += " (quantization warned)";
            if (r.output->result->errors > 0)
                figure += " (" + std::to_string(r.output->result->errors) + " errors)";
        }
        std::string batch =
            r.batch ? "-B " + std::to_string(*r.batch) + " " + batch_origin_name(r.batch_source)
                    : "no batch";
        std::string status = status_name(r.status);
        if (r.status != run_status::ok && r.message) status += ": " + *r.message;
        std::string total = std::to_string(total_runs());
        std::string done = std::to_string(records_.size());
        if (done.size() < total.size()) done.insert(0, total.size() - done.size(), ' ');
        std::string at = "[" + done + "/" + total + "]";
        if (s_.repeat > 1)
            at += " round " + std::to_string(r.repetition) + "/" + std::to_string(s_.repeat);
        print_to_stderr("%s %-28s %-22s %-30s %s\n", at.c_str(), r.key.c_str(), batch.c_str(),
                        figure.c_str(), status.c_str());
    }

    results_header header() const {
        results_header h;
        h.started = started_;
        h.ended = std::time(nullptr);
        h.command_line = s_.command_line;
        h.options.profile = s_.profile;
        h.options.participants = s_.counts;
        h.options.only = s_.only;
        h.options.duration_ms = s_.duration_ms;
        h.options.min_samples = s_.min_samples;
        h.options.batch = s_.fixed_batch;
        h.options.timeout_s = s_.timeout_s;
        h.options.bin = s_.bin;
        h.options.repeat = s_.repeat;
        h.options.pin = s_.pin;
        h.options.pin_each = s_.pin_each;
        h.context = context_;
        h.warnings = warnings_;
        return h;
    }

    // --out and --csv checked where they go, before anything runs; false
    // once it has said why not.
    bool check_outputs() const {
        const std::pair<const char *, output_target *> outputs[] = {{"--out", s_.out_target.get()},
                                                                    {"--csv", s_.csv_target.get()}};
        for (const auto &[option, target] : outputs) {
            if (target == nullptr) continue;
            try {
                target->check();
            } catch (const write_error &e) {
                std::cerr << "dravik run: " << option << " " << e.what() << "\n";
                return false;
            }
        }
        return true;
    }

    // The default results folder, made already, checked as --out would be:
    // a file can be made there, and latest.json can be replaced.
    bool check_default_place() const {
        std::string latest = std::string(default_results_dir) + "/latest.json";
        struct stat st {};
        if (lstat(latest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::cerr << "dravik run: " << latest << ": is a directory\n";
            return false;
        }
        try {
            std::string temp = write_temporary_beside(latest, "");
            unlink(temp.c_str());
        } catch (const write_error &e) {
            std::cerr << "dravik run: " << e.what() << "\n";
            return false;
        }
        return true;
    }

    // The summary goes where standard output is, unless an output took it.
    void print_summary(const std::string &text) const {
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
    bool save(const std::string &text, std::string &written) {
        std::string failure;
        try {
            if (s_.out_target) {
                s_.out_target->write(text);
                written = *s_.out;
            } else {
                written = publish_default(
                    default_results_dir,
                    default_results_name(context_.host.value_or("host"), started_), getpid(), text);
            }
            return true;
        } catch (const latest_link_error &e) {
            // The file is in place; only the link to the newest is stale.
            std::cerr << "dravik run: " << e.what() << "\n";
            written = e.published;
            return false;
        } catch (const std::exception &e) {
            std::cerr << "dravik run: " << e.what() << "\n";
            failure = e.what();
        }
        try {
            written = write_rescue_file(temporary_root(), text);
            rescued_ = true;
            std::cerr << "dravik run: results saved to " << written << " instead\n";
        } catch (const std::exception &e) {
            std::cerr << "dravik run: the results are not saved: " << failure
                      << "; nor in a rescue file: " << e.what() << "\n";
        }
        return false;
    }

    // The CSV beside the results file, from the same document; false when
    // it cannot be written.
    bool save_csv() const {
        if (!s_.csv) return true;
        try {
            write_results_csv(*s_.csv_target, document_);
        } catch (const std::exception &e) {
            std::cerr << "dravik run: " << e.what() << "\n";
            return false;
        }
        return true;
    }

    const run_settings &s_;
    std::vector<configuration> configs_;
    std::vector<run_record> records_;
    std::vector<std::string> warnings_;
    std::string dir_;
    std::time_t started_ = 0;
    machine_context context_;
    fd_limits limits_;
    nlohmann::json document_;
    std::optional<cpu_mask> mask_;        // --pin
    std::vector<std::string> extra_env_;  // DRAVIK_CPUS for --pin-each
    status_line line_;
    bool plain_ = false;  // a line per pilot and per run instead of the status line
    time_left_estimate estimate_;
    int round_ = 1;
    bool rescued_ = false;  // the results are in a rescue file, not where they were to go
    std::string running_;   // what runs now, for the status line
    std::vector<std::string> runs_left_;  // keys of the real runs to come, the next first
};

}  // namespace

environment_facts run_environment_facts(const machine_context &context,
                                        const run_settings &settings,
                                        const std::vector<planned_run> &plan) {
    environment_facts f;
    f.context = nlohmann::json::parse(context_to_json(context).dump());
    const build_info &b = this_build();
    f.build_type = b.type;
    f.sanitize = b.sanitize;
    f.bin_elsewhere = settings.bin_elsewhere;
    for (const planned_run &p : plan) f.largest_n = std::max(f.largest_n, p.processes * p.threads);
    if (!settings.pin_cpus.empty())
        f.pin_cpus = int(std::set<int>(settings.pin_cpus.begin(), settings.pin_cpus.end()).size());
    f.pin_each = settings.pin_each;
    return f;
}

std::string own_folder() {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "";
    std::string path(buffer.data(), size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

int run_suite(const run_settings &settings, const std::vector<planned_run> &plan) {
    return suite_run(settings, plan).run();
}

}  // namespace dravik
