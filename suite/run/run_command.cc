// SPDX-License-Identifier: Apache-2.0
// `dravik run`: its options, their checks, and the plan they select.
#include "run_command.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "atomic_write.h"
#include "batch.h"
#include "context.h"
#include "cpu_list.h"
#include "dravik_install_dirs.h"
#include "failure.h"
#include "history_db.h"
#include "localhost_check.h"
#include "option_values.h"
#include "output_clash.h"
#include "plan.h"
#include "results_read.h"
#include "run_facts.h"
#include "runner.h"

namespace dravik {

namespace {

// Turns the command line of the run subcommand into settings, a plan and output targets, and hands
// them to run_suite. add_run_command binds the options to one shared run_arguments, and the action
// it stores calls run_action once parsing is done. run_action first has plan_settings settle the
// CPUs, participant counts and plan, since the batches taken from a file are matched against that
// plan. It then checks the batches, programs folder, outputs, label and history before anything is
// measured, and sorts what goes wrong into usage and machine failures.
struct run_arguments : plan_arguments {
    bool list = false;
    std::vector<std::string> batch;
    std::string bin;
    std::string out;
    bool counters = false;
    std::string csv;
    std::string batch_from;
    std::string label;
    std::string history;
};

// text is the number alone and given the whole option value, so that the message quotes what was
// typed: for PROGRAM=0, text is 0 and given is PROGRAM=0. The upper bound is the largest 32-bit
// signed integer.
long long batch_number(const std::string &text, const std::string &given) {
    std::optional<long long> n = decimal_integer(text);
    if (!n || *n < 1 || *n > 2147483647LL)
        throw usage_error("--batch " + given + ": the batch must be a whole number from 1 to " +
                          "2147483647");
    return *n;
}

// Every --participants value, each a list its check (count_list) passed.
std::vector<int> participants_of(const std::vector<std::string> &values) {
    std::vector<int> counts;
    for (const std::string &value : values) {
        // Values are joined in the order given, so 1,3 followed by a second option with 8 yields
        // 1, 3, 8. Repeated counts are not removed here; plan_settings passes the result through
        // checked_counts.
        std::vector<int> more = counts_of(value);
        counts.insert(counts.end(), more.begin(), more.end());
    }
    return counts;
}

// --batch N for every program, --batch PROGRAM=N for one; one for a program
// wins over one for all, whatever their order.
std::map<std::string, long long> batches_of(const std::vector<std::string> &values) {
    // Two maps make the order of the options irrelevant: with PROGRAM=5 followed by 100, all first
    // holds 100 for every program, then the loop at the end lays the 5 over it. Within one map a
    // later value replaces an earlier one.
    std::map<std::string, long long> all, named;
    std::vector<std::string> programs = suite_programs();
    for (const std::string &value : values) {
        size_t eq = value.find('=');
        if (eq == std::string::npos) {
            for (const std::string &p : programs) all[p] = batch_number(value, value);
            continue;
        }
        std::string program = value.substr(0, eq);
        // An unknown name is refused here, because an entry for it would otherwise sit in the map
        // without matching any program, and a typing error would go unnoticed.
        if (std::find(programs.begin(), programs.end(), program) == programs.end())
            throw usage_error("--batch " + value + ": no benchmark program is called '" + program +
                              "'");
        named[program] = batch_number(value.substr(eq + 1), value);
    }
    for (const auto &[program, n] : named) all[program] = n;
    return all;
}

// Each key's batch in a results file: its median repetition's (the run
// that stands for the key), where that run had one; a warning for each key
// of the plan piloted after all.
std::map<std::string, long long> batches_in(const std::string &path,
                                            const std::vector<planned_run> &plan,
                                            std::vector<std::string> &warnings) {
    results_file file;
    try {
        // A file that cannot be read as results is a wrong argument of the user's, so the reader's
        // error becomes a usage_error that names the option.
        file = read_results(path);
    } catch (const results_error &e) {
        throw usage_error(std::string("--batch-from: ") + e.what());
    }
    std::vector<batch_in_file> given;
    for (const key_entries &k : group_by_key(file.model)) {
        // run is null when no single run stands for the key. The key is still handed on, marked as
        // having no such run, so that batches_from_file can tell it from a key the file does not
        // hold.
        const run_entry *run = single_run_of(k.runs);
        given.push_back({k.key, run != nullptr, run ? run->batch : std::nullopt,
                         run ? run->batch_not_whole : std::nullopt});
    }
    std::vector<std::string> keys;
    for (const planned_run &p : plan) keys.push_back(p.key);
    batches_taken taken = batches_from_file(given, keys);
    for (const std::string &w : taken.warnings)
        warnings.push_back("--batch-from " + path + ": " + w);
    return taken.batches;
}

// A file to be written: its folder must exist.
void check_folder_of(const std::string &option, const std::string &path) {
    std::string folder = path.find('/') == std::string::npos
                             ? "."
                             : path.substr(0, std::max<size_t>(path.rfind('/'), 1));
    if (!is_folder(folder)) throw usage_error(option + " " + path + ": no folder " + folder);
}

// What --out or --csv names; a file (or nothing yet) needs its folder.
std::shared_ptr<output_target> output_of(const std::string &option, const std::string &path) {
    std::shared_ptr<output_target> target;
    try {
        target = std::make_shared<output_target>(path);
    } catch (const unusable_target &e) {
        throw usage_error(option + " " + e.what());
    }
    // Only a target of kind file is held to this; the other kinds are not created in a folder, so
    // the path given for them need not have one.
    if (target->what() == output_target::kind::file) check_folder_of(option, path);
    return target;
}

// Whether two paths name one folder (through links and "..").
bool same_folder(const std::string &a, const std::string &b) {
    // realpath resolves links and dots into memory it allocates, which is freed below. It gives
    // null for a path that does not exist, and then the answer is false, even when both texts are
    // equal; free accepts the null.
    char *ra = realpath(a.c_str(), nullptr);
    char *rb = realpath(b.c_str(), nullptr);
    bool same = ra && rb && std::string(ra) == rb;
    std::free(ra);
    std::free(rb);
    return same;
}

}  // namespace

// Fills s and plan from the parsed options. app is needed besides a because count tells an option
// that was given from one left at its default. CLI11 throws when asked to count an option it does
// not know, so a command calling this must have added --pin, --pin-one, --participants and --only.
run_settings plan_settings(const plan_arguments &a, const CLI::App &app,
                           std::vector<planned_run> &plan) {
    run_settings s;
    std::vector<int> allowed;
    bool pin_one = app.count("--pin-one") > 0;
    if (pin_one && (app.count("--pin") || a.pin_each))
        throw usage_error(
            "--pin-one puts every participant on one CPU: it goes with neither "
            "--pin nor --pin-each");
    try {
        // The list is read only when some form of pinning needs it; otherwise allowed stays empty
        // and nothing below looks at it.
        if (app.count("--pin") || a.pin_each || pin_one) allowed = allowed_cpus();
    } catch (const std::system_error &e) {
        // Keeps the error code and adds what was being attempted; run_action reports a
        // system_error as a failure of the machine, not of usage.
        throw std::system_error(e.code(), "cannot read the CPUs this process may use");
    }
    s.options.profile = a.profile;
    int cpus = allowed_cpu_count();
    if (app.count("--pin")) {
        try {
            s.pin_cpus = read_cpu_list(a.pin, allowed);
        } catch (const cpu_list_error &e) {
            throw usage_error(std::string("--pin: ") + e.what());
        }
        s.options.pin = a.pin;
        // The plan's counts follow the CPUs the runs are pinned to.
        cpus = int(std::set<int>(s.pin_cpus.begin(), s.pin_cpus.end()).size());
    }
    if (pin_one) {
        std::vector<int> one;
        try {
            one = read_cpu_list(a.pin_one, allowed);
        } catch (const cpu_list_error &e) {
            throw usage_error(std::string("--pin-one: ") + e.what());
        }
        // Counts distinct CPUs, so one CPU named twice still passes, and front() is then that CPU.
        // It also guards front() against an empty list.
        if (std::set<int>(one.begin(), one.end()).size() != 1)
            throw usage_error("--pin-one " + a.pin_one +
                              ": names more than one CPU; give one (--pin takes a list)");
        // The counts stay the profile's: the point is N participants
        // handing off on one CPU.
        s.options.pin_one = one.front();
    }
    s.options.pin_each = a.pin_each;
    // Reads s.pin_cpus, so the --pin block has to come first. Without --pin that list is empty and
    // the participants are spread over all allowed CPUs.
    if (a.pin_each) s.pin_each_cpus = s.pin_cpus.empty() ? allowed : s.pin_cpus;
    s.options.repeat = a.repeat;
    // Explicit counts win over the profile, and cpus then plays no part. Otherwise --pin 0-5 makes
    // cpus 6, for which the full profile gives 1, 2, 4 and 6.
    s.options.participants = app.count("--participants")
                                 ? checked_counts(participants_of(a.participants))
                                 : profile_counts(a.profile, cpus);
    plan = make_plan(s.options.participants);
    if (app.count("--only")) {
        s.options.only = a.only;
        plan = filter_plan(plan, a.only);
        // An expression that matches nothing is an error rather than a run with no records, which
        // could pass for a success.
        if (plan.empty()) throw usage_error("--only '" + a.only + "' matches no planned run");
    }
    // Asked after the filter, so the warning concerns only configurations that will really be run.
    if (std::optional<std::string> w = localhost_warning(plan)) s.warnings.push_back(*w);
    s.options.duration_ms = a.duration_ms;
    // Always holds a value from here on: the user's minimum, 0 included, or else the suite's own.
    s.options.min_samples = a.min_samples ? a.min_samples : std::optional<int>(suite_min_samples);
    s.options.timeout_s = a.timeout_s;
    s.quiet = a.quiet;
    s.command_line = command_line();
    return s;
}

namespace {

int run_action(const run_arguments &a, const CLI::App &app) {
    run_settings s;
    run_outputs o;
    std::vector<planned_run> plan;
    try {
        s = plan_settings(a, app, plan);
        s.command = "dravik run";
        s.counters = a.counters;
        s.options.batch = batches_of(a.batch);
        if (app.count("--batch-from")) {
            s.options.batch_from = a.batch_from;
            // Needs the plan that plan_settings has just filtered, so that the warnings concern
            // only keys this run would measure.
            s.batches_from = batches_in(a.batch_from, plan, s.warnings);
        }
        std::string bin = a.bin.empty() ? programs_folder() : a.bin;
        s.options.bin = bin;
        // --list runs nothing, so it needs no programs.
        if (bin.empty() && !a.list)
            throw usage_error("no benchmark programs in " + installed_programs_folder() +
                              " nor beside dravik in " + own_folder() +
                              ": name their folder with --bin");
        if (!bin.empty() && !is_folder(bin))
            throw usage_error("--bin " + bin + ": not a directory");
        // Folders are compared after resolving links, so naming the default folder through --bin
        // does not count as elsewhere. When no default folder was found, the comparison is false
        // and a given --bin does count.
        s.bin_elsewhere = !a.bin.empty() && !same_folder(a.bin, programs_folder());
        if (!a.out.empty()) {
            o.out_target = output_of("--out", a.out);
            o.out = a.out;
        }
        if (!a.csv.empty()) {
            o.csv_target = output_of("--csv", a.csv);
            o.csv = a.csv;
        }
        // The test for 0 or more comes first because two targets without a descriptor could
        // otherwise compare equal and be refused as a clash.
        if (o.out_target && o.csv_target && o.out_target->descriptor() >= 0 &&
            o.out_target->descriptor() == o.csv_target->descriptor())
            throw usage_error("--out " + a.out + " and --csv " + a.csv + " both name descriptor " +
                              std::to_string(o.out_target->descriptor()));
        if (app.count("--label")) {
            // Every reader shows it whole: a label is a name, not a document.
            size_t characters = 0;  // UTF-8: every byte but the continuing ones
            // The top two bits of a continuing byte are 10. For é, stored as C3 A9, C3 masks to C0
            // and counts, A9 masks to 80 and does not, so two bytes make one character. The
            // unsigned char keeps the bytes from being negative.
            for (unsigned char c : a.label) characters += (c & 0xC0) != 0x80 ? 1 : 0;
            if (characters > max_label_characters)
                throw usage_error("--label: " + std::to_string(characters) +
                                  " characters; a label has at most " +
                                  std::to_string(max_label_characters));
            s.options.label = a.label;
        }
        // An option not given takes part with an empty path. A bare --history has an empty value
        // too, so count is what tells the two apart and brings in the default path.
        refuse_outputs_sharing_a_file({{"--out", a.out},
                                       {"--csv", a.csv},
                                       {"--history", !app.count("--history") ? ""
                                                     : a.history.empty()     ? default_history_path
                                                                             : a.history}});
        for (const named_output &place :
             {named_output{"--out", a.out}, named_output{"--csv", a.csv}})
            refuse_sqlite_target(place);
        if (app.count("--history")) {
            // Without --out there is no target here, and the check passes: the run then goes to
            // the default results file, which the history can take.
            if (o.out_target && o.out_target->what() != output_target::kind::file)
                throw usage_error("--history adds the results file, and --out " + a.out +
                                  " is not one");
            o.history = a.history.empty() ? std::string(default_history_path) : a.history;
            // Before the first pilot, so that a history that cannot take the
            // file fails now, not after minutes of measuring.  The default's
            // folder, results/, is made with the results.
            const std::filesystem::path folder = std::filesystem::path(*o.history).parent_path();
            // With an error_code, exists returns false instead of throwing. A path the user gave
            // is checked in any case; only the default path with its folder not there yet skips
            // the check.
            std::error_code missing;
            if (!(a.history.empty() && !std::filesystem::exists(folder, missing)))
                check_history_target(*o.history);
        }
    } catch (const std::system_error &e) {
        // This handler has to stand before the one for std::exception, from which system_error
        // derives; behind it, a machine's fault would be reported as wrong usage.
        throw failure(failure_kind::machine, e.what());
    } catch (const failure &) {
        // A failure already carries its kind, so it passes through unchanged.
        throw;
    } catch (const std::exception &e) {
        throw failure(failure_kind::usage, e.what());
    }
    // Comes after all the checks, so a wrong option is reported with --list as well; the absence
    // of a programs folder is the one thing it is excused from.
    if (a.list) {
        // Through stdio whole, which keeps the reason a write failed.
        std::string keys;
        for (const planned_run &p : plan) keys += p.key + "\n";
        print_to_standard_output(keys);
        return 0;
    }
    // Copied before o is moved into the publisher on the next line; o must not be used after that.
    o.quiet = s.quiet;
    run_publisher files(std::move(o));
    return run_suite(s, plan, files);
}

}  // namespace

// Adds one option by name, so that each command picks which plan options it has and in what order
// its help shows them. CLI11 keeps references to the fields of a, so a must outlive the parsing. A
// name not in the chain is a programming error and throws logic_error.
void add_plan_option(CLI::App &app, plan_arguments &a, std::string_view name) {
    if (name == "--profile")
        app.add_option("--profile", a.profile,
                       "full: N = the powers of two up to the CPUs this process may use, and that "
                       "number itself, at most 64; quick: N = 1 and 2")
            ->check(CLI::IsMember({"quick", "full"}))
            ->capture_default_str();
    else if (name == "--participants")
        app.add_option("--participants", a.participants,
                       "participant counts to run instead of the profile's, e.g. 1,3,8")
            ->check(count_list(1, max_participants))
            ->type_name("INT");
    else if (name == "--only")
        app.add_option("--only", a.only,
                       "run only the configurations whose key this ECMAScript expression finds a "
                       "match in, e.g. 'relay_tlock|nbio_toggle -P 1'");
    else if (name == "--duration")
        app.add_option("--duration", a.duration_ms,
                       "run duration in milliseconds, passed as -D (default: the programs' own)")
            ->transform(decimal_range(0, INT_MAX));
    else if (name == "--min-samples")
        app.add_option("--min-samples", a.min_samples,
                       "minimum number of samples, passed as -C (default " +
                           std::to_string(suite_min_samples) + ")")
            ->transform(decimal_range(0, INT_MAX));
    else if (name == "--timeout")
        app.add_option("--timeout", a.timeout_s,
                       "seconds a run may take before its process group is ended")
            // A week at most: CLI11's own positive check names the largest double.
            ->check(finite_range(0.001, 604800.0))
            ->capture_default_str();
    else if (name == "--pin")
        app.add_option("--pin", a.pin,
                       "run every program on these CPUs only (taskset -c syntax, e.g. 0-3,5); the "
                       "profile's participant counts then follow the number of CPUs in the list");
    else if (name == "--pin-each")
        app.add_flag("--pin-each", a.pin_each,
                     "pin every participant to a CPU of its own (DRAVIK_CPUS), round-robin over "
                     "the --pin list, else over the CPUs dravik may use");
    else if (name == "--pin-one")
        app.add_option("--pin-one", a.pin_one,
                       "run every participant of every configuration on this one CPU "
                       "(DRAVIK_CPUS, and the programs' affinity), the profile's participant "
                       "counts unchanged: a hand-off between participants then stays on one "
                       "CPU, with no cross-CPU wake-up")
            ->type_name("CPU");
    else if (name == "--quiet")
        app.add_flag("--quiet", a.quiet,
                     "no progress on standard error (neither the status line on a terminal nor "
                     "the line per run)");
    else
        throw std::logic_error("no plan option " + std::string(name));
}

command add_run_command(CLI::App &parent) {
    // Shared because the options write into these fields and the action reads them, both after
    // this function has returned; the action's copy of the pointer keeps them alive.
    auto args = std::make_shared<run_arguments>();
    command c;
    CLI::App *app = parent.add_subcommand(
        "run",
        "Run every benchmark program across participant counts, as threads and as processes, "
        "with a batch size fitted to each configuration; save a results file and print a "
        "summary.");
    c.app = app;
    for (const char *name : {"--profile", "--participants", "--only"})
        add_plan_option(*app, *args, name);
    app->add_flag("--list", args->list, "print the keys of the plan and run nothing");
    for (const char *name : {"--duration", "--min-samples"}) add_plan_option(*app, *args, name);
    // Each --batch takes exactly one value, since a vector option would otherwise swallow the
    // words after it, and TakeAll keeps the values of all repetitions for batches_of.
    app->add_option("--batch", args->batch,
                    "N: every program's batch; PROGRAM=N: one program's (repeatable); "
                    "no pilot runs for these")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app->add_option("--batch-from", args->batch_from,
                    "take each key's batch from this results file (its median repetition's), "
                    "so that this session does the same work; keys absent there are piloted")
        ->type_name("FILE");
    add_plan_option(*app, *args, "--timeout");
    // Looked up here only so that the help can show the folder found; run_action asks again when
    // --bin is not given.
    std::string found = programs_folder();
    app->add_option(
        "--bin", args->bin,
        "folder of the benchmark programs (default: " + std::string(DRAVIK_PROGRAMS_FROM_BINDIR) +
            " from dravik's own folder when installed, else the folder of dravik "
            "itself; here: " +
            (found.empty() ? std::string("none found, so --bin is needed") : found) + ")");
    app->add_option("--out", args->out,
                    "results file (default results/dravik-<host>-<time>.json, with "
                    "results/latest.json pointing at it); - for standard output, the summary "
                    "then going to standard error");
    app->add_option("--repeat", args->repeat,
                    "run the whole plan this many times, in rounds (round 1 runs every "
                    "configuration once, then round 2...); the pilots run once, before round 1")
        ->transform(decimal_range(1, 1000))
        ->capture_default_str();
    for (const char *name : {"--pin", "--pin-each", "--pin-one"})
        add_plan_option(*app, *args, name);
    app->add_flag("--counters", args->counters,
                  "after the rounds, one counted run per configuration with the perf counters "
                  "on (DRAVIK_COUNTERS=1): its counts are kept, its figure is used for nothing "
                  "but the counters' cost");
    app->add_option("--csv", args->csv,
                    "also write the runs as CSV, one row per run, to FILE (- for standard "
                    "output)");
    app->add_option("--label", args->label,
                    "what this run measures, e.g. the kernel or C library under test; kept in "
                    "the results file and the history");
    // The path may be left out: --history alone leaves args->history empty while count is above 0,
    // which run_action reads as the default database.
    app->add_option("--history", args->history,
                    "at the end, add the results file to this history database (dravik history "
                    "add; default results/history.sqlite)")
        ->expected(0, 1)
        ->type_name("[PATH]");
    add_plan_option(*app, *args, "--quiet");
    // app is a plain pointer owned by parent, so the action may only be called while parent
    // exists.
    c.action = [args, app] { return run_action(*args, *app); };
    return c;
}

}  // namespace dravik
