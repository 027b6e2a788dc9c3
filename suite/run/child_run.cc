// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <string>
#include <utility>

#include "launcher.h"
#include "pilot_rule.h"
#include "private_dir.h"
#include "record.h"
#include "samples_read.h"
#include "suite_run.h"
#include "supervise.h"

namespace dravik {

std::vector<std::string> suite_run::argv_for(const configuration &c, long long batch, bool pilot,
                                             int side) const {
    const variant_spec &v = *c.planned.variant;
    std::vector<std::string> argv = {side == 0 ? c.path : c.side_paths.at(size_t(side))};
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
        argv.insert(argv.end(),
                    {"-C", pilot_rule::step_samples, "-D", pilot_rule::step_duration_ms});
    } else {
        if (s_.options.duration_ms)
            argv.insert(argv.end(), {"-D", std::to_string(*s_.options.duration_ms)});
        if (s_.options.min_samples)
            argv.insert(argv.end(), {"-C", std::to_string(*s_.options.min_samples)});
    }
    argv.push_back("-W");
    return argv;
}

// Starts one child and judges how it went; throws stopped when a stop
// signal ended it.  A pilot names its own samples file in env; every other
// child writes its samples to a file of its own in the private folder (so
// that none inherits a DRAVIK_SAMPLES of dravik's own environment), and a
// real run's record keeps them.
side_run suite_run::launch_run(const configuration &c, long long batch, bool pilot,
                               const std::vector<std::string> &env, int side,
                               samples_document *samples) {
    check_stop();
    side_run r;
    static_cast<run_entry &>(r) = blank_record(c);
    r.argv = argv_for(c, batch, pilot, side);
    r.side = side;
    launch what;
    what.path = r.argv.front();
    what.argv = r.argv;
    what.timeout_s = s_.timeout_s();
    what.extra_env = extra_env_;
    std::string samples_path = dir_ + "/" + samples_file_name(++samples_files_);
    what.extra_env.push_back("DRAVIK_SAMPLES=" + samples_path);
    what.extra_env.insert(what.extra_env.end(), env.begin(), env.end());
    // The perf counters slow a blocking participant down: a DRAVIK_COUNTERS
    // of dravik's own environment must reach no run but a counted one.
    bool counters_given = false;
    for (const std::string &e : env)
        counters_given = counters_given || e.rfind("DRAVIK_COUNTERS=", 0) == 0;
    if (!counters_given) what.extra_env.push_back("DRAVIK_COUNTERS=0");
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
    launched l = launcher_.start(what, samples_path, hooks);
    samples_document document;
    if (l.samples) {
        document = read_samples_document(*l.samples);
        document.source = samples_path;
        if (!document.samples) document.why = samples_path + ": " + document.why;
    } else {
        document.why = l.samples_missing;
    }
    if (l.outcome.how == child_outcome::ending::interrupted) throw stopped{l.outcome.stop_signal};
    static_cast<run_entry &>(r) = record_of(std::move(r), std::move(l.outcome), s_.timeout_s());
    if (!pilot && r.status == run_status::ok && document.samples &&
        document.samples->series_fault.empty())
        add_samples(r, *document.samples);
    if (samples) *samples = std::move(document);
    return r;
}

run_entry suite_run::blank_record(const configuration &c) const {
    run_entry r;
    r.key = c.planned.key;
    r.program = c.planned.variant->program;
    r.module_options = c.planned.variant->module_options;
    r.processes = c.planned.processes;
    r.threads = c.planned.threads;
    return r;
}

}  // namespace dravik
