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
#include <string>
#include <system_error>
#include <vector>

#include "atomic_write.h"
#include "compare_command.h"
#include "failure.h"
#include "option_values.h"
#include "plan.h"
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
};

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
    args->repeat = 5;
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
                    "rounds of real runs, each running every configuration on both builds")
        ->transform(decimal_range(1, 1000))
        ->capture_default_str();
    app->add_option("--out-dir", args->out_dir,
                    "folder for base.json and new.json (default results/ab-<time>); one that "
                    "exists must be empty")
        ->type_name("DIR");
    for (const char *name : {"--threshold", "--alpha", "--format", "--statistic"})
        add_gate_option(*app, args->gate, name);
    add_plan_option(*app, *args, "--quiet");
    c.action = [args, app] { return ab_action(*args, *app); };
    return c;
}

}  // namespace dravik
