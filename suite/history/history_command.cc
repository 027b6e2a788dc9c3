// SPDX-License-Identifier: Apache-2.0
// `dravik history` and its subcommands: add, list, show, detect, report.
#include "history_command.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "atomic_write.h"
#include "failure.h"
#include "history_add.h"
#include "history_check.h"
#include "history_db.h"
#include "history_detect.h"
#include "history_page.h"
#include "history_query.h"
#include "history_table.h"
#include "key_pattern.h"
#include "option_values.h"
#include "page_command.h"
#include "results_read.h"
#include "signals.h"
#include "text_escape.h"
#include "utc_time.h"

namespace dravik {

namespace {

// Declares the history subcommands and runs the one given. The options of them all are bound to
// one shared history_arguments, and the action at the end picks the function by the subcommand
// that was parsed. Adding opens a writer and takes the files in turn; the queries open the
// database for reading, load the machines first, because the filter and the printed names need
// them, and then fetch runs or series. Database errors are turned into failure exceptions on the
// way out, while detect also tells of a slower change by its return value.
struct history_arguments {
    std::string db = default_history_path;
    std::vector<std::string> files;
    // by stays text until order_named reads it, so its default must be one of the names there.
    std::string machine, since, format = "table", key, only, by = "time";
    // With 199 permutations the smallest p-value is 1/200 = 0.005, well below the default alpha of
    // 0.05.
    int permutations = 199;
    double alpha = 0.05;
    double threshold = 5;
    // An int to match the option's range, which ends at INT_MAX; widened when the settings are
    // filled in.
    int seed = 1;
    std::string output, max_plots = default_max_plots;
    // How long gnuplot may take to draw every plot of the page.
    double gnuplot_timeout_s = 120;
};

// A usage error whose text may hold the database's own words.
[[noreturn]] void refuse(const std::string &why) {
    fail_usage(terminal_safe(why));
}

// A database that cannot be opened or read is unusable input; a write that
// failed (the disk full, an I/O error) lost the add's output: the database
// says which.
[[noreturn]] void unusable(const history_error &e) {
    throw failure(e.kind(), terminal_safe(e.what()));
}

// What an SQLite library error while reading says, as unusable input.
[[noreturn]] void unreadable(const std::string &db, const std::exception &e) {
    fail_input(terminal_safe(history_failure(db, e)));
}

// The folder of the default database is made on the first add, as run
// makes results/.
void make_default_folder(const std::string &db) {
    // The texts are compared, so another spelling of the default path makes no folder.
    if (db != default_history_path) return;
    // EEXIST is the usual case after the first add. It is also the answer when something other
    // than a folder has that name, which then shows when the database is opened.
    if (mkdir("results", 0777) != 0 && errno != EEXIST)
        throw failure(failure_kind::machine,
                      std::string("results: cannot make the folder: ") + std::strerror(errno));
}

// A database that does not open ends the command before any file is read. After that, errors are
// gathered and thrown once, when the last file has been tried.
int add_action(const history_arguments &a) {
    std::unique_ptr<history_writer> db;
    make_default_folder(a.db);
    try {
        db = std::make_unique<history_writer>(a.db);
    } catch (const history_error &e) {
        unusable(e);
    }
    // The files after one that fails are still added; a refused file
    // outranks a lost write, as usage outranks a failed run.
    std::string why;
    // Starts at the lesser kind and is only ever raised, so the order of the files does not
    // matter: a refused file followed by a lost write still ends as unusable_input.
    failure_kind kind = failure_kind::output_lost;
    for (const std::string &path : a.files) {
        try {
            add_outcome o = db->add(path);
            // Printed file by file, after the commit, so the output tells what was added even when
            // a later file fails.
            if (o.added)
                print_to_standard_output("added " + terminal_safe(path) + " (" +
                                         std::to_string(o.measurements) + " measurements)\n");
            else
                print_to_standard_output("skipped " + terminal_safe(path) +
                                         ": already in the history (sha256 " +
                                         o.sha256.substr(0, 12) + ")\n");
            continue;
        } catch (const results_error &e) {
            why += (why.empty() ? "" : "\n") + terminal_safe(e.what()) + "; nothing of it added";
            kind = failure_kind::unusable_input;
        } catch (const history_error &e) {
            why += (why.empty() ? "" : "\n") + terminal_safe(e.what()) + "; " +
                   terminal_safe(path) + " not added";
            // An output_lost error leaves kind alone, as an earlier file may have raised it
            // already.
            if (e.kind() != failure_kind::output_lost) kind = failure_kind::unusable_input;
        }
    }
    if (!why.empty()) throw failure(kind, why);
    return 0;
}

// --since read; a usage error for a text that is not a date.
std::string since_of(const history_arguments &a) {
    std::optional<std::string> since = iso_instant(a.since);
    if (!since)
        refuse("--since " + a.since +
               ": not an ISO 8601 date (2026-03-01) or date and time "
               "(2026-03-01T10:00:00Z)");
    // In the full form: --since 2026-03-01 becomes 2026-03-01T00:00:00Z, ready to be compared as
    // text.
    return *since;
}

// The filter of --machine and --since.
history_filter filter_of(const history_arguments &a, const CLI::App &app) {
    // count tells whether the option was given, so an empty text for --since is refused and not
    // taken for no filter.
    history_filter f;
    if (app.count("--machine")) f.machine = a.machine;
    if (app.count("--since")) f.since = since_of(a);
    return f;
}

// The name for a machine's id, or "?" for an id that the list does not hold.
std::string machine_name(const std::vector<machine_row> &machines, long long id) {
    for (const machine_row &m : machines)
        if (m.id == id) return m.name;
    return "?";
}

// An absent text becomes JSON null, which keeps it apart from an empty one.
nlohmann::json maybe(const std::optional<std::string> &v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

int list_action(const history_arguments &a, const CLI::App &app) {
    // Read before the database is opened, so a bad date is reported even when there is no
    // database.
    history_filter f = filter_of(a, app);
    try {
        history_db db(a.db, history_access::read);
        std::vector<machine_row> machines = history_machines(db);
        require_machine_match(machines, f);
        history_table t;
        t.columns = {"date", "machine", "label", "commit", "keys", "counted", "sha256", "file"};
        // JSON gets the whole hash; other formats get its first 12 characters, as add prints for a
        // skipped file.
        for (const run_row &r : history_runs(db, f, machines))
            t.rows.push_back({maybe(r.started), machine_name(machines, r.machine), maybe(r.label),
                              maybe(r.commit), r.keys, r.counted,
                              a.format == "json" ? r.sha256 : r.sha256.substr(0, 12), r.path});
        print_to_standard_output(render_table(t, a.format));
    } catch (const history_error &e) {
        // The handler for history_error comes first because it keeps the error's own kind;
        // anything else from the library is reported as unusable input.
        unusable(e);
    } catch (const std::exception &e) {
        unreadable(a.db, e);
    }
    return 0;
}

int show_action(const history_arguments &a, const CLI::App &app) {
    history_filter f = filter_of(a, app);
    std::vector<machine_row> machines;
    std::vector<series> found;
    try {
        history_db db(a.db, history_access::read);
        machines = history_machines(db);
        require_machine_match(machines, f);
        // No pattern is passed: the one key asked for goes in as the last argument.
        found = history_series(db, f, machines, std::nullopt, a.key);
    } catch (const history_error &e) {
        unusable(e);
    } catch (const std::exception &e) {
        unreadable(a.db, e);
    }
    // Thrown outside the try block, where the handler for std::exception cannot take it for a
    // library error and reword it.
    if (found.empty())
        fail_input(terminal_safe("no ok measurements of '" + a.key + "' in " + a.db +
                                 (f.machine || f.since ? " for --machine and --since" : "")));
    {
        history_table t;
        t.columns = {"date", "machine", "label", "median", "low", "high", "repetitions", "batch"};
        // The key has a series for each machine that ran it; they share one table, and the machine
        // column tells them apart.
        for (const series &s : found)
            for (const series_point &p : s.points)
                t.rows.push_back({maybe(p.started), machine_name(machines, s.machine),
                                  maybe(p.label), p.median, p.low, p.high, p.figures.size(),
                                  p.batch ? nlohmann::json(*p.batch) : nlohmann::json(nullptr)});
        print_to_standard_output(render_table(t, a.format));
    }
    return 0;
}

// The names must match the list that --by is checked against in with_detect_options; a new order
// needs an entry in both.
std::optional<series_order> order_named(const std::string &name) {
    const std::pair<const char *, series_order> names[] = {{"time", series_order::time},
                                                           {"label", series_order::label},
                                                           {"release", series_order::release},
                                                           {"libc", series_order::libc},
                                                           {"commit", series_order::commit}};
    for (const auto &[n, o] : names)
        if (name == n) return o;
    return std::nullopt;
}

// The settings of detect and report, from their options (a refused --only
// throws failure, usage, for main to say).
void detect_settings_of(const history_arguments &a, const CLI::App &app, detect_settings &s,
                        std::optional<key_pattern> &only) {
    // Shared by detect and report, so that the same options mean the same test in both.
    s.edivisive.permutations = a.permutations;
    s.edivisive.alpha = a.alpha;
    // The option's range starts at 0, so the cast never turns a negative seed into a huge one.
    s.edivisive.seed = std::uint64_t(a.seed);
    s.threshold_pct = a.threshold;
    // --by has been checked by now, so the fallback is not reached from the command line.
    s.order = order_named(a.by).value_or(series_order::time);
    // e_divisive computes p as (as_large + 1) / (permutations + 1), which is lowest when no
    // permutation reaches the observed statistic. 199 permutations give 0.005 at best, so an alpha
    // of 0.001 needs at least 999; below the floor no change point could ever be found.
    double floor = 1.0 / (a.permutations + 1.0);
    // --alpha lies strictly between 0 and 1 (its check); the floor depends
    // on --permutations.
    if (a.alpha < floor)
        refuse("--alpha " + std::to_string(a.alpha) + " cannot be reached with " +
               std::to_string(a.permutations) + " permutations (the smallest p-value is 1/" +
               std::to_string(a.permutations + 1) + "); raise --permutations or --alpha");
    // Left empty when not given, which is how the callers tell "all keys" from a pattern that
    // matched none.
    if (app.count("--only")) only = key_pattern(a.only);
}

int detect_action(const history_arguments &a, const CLI::App &app) {
    detect_settings s;
    std::optional<key_pattern> only;
    detect_settings_of(a, app, s, only);
    // --since gates: the series are whole, their changes before it pass.
    history_filter series_filter;
    // Only the machine narrows the series. A cut at --since would take away the earlier points
    // that a change is measured against.
    if (app.count("--machine")) series_filter.machine = a.machine;
    std::optional<std::string> since;
    if (app.count("--since")) since = since_of(a);
    // Raised by the first slower change within the gate and not lowered again by later ones.
    int status = exit_no_slower_change;
    try {
        history_db db(a.db, history_access::read);
        std::vector<machine_row> machines = history_machines(db);
        require_machine_match(machines, series_filter);
        std::vector<series> all = history_series(db, series_filter, machines, only);
        // An empty history without --only is no error: the table format then reports 0 series and
        // 0 change points.
        if (all.empty() && only) refuse("--only '" + a.only + "' matches no key of the history");
        // hardware_concurrency may return 0 when the number is not known; at least one thread is
        // asked for.
        unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
        std::vector<series_changes> found = detect_changes(all, s, cpus);
        history_table t;
        t.columns = {"machine", "key", "date", "label",   "before", "after",
                     "ratio",   "low", "high", "verdict", "p"};
        std::size_t changes = 0;
        for (const series_changes &c : found)
            for (const detected_change &d : c.changes) {
                // Counts each change found, whatever its verdict and date, so the total can be
                // above 0 while the exit status reports nothing slower.
                ++changes;
                const ratio_verdict &j = d.judged;
                auto num = [](std::optional<double> v) {
                    // JSON has no NaN or infinity, so these become null like an absent value.
                    return v && std::isfinite(*v) ? nlohmann::json(*v) : nlohmann::json(nullptr);
                };
                std::string verdict = verdict_name(j.outcome);
                // The reason follows in brackets when there is one, so the verdict column explains
                // itself without another column.
                if (j.reason != verdict_reason::none)
                    verdict += std::string(" (") + verdict_reason_text(j.reason) + ")";
                t.rows.push_back(
                    {machine_name(machines, c.machine), c.key, maybe(d.started), maybe(d.label),
                     d.before_median, d.after_median, num(j.ratio),
                     num(j.interval ? std::optional<double>(j.interval->low) : std::nullopt),
                     num(j.interval ? std::optional<double>(j.interval->high) : std::nullopt),
                     verdict, d.p_value});
                // Compared as text, which follows time when both have the form iso_instant gives.
                // The bound is inclusive: a run started at 2026-03-01T00:00:00Z passes --since
                // 2026-03-01. A change without a start time stays outside once --since is given.
                bool in_gate = !since || (d.started && *d.started >= *since);
                if (j.outcome == verdict::slower && in_gate) status = exit_slower_change;
            }
        // The summary goes out for the table format alone, since a line of prose ahead of JSON
        // would keep it from being parsed.
        if (a.format == "table") {
            std::ostringstream line;
            line << "dravik history detect: " << all.size() << " series, " << changes
                 << " change point(s); E-divisive means, " << a.permutations
                 << " permutations, alpha " << a.alpha << ", seed " << a.seed
                 << shared_alpha_text(s.edivisive, all.size()) << "\n";
            print_to_standard_output(line.str());
        }
        // With no changes the table format ends at its summary line; other formats still print an
        // empty table, so a program reading them gets a document.
        if (a.format != "table" || changes > 0) print_to_standard_output(render_table(t, a.format));
    } catch (const history_error &e) {
        unusable(e);
    } catch (const failure &) {
        // Lets the refusal of --only above through with its own kind; the next handler would
        // report it as an unreadable database.
        throw;
    } catch (const std::exception &e) {
        unreadable(a.db, e);
    }
    return status;
}

// Options and the output target are settled first, then the database is read, and the search and
// the drawing come last, so that a wrong argument is reported before the long work.
int report_action(const history_arguments &a, const CLI::App &app) {
    history_page_input in;
    std::optional<key_pattern> only;
    detect_settings_of(a, app, in.settings, only);
    in.max_plots = page_max_plots(a.max_plots);
    // Here --since does cut the series: earlier points are not loaded, so the change points may
    // differ from those detect finds with the same date.
    history_filter f = filter_of(a, app);
    in.db = a.db;
    in.order_name = a.by;
    if (only) in.only = a.only;
    in.machine = f.machine;
    in.since = f.since;
    std::unique_ptr<output_target> target =
        page_target(a.output, {{a.db, "is the history database"}});
    try {
        // The database is open for this block only. What the page needs is held in the input
        // structure, so the search and the plots run without it.
        history_db db(a.db, history_access::read);
        in.machines = history_machines(db);
        require_machine_match(in.machines, f);
        in.all = history_series(db, f, in.machines, only);
    } catch (const history_error &e) {
        unusable(e);
    } catch (const std::exception &e) {
        unreadable(a.db, e);
    }
    // Refused with or without --only, unlike in detect, because a page without series would show
    // nothing.
    if (in.all.empty()) {
        if (only) refuse("--only '" + a.only + "' matches no key of the history");
        refuse("no series in " + a.db + (f.machine || f.since ? " for --machine and --since" : "") +
               ": no ok measurement of a run that was not counted; no page written");
    }
    // Checked before the search for change points, so that a stop asked for during the reading
    // need not wait for it.
    throw_if_stopped();
    unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    in.changes = detect_changes(in.all, in.settings, cpus);
    // page_gnuplot is told whether plots are wanted at all, which they are not with --max-plots 0.
    trend_plotter plots(page_gnuplot(in.max_plots > 0), a.gnuplot_timeout_s, in.max_plots);
    // The page is built in a callback that refers to locals of this function, so write_page must
    // be done with it before it returns.
    write_page([&] { return history_page(in, plots); }, plots, *target, a.output, in.max_plots,
               "dravik history report");
    return 0;
}

// Returns the subcommand so that the call can be wrapped around add_subcommand.
CLI::App *with_db(CLI::App *sub, history_arguments &a) {
    sub->add_option("--db", a.db, "the history database")->capture_default_str();
    return sub;
}

// The help text is a parameter because --since means something else for detect, where it limits
// the exit status and not the series.
void with_filter(CLI::App *sub, history_arguments &a, const char *since_help) {
    sub->add_option("--machine", a.machine,
                    "only this machine: its host name, or the start of its fingerprint");
    sub->add_option("--since", a.since, since_help);
}

void with_format(CLI::App *sub, history_arguments &a) {
    sub->add_option("--format", a.format, "output format")
        ->check(CLI::IsMember(history_formats))
        ->capture_default_str();
}

void with_detect_options(CLI::App *sub, history_arguments &a) {
    sub->add_option("--only", a.only, "only the keys this ECMAScript expression finds a match in");
    sub->add_option("--by", a.by,
                    "order each series by time, or by label, release or libc (in version "
                    "order, as sort -V) or commit (in order of first appearance)")
        ->check(CLI::IsMember({"time", "label", "release", "libc", "commit"}))
        ->capture_default_str();
    // This check covers alpha alone. The lower limit of 1/(permutations+1) waits for
    // detect_settings_of, when both options are known whatever their order.
    sub->add_option("--alpha", a.alpha,
                    "significance of a change point: its permutation p-value must be at most "
                    "this, and at least 1/(permutations+1)")
        ->check(significance_range(0))
        ->capture_default_str();
    sub->add_option("--permutations", a.permutations, "permutations of the test")
        ->transform(decimal_range(1, 100000))
        ->capture_default_str();
    sub->add_option("--seed", a.seed, "seed of the permutations (the same seed repeats a result)")
        ->transform(decimal_range(0, INT_MAX))
        ->capture_default_str();
    // With 25 the limits are a ratio of 1.25 for slower and 1 / 1.25 = 0.8 for faster: the same
    // factor both ways.
    sub->add_option("--threshold", a.threshold,
                    "percentage of change that counts, as for dravik compare: a significant change "
                    "point is slower when its segments' ratio after/before is at least 1 + P/100, "
                    "faster when at most 1 / (1 + P/100)")
        ->check(finite_range(0, 1e6))
        ->capture_default_str();
}

}  // namespace

// Takes a date, or a date and a time to the minute or second after a T or a space, with or without
// Z, and returns one full form. "2026-03-01 10:00" gives "2026-03-01T10:00:00Z"; a time without Z
// is taken as UTC. Other text gives nullopt.
std::optional<std::string> iso_instant(const std::string &text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    int used = 0;
    std::string rest = text;
    // One Z is taken off here; text keeps it, which is how the length test further down can tell a
    // bare date from a date with a Z.
    if (!rest.empty() && rest.back() == 'Z') rest.pop_back();
    // %n stores how many characters were read and is not counted in the result. %2d also takes a
    // single digit, so "2026-3-1" gives three numbers but a length of 8 and is refused.
    if (std::sscanf(rest.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10)
        return std::nullopt;
    if (rest.size() > 10) {
        sep = rest[10];
        if (sep != 'T' && sep != ' ') return std::nullopt;
        int more = 0;
        const char *time = rest.c_str() + 11;
        // Both lengths must fit, which refuses short fields and anything left over:
        // "10:00:00+01:00" scans well, but the text is longer than 19 characters.
        if (std::sscanf(time, "%2d:%2d:%2d%n", &h, &mi, &s, &more) == 3 && more == 8 &&
            rest.size() == 19) {
        } else if (std::sscanf(time, "%2d:%2d%n", &h, &mi, &more) == 2 && more == 5 &&
                   rest.size() == 16) {
            s = 0;
        } else {
            return std::nullopt;
        }
    } else if (text.size() != 10) {
        return std::nullopt;  // "2026-03-01Z"
    }
    // sscanf accepts a sign as part of a number: "2026-03-+1" has ten characters and scans as day
    // 1. The plus is refused here.
    for (char c : rest)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == 'T' ||
              c == ' '))
            return std::nullopt;
    // The scan sets no ranges: 2026-13-45 gets this far, and utc_instant decides whether the
    // numbers form an instant.
    if (!utc_instant(y, mo, d, h, mi, s)) return std::nullopt;
    char out[64];
    // Written anew from the numbers, so a space separator becomes T and missing times become
    // zeros.
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, s);
    return std::string(out);
}

