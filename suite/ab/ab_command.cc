// SPDX-License-Identifier: Apache-2.0
// `dravik ab`: the options of both commands it composes, the folder of its
// two files, then the paired run and the comparison of what it wrote.
#include "ab_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "atomic_write.h"
#include "compare_command.h"
#include "compare_match.h"
#include "failure.h"
#include "looks.h"
#include "option_values.h"
#include "output_streams.h"
#include "plan.h"
#include "results_read.h"
#include "results_write.h"
#include "run_command.h"
#include "runner.h"

namespace dravik {

namespace {

struct ab_arguments : plan_arguments {
    std::string base_bin;
    std::string new_bin;
    std::string out_dir;
    compare_settings gate;
    int max_repeat = 30;
    double budget_s = 0;
};

// The records of one side as that side's file will hold them.
results_file side_model(const std::vector<side_run> &records, int side, const ab_record &pairing,
                        const ab_rounds_record &rounds) {
    results_file f;
    f.schema_version = results_version_written;
    f.model.options.emplace();
    f.model.options->ab = pairing;
    f.model.options->ab_rounds = rounds;
    for (const side_run &r : records)
        if (r.side == side) f.model.runs.push_back(r);
    return f;
}

// The judge between looks: the rows as `dravik compare` will judge the two
// files, at alpha over the looks, and the keys of those still unsure that
// more rounds could decide.
std::set<std::string> undecided_rows(const std::vector<side_run> &records,
                                     const ab_rounds_record &rounds, const compare_settings &gate) {
    ab_record base, next;
    base.side = "base";
    next.side = "new";
    comparison c = compare_files(side_model(records, 0, base, rounds),
                                 {side_model(records, 1, next, rounds)}, options_of(gate));
    std::set<std::string> keys;
    for (const compare_row &r : c.sections.at(0).rows)
        if (r.more_rounds_could_decide) keys.insert(r.key);
    return keys;
}

namespace fs = std::filesystem;

std::string absolute_folder(const std::string &option, const std::string &path) {
    std::error_code e;
    if (!fs::is_directory(path, e)) throw usage_error(option + " " + path + ": not a directory");
    fs::path absolute = fs::absolute(path, e);
    return e ? path : absolute.lexically_normal().string();
}

// The default folder of the two files, results/ab-<time>, made by this
// session alone: when another session made it in the same second, the
// folder gets "-<pid>" as a run's file does.
std::string default_out_folder() {
    try {
        make_results_dir(default_results_dir);
    } catch (const results_write_error &e) {
        throw failure(failure_kind::machine, e.what());
    }
    std::string dir = std::string(default_results_dir) + "/ab-" + file_stamp(std::time(nullptr));
    if (mkdir(dir.c_str(), 0777) == 0) return dir;
    if (errno == EEXIST) {
        dir += "-" + std::to_string(getpid());
        if (mkdir(dir.c_str(), 0777) == 0) return dir;
    }
    throw failure(failure_kind::machine, "cannot make " + dir + ": " + std::strerror(errno));
}

// The folder --out-dir names: its last component made when missing (not
// the folders above it), refused when it holds anything already, so that
// no earlier pair is mixed with this one.
std::string given_out_folder(const std::string &dir) {
    if (dir.empty()) throw usage_error("--out-dir: the folder name is empty");
    if (mkdir(dir.c_str(), 0777) == 0) return dir;
    if (errno != EEXIST)
        throw usage_error("--out-dir " + dir + ": cannot be made: " + std::strerror(errno));
    std::error_code e;
    if (!fs::is_directory(dir, e)) throw usage_error("--out-dir " + dir + ": not a directory");
    if (!fs::is_empty(dir, e) || e)
        throw usage_error("--out-dir " + dir + ": not empty; name a new or an empty folder");
    return dir;
}

}  // namespace

ab_rounds_record ab_rounds_of(int first, int max_repeat, std::optional<double> budget_s) {
    ab_rounds_record rounds;
    rounds.looks = looks_of(round_plan{first, rounds_block, max_repeat});
    rounds.max_repeat = rounds.looks.back();
    rounds.budget_s = budget_s;
    return rounds;
}

more_rounds_plan ab_more_rounds(const ab_rounds_record &rounds, const compare_settings &gate) {
    more_rounds_plan more;
    more.looks = rounds.looks;
    more.budget_s = rounds.budget_s;
    more.undecided = [rounds, gate](const std::vector<side_run> &records) {
        return undecided_rows(records, rounds, gate);
    };
    return more;
}

namespace {

int ab_action(ab_arguments &a, const CLI::App &app) {
    run_settings s;
    std::vector<side_file> files;
    std::vector<planned_run> plan;
    try {
        s = plan_settings(a, app, plan);
        s.command = "dravik ab";
        std::string base = absolute_folder("BASE_BIN", a.base_bin);
        std::string next = absolute_folder("NEW_BIN", a.new_bin);
        std::string dir =
            app.count("--out-dir") ? given_out_folder(a.out_dir) : default_out_folder();
        ab_record pairing{"", base, next, dir + "/base.json", dir + "/new.json"};
        // The looks, fixed before the first round, so that compare judges
        // the two files at the alpha ab judged them at.
        s.more_rounds = ab_more_rounds(
            ab_rounds_of(s.rounds(), a.max_repeat,
                         app.count("--budget") ? std::optional<double>(a.budget_s) : std::nullopt),
            a.gate);
        s.options.bin = base;
        for (const char *side : {"base", "new"}) {
            bool is_base = std::string(side) == "base";
            s.sides.push_back({side, is_base ? base : next});
            side_file f;
            f.name = side;
            f.path = is_base ? pairing.base_file : pairing.new_file;
            f.target = std::make_shared<output_target>(f.path);
            f.pairing = pairing;
            f.pairing.side = side;
            files.push_back(std::move(f));
        }
    } catch (const std::system_error &e) {
        throw failure(failure_kind::machine, e.what());
    } catch (const failure &) {
        throw;
    } catch (const std::exception &e) {
        throw failure(failure_kind::usage, e.what());
    }
    a.gate.base = files[0].path;
    a.gate.next = {files[1].path};
    sides_publisher publisher(std::move(files), s.quiet);
    int status = run_suite(s, plan, publisher);
    // Stopped: nothing to compare.
    if (status >= 128) return status;
    return compare_paths(a.gate);
}

}  // namespace

command add_ab_command(CLI::App &parent) {
    auto args = std::make_shared<ab_arguments>();
    args->repeat = 10;
    command c;
    CLI::App *app = parent.add_subcommand(
        "ab",
        "Measure two builds in one session: one plan, piloted once on BASE_BIN, then rounds "
        "that run every configuration on both builds back to back, the build that goes first "
        "alternating; save both results files and print their comparison, whose exit status "
        "this is.");
    c.app = app;
    app->add_option("BASE_BIN", args->base_bin, "folder of the base build's programs")->required();
    app->add_option("NEW_BIN", args->new_bin, "folder of the new build's programs")->required();
    for (const char *name : {"--profile", "--participants", "--only", "--duration", "--min-samples",
                             "--timeout", "--pin", "--pin-each", "--pin-one"})
        add_plan_option(*app, *args, name);
    app->add_option("--repeat", args->repeat,
                    "rounds of real runs, each running every configuration on both builds (the "
                    "first rounds: rows still unsure that more rounds could decide then get "
                    "blocks of 5 more)")
        ->transform(decimal_range(1, 1000))
        ->capture_default_str();
    app->add_option("--max-repeat", args->max_repeat,
                    "the most rounds a row gets; alpha is divided over the looks (the rounds "
                    "after which rows are judged: --repeat, then every 5 up to this), recorded "
                    "in both files")
        ->transform(decimal_range(1, 1000))
        ->capture_default_str();
    app->add_option("--budget", args->budget_s,
                    "wall time in seconds the rounds after the first may take (default: as long "
                    "as the first rounds took); a block that would pass it is not started")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 1e9));
    app->add_option("--out-dir", args->out_dir,
                    "folder for base.json and new.json (default results/ab-<time>); one that "
                    "exists must be empty")
        ->type_name("DIR");
    for (const char *name : {"--threshold", "--alpha", "--format", "--statistic"})
        add_gate_option(*app, args->gate, name);
    add_plan_option(*app, *args, "--quiet");
    app->add_flag("--bisect", args->gate.bisect,
                  "exit as `git bisect run` reads it: 1 when a row is slower, else 125 (skip) "
                  "when a row is unsure or the comparison cannot be made (unusable input, a "
                  "missing program, a failed run), else 0");
    c.action = [args, app] {
        try {
            int status = ab_action(*args, *app);
            // A verdict that did not reach its reader judged nothing: under
            // --bisect that too is a skip, not main's 2 (which git counts bad).
            if (args->gate.bisect) {
                if (int error = standard_output_error())
                    throw failure(
                        failure_kind::output_lost,
                        std::string("write error on standard output: ") + std::strerror(error));
                if (output_failed())
                    throw failure(failure_kind::output_lost, "write error on standard error");
            }
            return status;
        } catch (const failure &f) {
            // A commit that cannot be measured is skipped, not counted bad;
            // a stop still ends the bisection.
            if (!args->gate.bisect || f.kind() == failure_kind::stopped) throw;
            throw f.with_status(bisect_skip);
        }
    };
    return c;
}

}  // namespace dravik
