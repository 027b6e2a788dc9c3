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
#include <thread>

#include "atomic_write.h"
#include "history_add.h"
#include "history_check.h"
#include "history_db.h"
#include "history_detect.h"
#include "history_page.h"
#include "history_query.h"
#include "history_table.h"
#include "key_pattern.h"
#include "option_values.h"
#include "output_streams.h"
#include "plan.h"
#include "results_read.h"
#include "signals.h"
#include "text_escape.h"

namespace dravik {

namespace {

struct history_arguments {
    std::string db = history_default_path;
    std::vector<std::string> files;
    std::string machine, since, format = "table", key, only, by = "time";
    int permutations = 199;
    double alpha = 0.05;
    double threshold = 5;
    int seed = 1;
    std::string output, max_plots = default_max_plots;
};

int usage(const std::string &sub, const std::string &why) {
    std::cerr << "dravik history " << sub << ": " << terminal_safe(why) << "\n";
    return exit_usage;
}

// The folder of the default database is made on the first add, as run
// makes results/.
void make_default_folder(const std::string &db) {
    if (db != history_default_path) return;
    if (mkdir("results", 0777) != 0 && errno != EEXIST)
        throw history_error(std::string("results: cannot make the folder: ") +
                            std::strerror(errno));
}

int add_action(const history_arguments &a) {
    std::unique_ptr<history_writer> db;
    try {
        make_default_folder(a.db);
        db = std::make_unique<history_writer>(a.db);
    } catch (const history_error &e) {
        return usage("add", e.what());
    }
    int status = 0;
    for (const std::string &path : a.files) {
        try {
            add_outcome o = db->add(path);
            if (o.added)
                std::cout << "added " << terminal_safe(path) << " (" << o.measurements
                          << " measurements)\n";
            else
                std::cout << "skipped " << terminal_safe(path)
                          << ": already in the history (sha256 " << o.sha256.substr(0, 12) << ")\n";
        } catch (const results_error &e) {
            std::cerr << "dravik history add: " << terminal_safe(e.what())
                      << "; nothing of it added\n";
            status = exit_usage;
        } catch (const history_error &e) {
            std::cerr << "dravik history add: " << terminal_safe(e.what()) << "; "
                      << terminal_safe(path) << " not added\n";
            status = exit_usage;
        }
    }
    return status;
}

// The filter of --machine and --since; false after saying why not.
bool filter_of(const std::string &sub, const history_arguments &a, const CLI::App &app,
               history_filter &f) {
    if (app.count("--machine")) f.machine = a.machine;
    if (app.count("--since")) {
        f.since = iso_instant(a.since);
        if (!f.since) {
            usage(sub, "--since " + a.since +
                           ": not an ISO 8601 date (2026-03-01) or date and time "
                           "(2026-03-01T10:00:00Z)");
            return false;
        }
    }
    return true;
}

std::string machine_name(const std::vector<machine_row> &machines, long long id) {
    for (const machine_row &m : machines)
        if (m.id == id) return m.name;
    return "?";
}

nlohmann::json maybe(const std::optional<std::string> &v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

int list_action(const history_arguments &a, const CLI::App &app) {
    history_filter f;
    if (!filter_of("list", a, app, f)) return exit_usage;
    try {
        history_db db(a.db, history_access::read);
        std::vector<machine_row> machines = history_machines(db);
        require_machine_match(machines, f);
        history_table t;
        t.columns = {"date", "machine", "label", "commit", "keys", "counted", "sha256", "file"};
        for (const run_row &r : history_runs(db, f, machines))
            t.rows.push_back({maybe(r.started), machine_name(machines, r.machine), maybe(r.label),
                              maybe(r.commit), r.keys, r.counted,
                              a.format == "json" ? r.sha256 : r.sha256.substr(0, 12), r.path});
        std::cout << render_table(t, a.format);
    } catch (const history_error &e) {
        return usage("list", e.what());
    } catch (const std::exception &e) {
        return usage("list", history_failure(a.db, e));
    }
    return 0;
}

int show_action(const history_arguments &a, const CLI::App &app) {
    history_filter f;
    if (!filter_of("show", a, app, f)) return exit_usage;
    try {
        history_db db(a.db, history_access::read);
        std::vector<machine_row> machines = history_machines(db);
        require_machine_match(machines, f);
        std::vector<series> found = history_series(db, f, machines, std::nullopt, a.key);
        if (found.empty())
            return usage("show", "no ok measurements of '" + a.key + "' in " + a.db +
                                     (f.machine || f.since ? " for --machine and --since" : ""));
        history_table t;
        t.columns = {"date", "machine", "label", "median", "low", "high", "repetitions", "batch"};
        for (const series &s : found)
            for (const series_point &p : s.points)
                t.rows.push_back({maybe(p.started), machine_name(machines, s.machine),
                                  maybe(p.label), p.median, p.low, p.high, p.figures.size(),
                                  p.batch ? nlohmann::json(*p.batch) : nlohmann::json(nullptr)});
        std::cout << render_table(t, a.format);
    } catch (const history_error &e) {
        return usage("show", e.what());
    } catch (const std::exception &e) {
        return usage("show", history_failure(a.db, e));
    }
    return 0;
}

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

// The settings of detect and report, from their options; false after saying
// why not (a refused --only throws failure, usage, for main to say).
bool detect_settings_of(const std::string &sub, const history_arguments &a, const CLI::App &app,
                        detect_settings &s, std::optional<key_pattern> &only) {
    s.edivisive.permutations = a.permutations;
    s.edivisive.alpha = a.alpha;
    s.edivisive.seed = std::uint64_t(a.seed);
    s.threshold_pct = a.threshold;
    s.order = order_named(a.by).value_or(series_order::time);
    double floor = 1.0 / (a.permutations + 1.0);
    if (!(a.alpha > 0 && a.alpha < 1)) {
        usage(sub, "--alpha must lie between 0 and 1");
        return false;
    }
    if (a.alpha < floor) {
        usage(sub, "--alpha " + std::to_string(a.alpha) + " cannot be reached with " +
                       std::to_string(a.permutations) +
                       " permutations (the smallest p-value is 1/" +
                       std::to_string(a.permutations + 1) + "); raise --permutations or --alpha");
        return false;
    }
    if (app.count("--only")) only = key_pattern(a.only);
    return true;
}

int detect_action(const history_arguments &a, const CLI::App &app) {
    detect_settings s;
    std::optional<key_pattern> only;
    if (!detect_settings_of("detect", a, app, s, only)) return exit_usage;
    // --since gates: the series are whole, their changes before it pass.
    history_filter series_filter;
    if (app.count("--machine")) series_filter.machine = a.machine;
    std::optional<std::string> since;
    if (app.count("--since")) {
        since = iso_instant(a.since);
        if (!since)
            return usage("detect", "--since " + a.since +
                                       ": not an ISO 8601 date (2026-03-01) or date and time "
                                       "(2026-03-01T10:00:00Z)");
    }
    int status = exit_no_slower_change;
    try {
        history_db db(a.db, history_access::read);
        std::vector<machine_row> machines = history_machines(db);
        require_machine_match(machines, series_filter);
        std::vector<series> all = history_series(db, series_filter, machines, only);
        if (all.empty() && only)
            return usage("detect", "--only '" + a.only + "' matches no key of the history");
        unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
        std::vector<series_changes> found = detect_changes(all, s, cpus);
        history_table t;
        t.columns = {"machine", "key", "date", "label",   "before", "after",
                     "ratio",   "low", "high", "verdict", "p"};
        std::size_t changes = 0;
        for (const series_changes &c : found)
            for (const detected_change &d : c.changes) {
                ++changes;
                const ratio_verdict &j = d.judged;
                auto num = [](std::optional<double> v) {
                    return v && std::isfinite(*v) ? nlohmann::json(*v) : nlohmann::json(nullptr);
                };
                std::string verdict = verdict_name(j.outcome);
                if (j.reason != verdict_reason::none)
                    verdict += std::string(" (") + verdict_reason_text(j.reason) + ")";
                t.rows.push_back(
                    {machine_name(machines, c.machine), c.key, maybe(d.started), maybe(d.label),
                     d.before_median, d.after_median, num(j.ratio),
                     num(j.interval ? std::optional<double>(j.interval->low) : std::nullopt),
                     num(j.interval ? std::optional<double>(j.interval->high) : std::nullopt),
                     verdict, d.p_value});
                bool in_gate = !since || (d.started && *d.started >= *since);
                if (j.outcome == verdict::slower && in_gate) status = exit_slower_change;
            }
        if (a.format == "table")
            std::cout << "dravik history detect: " << all.size() << " series, " << changes
                      << " change point(s); E-divisive means, " << a.permutations
                      << " permutations, alpha " << a.alpha << ", seed " << a.seed
                      << shared_alpha_text(s.edivisive, all.size()) << "\n";
        if (a.format != "table" || changes > 0) std::cout << render_table(t, a.format);
    } catch (const history_error &e) {
        return usage("detect", e.what());
    } catch (const std::exception &e) {
        return usage("detect", history_failure(a.db, e));
    }
    return status;
}

// The page's target, refused (with the reason said) when it is unusable or
// the database itself.
std::unique_ptr<output_target> page_target(const history_arguments &a) {
    std::unique_ptr<output_target> target;
    try {
        target = std::make_unique<output_target>(a.output);
        if (auto output = target->identity()) {
            struct stat st {};
            if (stat(a.db.c_str(), &st) == 0 && output->first == st.st_dev &&
                output->second == st.st_ino) {
                std::cerr << "dravik history report: -o " << terminal_safe(a.output)
                          << ": is the history database\n";
                return nullptr;
            }
        }
        target->check();
    } catch (const std::exception &e) {
        std::cerr << "dravik history report: -o " << terminal_safe(e.what()) << "\n";
        return nullptr;
    }
    return target;
}

int report_action(const history_arguments &a, const CLI::App &app) {
    history_page_input in;
    std::optional<key_pattern> only;
    if (!detect_settings_of("report", a, app, in.settings, only)) return exit_usage;
    std::optional<size_t> max_plots = plot_limit(a.max_plots);
    if (!max_plots)
        return usage("report", "--max-plots " + a.max_plots + ": not a whole number from 0 to " +
                                   std::to_string(most_plots));
    in.max_plots = *max_plots;
    history_filter f;
    if (!filter_of("report", a, app, f)) return exit_usage;
    in.db = a.db;
    in.order_name = a.by;
    if (only) in.only = a.only;
    in.machine = f.machine;
    in.since = f.since;
    std::unique_ptr<output_target> target = page_target(a);
    if (!target) return exit_usage;
    try {
        history_db db(a.db, history_access::read);
        in.machines = history_machines(db);
        require_machine_match(in.machines, f);
        in.all = history_series(db, f, in.machines, only);
    } catch (const history_error &e) {
        return usage("report", e.what());
    } catch (const std::exception &e) {
        return usage("report", history_failure(a.db, e));
    }
    if (in.all.empty()) {
        if (only) return usage("report", "--only '" + a.only + "' matches no key of the history");
        return usage("report", "no series in " + a.db +
                                   (f.machine || f.since ? " for --machine and --since" : "") +
                                   ": no ok measurement of a run that was not counted; no page "
                                   "written");
    }
    throw_if_stopped();
    unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    in.changes = detect_changes(in.all, in.settings, cpus);
    std::string gnuplot;
    if (in.max_plots > 0) {
        try {
            gnuplot = locate_gnuplot();
        } catch (const gnuplot_missing &e) {
            return usage("report", e.what());
        }
    }
    try {
        trend_plotter plots(gnuplot, 120, in.max_plots);
        std::string page = history_page(in, plots);
        throw_if_stopped();
        target->write(page);
        if (size_t left = plots.left_out_count())
            std::cerr << "dravik history report: " << left << " of " << plots.size() + left
                      << " plots left out (--max-plots " << in.max_plots
                      << "); choose them with --only REGEX or draw more with --max-plots N\n";
    } catch (const plot_error &e) {
        std::cerr << "dravik history report: the plots failed: " << terminal_safe(e.what()) << "\n";
        return 1;
    } catch (const write_error &e) {
        std::cerr << "dravik history report: " << terminal_safe(e.what()) << "\n";
        return 1;
    }
    // The path line goes where the page does not.
    if (target->on_standard_output())
        std::cerr << terminal_safe(a.output) << "\n";
    else
        print_to_standard_output(terminal_safe(a.output) + "\n");
    return standard_output_status();
}

// The report with the stop signals of dravik report: gnuplot's group ended,
// no page written, and 128 + the signal.
int report_until_stopped(const history_arguments &a, const CLI::App &app) {
    install_stop_handlers();
    int status;
    try {
        status = report_action(a, app);
    } catch (const stopped_by_signal &stop) {
        std::cerr << "dravik history report: stopped by " << signal_name(stop.signal())
                  << "; no page written\n";
        return 128 + stop.signal();
    }
    if (status == 0 && output_failed()) {
        std::cerr << "dravik history report: standard output or standard error could not be "
                     "written\n";
        return 1;
    }
    return status;
}

CLI::App *with_db(CLI::App *sub, history_arguments &a) {
    sub->add_option("--db", a.db, "the history database")->capture_default_str();
    return sub;
}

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
    sub->add_option("--alpha", a.alpha,
                    "significance of a change point: its permutation p-value must be at most "
                    "this, and at least 1/(permutations+1)")
        ->check(finite_range(0, 1))
        ->capture_default_str();
    sub->add_option("--permutations", a.permutations, "permutations of the test")
        ->transform(decimal_range(1, 100000))
        ->capture_default_str();
    sub->add_option("--seed", a.seed, "seed of the permutations (the same seed repeats a result)")
        ->transform(decimal_range(0, INT_MAX))
        ->capture_default_str();
    sub->add_option("--threshold", a.threshold,
                    "percentage a change must exceed for a verdict of slower or faster, as for "
                    "dravik compare")
        ->check(finite_range(0, 1e6))
        ->capture_default_str();
}

}  // namespace

std::optional<std::string> iso_instant(const std::string &text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    int used = 0;
    std::string rest = text;
    if (!rest.empty() && rest.back() == 'Z') rest.pop_back();
    if (std::sscanf(rest.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10)
        return std::nullopt;
    if (rest.size() > 10) {
        sep = rest[10];
        if (sep != 'T' && sep != ' ') return std::nullopt;
        int more = 0;
        const char *time = rest.c_str() + 11;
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
    for (char c : rest)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == 'T' ||
              c == ' '))
            return std::nullopt;
    std::time_t t = utc_seconds(y, mo, d, h, mi, s);
    std::tm back{};
    gmtime_r(&t, &back);
    // timegm normalises 2026-02-30 into March: such a date is refused.
    if (back.tm_year != y - 1900 || back.tm_mon != mo - 1 || back.tm_mday != d ||
        back.tm_hour != h || back.tm_min != mi || back.tm_sec != s)
        return std::nullopt;
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, s);
    return std::string(out);
}

command add_history_command(CLI::App &parent) {
    auto a = std::make_shared<history_arguments>();
    command c;
    CLI::App *app = parent.add_subcommand(
        "history",
        "Remember every results file in one SQLite database, show the series of a key over "
        "the runs, and find the change points in them.");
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

    CLI::App *check = add_check_subcommand(*app, a->db);

    c.action = [a, add, list, show, detect, report, check] {
        if (add->parsed()) return add_action(*a);
        if (list->parsed()) return list_action(*a, *list);
        if (show->parsed()) return show_action(*a, *show);
        if (detect->parsed()) return detect_action(*a, *detect);
        if (report->parsed()) return report_until_stopped(*a, *report);
        if (check->parsed()) return check_action(a->db);
        return exit_usage;
    };
    return c;
}

}  // namespace dravik
