// SPDX-License-Identifier: Apache-2.0
#include "publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "csv_export.h"
#include "failure.h"
#include "history_add.h"
#include "output_streams.h"
#include "results_json.h"
#include "results_write.h"
#include "runner.h"
#include "scratch_dir.h"
#include "signals.h"
#include "summary.h"
#include "text_escape.h"

namespace dravik {

namespace {

std::vector<run_entry> entries_of(const std::vector<side_run> &records, std::optional<int> side) {
    std::vector<run_entry> runs;
    for (const side_run &r : records)
        if (!side || r.side == *side) runs.push_back(r);
    return runs;
}

bool all_ok(const std::vector<run_entry> &runs) {
    for (const run_entry &r : runs)
        if (r.status != run_status::ok) return false;
    return true;
}

failure stopped_saved(int stop, const session_end &end, const std::string &where) {
    return failure::stopped_by(stop, "stopped by " + signal_name(stop) + "; " +
                                         std::to_string(end.records.size()) +
                                         " finished run(s) saved in " + where);
}

void check_target(const std::string &option, output_target *target) {
    if (target == nullptr) return;
    try {
        target->check();
    } catch (const write_error &e) {
        throw failure(failure_kind::usage, option + " " + e.what());
    }
}

// The default results folder, made already, checked as --out would be:
// a file can be made there, and latest.json can be replaced.
void check_default_place() {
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

}  // namespace

void run_publisher::check() {
    check_target("--out", o_.out_target.get());
    check_target("--csv", o_.csv_target.get());
    if (o_.out) return;
    try {
        make_results_dir(default_results_dir);
    } catch (const std::exception &e) {
        throw failure(failure_kind::machine, e.what());
    }
    check_default_place();
}

int run_publisher::publish(const session_end &end, launcher &l) {
    const char *who = end.command.c_str();
    // The summary and the CSV are of the model the file is written from.
    std::vector<run_entry> runs = entries_of(end.records, std::nullopt);
    results_model model = results_model_of(end.header, runs, end.stop != 0);
    std::string text = results_text(document_json(model));
    // Before the files: a disk that filled during the run must not take
    // the figures with it.
    if (end.stop == 0) print_summary(render_summary(build_summary(model)));
    std::string written;
    bool saved = save(end, text, written);
    bool csv_written = save_csv(end, model);
    // A stop signal may also have come while an output waited for its
    // reader.
    int stop = end.stop != 0 ? end.stop : l.stop_signal();
    if (stop != 0) {
        if (!written.empty()) throw stopped_saved(stop, end, written);
        return 128 + stop;
    }
    if (!o_.quiet && !written.empty() && !rescued_) {
        std::cerr << who << ": results in " << written;
        if (o_.csv && csv_written) std::cerr << ", CSV in " << *o_.csv;
        std::cerr << "\n";
    } else if (!o_.quiet && o_.csv && csv_written) {
        std::cerr << who << ": CSV in " << *o_.csv << "\n";
    }
    bool added = !o_.history || (saved && !rescued_ && add_to_history(end, written));
    // A counted run that failed fails the run too: its counts were asked for.
    bool ok = saved && csv_written && added && !output_failed() && end.complete && all_ok(runs);
    // Last, as the programs do: the summary may not have reached its reader.
    if (standard_output_status() != 0) return exit_some_failed;
    return ok ? exit_all_ok : exit_some_failed;
}

// The file just written added to the history in process, as `dravik
// history add` would add it (the writer lives below the commands).
bool run_publisher::add_to_history(const session_end &end, const std::string &written) const {
    const char *who = end.command.c_str();
    try {
        history_writer db(*o_.history);
        add_outcome o = db.add(written);
        if (!o_.quiet) {
            if (o.added)
                std::cerr << "added " << terminal_safe(written) << " (" << o.measurements
                          << " measurements)\n";
            else
                std::cerr << "skipped " << terminal_safe(written)
                          << ": already in the history (sha256 " << o.sha256.substr(0, 12) << ")\n";
        }
        return true;
    } catch (const std::exception &e) {
        std::cerr << who << ": " << terminal_safe(e.what()) << "\n";
    }
    std::cerr << who << ": " << written << " was not added to the history " << *o_.history << "\n";
    return false;
}

// The summary goes where standard output is, unless an output took it.
void run_publisher::print_summary(const std::string &text) const {
    bool taken = (o_.out_target && o_.out_target->on_standard_output()) ||
                 (o_.csv_target && o_.csv_target->on_standard_output());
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
bool run_publisher::save(const session_end &end, const std::string &text, std::string &written) {
    const char *who = end.command.c_str();
    std::string failure;
    try {
        if (o_.out_target) {
            o_.out_target->write(text);
            written = *o_.out;
        } else {
            std::optional<std::string> host =
                end.header.context ? end.header.context->host : std::nullopt;
            written = publish_default(default_results_dir,
                                      default_results_name(host.value_or("host"), end.started),
                                      getpid(), text);
        }
        return true;
    } catch (const latest_link_error &e) {
        // The file is in place; only the link to the newest is stale.
        std::cerr << who << ": " << e.what() << "\n";
        written = e.published;
        return false;
    } catch (const std::exception &e) {
        std::cerr << who << ": " << e.what() << "\n";
        failure = e.what();
    }
    try {
        written = write_rescue_file(temporary_root(), text);
        rescued_ = true;
        std::cerr << who << ": results saved to " << written << " instead\n";
    } catch (const std::exception &e) {
        std::cerr << who << ": the results are not saved: " << failure
                  << "; nor in a rescue file: " << e.what() << "\n";
    }
    return false;
}

// The CSV beside the results file, from the same model; false when it
// cannot be written.
bool run_publisher::save_csv(const session_end &end, const results_model &model) const {
    if (!o_.csv) return true;
    try {
        write_results_csv(*o_.csv_target, model);
    } catch (const std::exception &e) {
        std::cerr << end.command << ": " << e.what() << "\n";
        return false;
    }
    return true;
}

void sides_publisher::check() {
    for (const side_file &f : files_) check_target(f.name, f.target.get());
}

int sides_publisher::publish(const session_end &end, launcher &l) {
    bool ok = end.complete;
    std::vector<std::string> saved;
    for (size_t side = 0; side < files_.size(); ++side) {
        const side_file &f = files_[side];
        std::vector<run_entry> mine = entries_of(end.records, int(side));
        ok = ok && all_ok(mine);
        results_model h = end.header;
        if (!h.options) h.options.emplace();
        h.options->bin = f.pairing.side == "new" ? f.pairing.new_bin : f.pairing.base_bin;
        h.options->ab = f.pairing;
        try {
            f.target->write(results_text(results_document(h, mine, end.stop != 0)));
            saved.push_back(f.path);
        } catch (const std::exception &e) {
            std::cerr << end.command << ": " << e.what() << "\n";
            ok = false;
        }
    }
    int stop = end.stop != 0 ? end.stop : l.stop_signal();
    std::string where;
    for (const std::string &path : saved) where += (where.empty() ? "" : " and ") + path;
    if (stop != 0) {
        if (!saved.empty()) throw stopped_saved(stop, end, where);
        return 128 + stop;
    }
    if (!quiet_ && !saved.empty()) std::cerr << end.command << ": results in " << where << "\n";
    if (saved.size() != files_.size() || output_failed()) return exit_some_failed;
    return ok ? exit_all_ok : exit_some_failed;
}

}  // namespace dravik