command add_history_command(CLI::App &parent) {
    // The options write into this object during parsing and the action reads it later, both after
    // this function has returned. The action's copy of the pointer keeps it alive.
    auto a = std::make_shared<history_arguments>();
    command c;
    CLI::App *app = parent.add_subcommand(
        "history",
        "Remember every results file in one SQLite database, show the series of a key over "
        "the runs, and find the change points in them.");
    // Exactly one subcommand must be given, so the one set of arguments can serve them all.
    app->require_subcommand(1);
    c.app = app;

    CLI::App *add =
        with_db(app->add_subcommand("add",
                                    "Add results files, each in one transaction; a file already "
                                    "there (same SHA-256) is skipped."),
                *a);
    add->add_option("FILE", a->files, "results files of dravik run")->required();

    CLI::App *list = with_db(
        app->add_subcommand("list", "List the runs: date, machine, label, commit, keys."), *a);
    with_filter(list, *a, "only runs started at or after this ISO 8601 date or date and time");
    with_format(list, *a);

    CLI::App *show =
        with_db(app->add_subcommand("show",
                                    "The series of one key: date, label, median, the lowest "
                                    "and highest repetition, batch."),
                *a);
    show->add_option("KEY", a->key, "the key, as in the results files")->required();
    with_filter(show, *a, "only runs started at or after this ISO 8601 date or date and time");
    with_format(show, *a);

    CLI::App *detect = with_db(
        app->add_subcommand("detect",
                            "Find the change points of every (machine, key) series by "
                            "E-divisive means with a permutation test, each judged by the "
                            "compare statistics; exit status 1 for a slower one at or after "
                            "--since."),
        *a);
    with_detect_options(detect, *a);
    with_filter(detect, *a,
                "exit status 1 only for a slower change point at or after this ISO 8601 date "
                "or date and time (default: any); the series are read whole");
    with_format(detect, *a);

    CLI::App *report =
        with_db(app->add_subcommand("report",
                                    "Write one HTML page with a trend plot of every (machine, key) "
                                    "series, the change points that detect finds marked on it."),
                *a);
    with_detect_options(report, *a);
    with_filter(report, *a, "only runs started at or after this ISO 8601 date or date and time");
    report->add_option("-o,--output", a->output, "the HTML page to write (- for standard output)")
        ->required();
    report
        ->add_option("--max-plots", a->max_plots,
                     "draw at most N plots (0 for none), in the order of the page; the page says "
                     "how many were left out")
        ->type_name("N")
        ->capture_default_str();
    // Only report draws plots, so only it gets the time limit.
    add_gnuplot_timeout_option(*report, a->gnuplot_timeout_s);

    // Bound to the same db field, so it has the same default as the others.
    CLI::App *check = add_check_subcommand(*app, a->db);

    // The subcommand pointers are copied, but the parent app owns what they point to, so it must
    // outlive the action.
    c.action = [a, add, list, show, detect, report, check] {
        if (add->parsed()) return add_action(*a);
        if (list->parsed()) return list_action(*a, *list);
        if (show->parsed()) return show_action(*a, *show);
        if (detect->parsed()) return detect_action(*a, *detect);
        // report alone runs inside page_until_stopped.
        if (report->parsed()) return page_until_stopped([&] { return report_action(*a, *report); });
        if (check->parsed()) return check_action(a->db);
        // Parsing has already required a subcommand, so this is not normally reached. refuse does
        // not return, which leaves no path without a value.
        refuse("no subcommand");
    };
    return c;
}

}  // namespace dravik
