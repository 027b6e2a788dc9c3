/*
 * Takes a list of planned runs through pilots and real runs, one child process at a time, and
 * turns the outcomes into a results file, a printed summary and an exit status. Preparation finds
 * each program and may fix its batch, the pilots settle the batches still open, and the real runs
 * then add one record per configuration. The phases share the configuration list, so their order
 * matters: each reads what the one before left there. A stop signal leaves the phases as an
 * exception, and the records finished by then are still saved.
 */
#include "runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "batch.h"
#include "context.h"
#include "output_parse.h"
#include "private_dir.h"
#include "results_read.h"
#include "results_write.h"
#include "signals.h"
#include "summary.h"
#include "supervise.h"

namespace dravik {

namespace {

// One planned configuration on its way through the phases.
struct configuration {
    planned_run planned;
    // The bin folder and the program name joined; it is both what gets executed and argv[0].
    std::string path;
    std::optional<std::string> missing;  // why the program cannot be run
    batch_cap cap;
    // Set when --batch named this program; the pilots then skip the configuration.
    bool fixed = false;
    std::vector<pilot_reading> pilot;
    // Written by prepare() for a fixed batch and by pilots() otherwise; real_runs() launches only
    // when it says chosen.
    batch_decision decision;
    std::optional<run_record> pilot_failure;  // the failed pilot, as its record
};

// Carries the signal number from check_stop() or launch_run() up to run(), past whatever loop was
// going on.
struct stopped {
    int signal;
};

// With glibc, 15 becomes "SIGTERM", since sigabbrev_np returns the name without its "SIG"; a
// number it has no name for, or another C library, gives "signal 15".
std::string signal_name(int sig) {
#if defined(__GLIBC__)
    if (const char *abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
#endif
    return "signal " + std::to_string(sig);
}

// Trailing newlines and spaces go first, so "a\nb\n" gives "b" and not an empty line. A line over
// 200 bytes is cut there and marked with "...", which keeps messages short; blank text gives "".
std::string last_line(const std::string &text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    size_t nl = t.rfind('\n');
    std::string line = nl == std::string::npos ? t : t.substr(nl + 1);
    return line.size() > 200 ? line.substr(0, 200) + "..." : line;
}

class suite_run {
  public:
    // The plan is copied entry by entry into configs_, but the settings are kept by reference and
    // must outlive this object.
    suite_run(const run_settings &s, const std::vector<planned_run> &plan) : s_(s) {
        for (const planned_run &p : plan) {
            configuration c;
            c.planned = p;
            configs_.push_back(std::move(c));
        }
    }

    int run() {
        install_stop_handlers();
        started_ = std::time(nullptr);
        try {
            // With --out the default folder is not needed and is not created. A failure here ends
            // the command before any child has started, with nothing saved.
            if (!s_.out) make_results_dir(default_results_dir);
            make_private_dir(&dir_);
        } catch (const std::exception &e) {
            std::cerr << "dravik run: " << e.what() << "\n";
            return exit_some_failed;
        }
        context_ = read_context(dir_);
        limits_ = read_fd_limits();

        int stop = 0;
        try {
            prepare();
            pilots();
            real_runs();
        } catch (const stopped &st) {
            stop = st.signal;
        }
        // A signal that came after the last check_stop(), for instance while the last child was
        // finishing, threw nothing, so it is asked for once more here.
        if (stop == 0) stop = stop_signal();

        // This comes before save() so that whatever could not be removed is among the warnings in
        // the results file.
        for (const std::string &kept : remove_private_dir(dir_)) {
            warnings_.push_back("private directory: " + kept);
            std::cerr << "dravik run: " << kept << "\n";
        }
        std::string written;
        // The stop signal decides the exit status even when saving fails: with signal 15 it is 143
        // either way, and without a signal a failed save gives 1.
        if (!save(stop != 0, written)) return stop != 0 ? 128 + stop : exit_some_failed;
        if (stop != 0) {
            std::cerr << "dravik run: stopped by " << signal_name(stop) << "; " << records_.size()
                      << " finished run(s) saved in " << written << "\n";
            return 128 + stop;
        }
        std::cout << render_summary(build_summary(document_)) << std::flush;
        if (!s_.quiet) std::cerr << "dravik run: results in " << written << "\n";
        // Any status other than "ok", such as "missing" or "timeout", makes the whole suite return
        // 1.
        bool all_ok = records_.size() == configs_.size();
        for (const run_record &r : records_) all_ok = all_ok && r.status == "ok";
        return all_ok ? exit_all_ok : exit_some_failed;
    }

  private:
    void check_stop() {
        if (int sig = stop_signal()) throw stopped{sig};
    }

    void prepare() {
        for (configuration &c : configs_) {
            // The variant pointer is dereferenced unchecked here and in the methods below, so
            // every planned run must have one.
            const variant_spec &v = *c.planned.variant;
            c.path = s_.bin + "/" + v.program;
            struct stat st {};
            // stat() follows links, so a link to an executable counts as the program. A reason
            // stored in missing does not end the suite: pilots() passes the configuration over and
            // real_runs() records it as "missing".
            if (stat(c.path.c_str(), &st) != 0)
                c.missing = "no program " + c.path;
            else if (!S_ISREG(st.st_mode) || access(c.path.c_str(), X_OK) != 0)
                c.missing = c.path + " is not an executable file";
            // Only this program gets a cap worked out from the process and thread counts and the
            // descriptor limits; the others keep a default batch_cap.
            if (v.program == "conn_teardown")
                c.cap = conn_teardown_cap(c.planned.processes, c.planned.threads, limits_);
            auto fixed = s_.fixed_batch.find(v.program);
            // The lookup is by program name, so one --batch value holds for all configurations of
            // that program. The cap is still handed on with it.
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
            // A pilot uses its own sample count and duration, whatever the user asked for; the
            // user's -D and -C go to real runs only, and are left out when not set.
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
        // Checking before each launch keeps a signal that arrived between two children from
        // starting another.
        check_stop();
        run_record r;
        r.key = c.planned.key;
        r.program = c.planned.variant->program;
        r.module_options = c.planned.variant->module_options;
        r.processes = c.planned.processes;
        r.threads = c.planned.threads;
        r.argv = argv_for(c, batch, pilot);
        launch what;
        what.path = c.path;
        what.argv = r.argv;
        what.timeout_s = s_.timeout_s;
        child_outcome o = supervise(what);
        // An interrupted child leaves no record: its output is dropped with the exception, so
        // records_ holds only runs that came to their own end.
        if (o.how == child_outcome::ending::interrupted) throw stopped{o.stop_signal};
        r.out = std::move(o.out);
        r.err = std::move(o.err);
        r.out_dropped = o.out_dropped;
        r.err_dropped = o.err_dropped;
        r.wall_s = o.wall_s;
        // At most one of exit_signal and exit_code is set, and neither for a child that never
        // started.
        if (o.how != child_outcome::ending::not_started) {
            if (o.signal != 0)
                r.exit_signal = o.signal;
            else
                r.exit_code = o.exit_code;
        }
        // How the child ended is judged before its exit status, and that before its output. A
        // child ended at the time limit is thus a "timeout", not an "error", although a signal
        // ended it too.
        switch (o.how) {
            case child_outcome::ending::not_started:
                r.status = "error";
                r.message = o.error;
                return r;
            case child_outcome::ending::timed_out: {
                char text[160];
                std::snprintf(text, sizeof text, "timed out after %g s; ended by %s", s_.timeout_s,
                              signal_name(o.signal).c_str());
                r.status = "timeout";
                r.message = text;
                return r;
            }
            case child_outcome::ending::killed:
                r.status = "error";
                r.message = "killed by " + signal_name(o.signal);
                return r;
            default:
                break;
        }
        if (o.exit_code != 0) {
            r.status = "error";
            r.message = "exited with status " + std::to_string(o.exit_code);
            // The last line of stderr is added because it often says why a program gave up; the
            // full text stays in r.err.
            std::string last = last_line(r.err);
            if (!last.empty()) *r.message += ": " + last;
            return r;
        }
        parse_result parsed = parse_output(r.out, true);
        if (!parsed.ok) {
            r.status = "parse_error";
            // A line number above 0 points at the line that did not parse; otherwise no single
            // line is to blame and only the reason is given.
            r.message = parsed.line_number > 0
                            ? "line " + std::to_string(parsed.line_number) + " does not parse (" +
                                  parsed.why + "): " + parsed.line
                            : "the output is incomplete: " + parsed.why;
            return r;
        }
        r.output = std::move(parsed.output);
        r.status = "ok";
        // Zero samples still count as "ok"; the message is only a remark and does not change the
        // exit status of the suite.
        if (r.output->zero_samples) r.message = "the program recorded no iterations (zero samples)";
        return r;
    }

    void pilots() {
        for (configuration &c : configs_) {
            if (c.missing || c.fixed) continue;
            std::optional<run_record> last;
            for (;;) {
                // Each turn hands decide_batch() all readings so far, none on the first turn, and
                // it either asks for one more pilot at a batch it names or ends the loop.
                c.decision = decide_batch(c.pilot, c.cap);
                if (c.decision.what != batch_decision::kind::pilot_again) break;
                long long batch = c.decision.batch;
                run_record r = launch_run(c, batch, true);
                pilot_reading reading;
                reading.batch = batch;
                // Without statistics the two means stay as pilot_reading sets them, and the
                // reading is still added.
                if (r.status == "ok" && r.output->stats) {
                    reading.raw_mean = r.output->stats->raw.mean;
                    reading.trimmed_mean = r.output->stats->trimmed.mean;
                }
                // Added before the status is looked at, so the batch that failed also appears in
                // the record's pilot list.
                c.pilot.push_back(reading);
                if (r.status != "ok") {
                    if (r.message)
                        *r.message = "pilot at -B " + std::to_string(batch) + ": " + *r.message;
                    c.pilot_failure = std::move(r);
                    break;
                }
                last = std::move(r);
            }
            if (c.pilot_failure) {
                // The loop was left with the decision still at pilot_again, so it is set to failed
                // here.
                c.decision.what = batch_decision::kind::failed;
            } else if (c.decision.what == batch_decision::kind::failed && last) {
                // The last pilot ran but sizes nothing: it is the record.
                run_record r = std::move(*last);
                r.status = "error";
                r.message = "pilot: " + c.decision.note;
                // Without this the pilot's figure would be shown by progress_run() as if it were
                // the result of a real run.
                r.output.reset();
                c.pilot_failure = std::move(r);
            }
            if (!s_.quiet) progress_pilot(c);
        }
    }

    void real_runs() {
        size_t total = configs_.size();
        for (configuration &c : configs_) {
            // Configurations that launch nothing do not reach the check in launch_run(), so it is
            // made here for all.
            check_stop();
            run_record r;
            if (c.missing) {
                r = blank_record(c);
                r.status = "missing";
                r.message = *c.missing;
            } else if (c.decision.what != batch_decision::kind::chosen) {
                // Moving the record out leaves the optional engaged, so the test on the next line
                // still tells the two cases apart.
                r = c.pilot_failure ? std::move(*c.pilot_failure) : blank_record(c);
                if (!c.pilot_failure) {
                    r.status = "error";
                    r.message = c.decision.note;
                }
            } else {
                r = launch_run(c, c.decision.batch, false);
                r.batch = c.decision.batch;
            }
            r.pilot = c.pilot;
            // Capped wins over fixed: a --batch value that the cap lowered is recorded as
            // "capped", with the note saying why.
            r.batch_source = c.decision.capped ? "capped" : c.fixed ? "fixed" : "pilot";
            if (c.decision.capped) r.batch_note = c.decision.note;
            // Appended only once complete, in plan order, so a stop at any point leaves a list
            // that can be saved as it is.
            records_.push_back(std::move(r));
            if (!s_.quiet) progress_run(records_.back(), records_.size(), total);
        }
    }

    // For configurations that were not launched: what the plan knows, with no arguments, exit
    // status or output.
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
        // Each batch brings its own leading space, so pilots at 10 and 100 print as "-B 10 100".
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
        std::fprintf(stderr, "pilot    %-28s -B%s -> %s\n", c.planned.key.c_str(), steps.c_str(),
                     end.c_str());
    }

    void progress_run(const run_record &r, size_t index, size_t total) const {
        // Stays "-" for a record without a parsed result, such as a missing program or a failed
        // pilot.
        std::string figure = "-";
        if (r.output && r.output->result) {
            figure = short_figure(r.output->result->usecs_per_call) + " usecs/call";
            for (const std::string &w : r.output->warnings)
                if (w.rfind("Quantization error likely", 0) == 0)
                    figure += " (quantization warned)";
            if (r.output->result->errors > 0)
                figure += " (" + std::to_string(r.output->result->errors) + " errors)";
        }
        std::string batch =
            r.batch ? "-B " + std::to_string(*r.batch) + " " + r.batch_source : "no batch";
        std::string status = r.status;
        if (r.status != "ok" && r.message) status += ": " + *r.message;
        std::fprintf(stderr, "[%zu/%zu] %-28s %-22s %-30s %s\n", index, total, r.key.c_str(),
                     batch.c_str(), figure.c_str(), status.c_str());
    }

    // Sets written to the path only when the file was written; on failure it prints the reason and
    // returns false. An interrupted suite is saved the same way, with the flag passed into the
    // document.
    bool save(bool interrupted, std::string &written) {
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
        h.context = context_;
        h.warnings = warnings_;
        std::string text = results_text(results_document(h, records_, interrupted));
        // The summary reads the document as a reader of the file would.
        document_ = nlohmann::json::parse(text);
        try {
            if (s_.out) {
                write_atomically(*s_.out, text);
                written = *s_.out;
            } else {
                // The default name is built from the host, or "host" when unknown, and the start
                // time, not the time of saving.
                written = publish_default(
                    default_results_dir,
                    default_results_name(context_.host.value_or("host"), started_), getpid(), text);
            }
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
    // Filled by save() and read by run() for the summary, so the summary has to come after a save.
    nlohmann::json document_;
};

}  // namespace

// readlink() adds no terminating zero, so the path is built from the returned length.
// "/opt/x/dravik" gives "/opt/x", and "/dravik" gives "/" because a slash at position 0 is kept.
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
