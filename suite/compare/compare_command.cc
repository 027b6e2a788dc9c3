// SPDX-License-Identifier: Apache-2.0
// `dravik compare BASE NEW...`: the command line of the comparison, reading
// the files, and the exit status a CI job gates on.  The comparison itself
// is compare_match's; the formats (compare_format.h) only render what it
// found.
#include "compare_command.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "compare_format.h"
#include "compare_match.h"
#include "failure.h"
#include "key_pattern.h"
#include "option_values.h"
#include "results_read.h"

namespace dravik {

namespace {

// Below this the t quantile itself cannot be computed (Boost gives up near
// the double's epsilon), and no one asks for such confidence.
constexpr double min_alpha = 1e-12;

}  // namespace

compare_options options_of(const compare_settings &s) {
    compare_options options;
    options.statistic = statistic_named(s.statistic).value_or(compare_statistic::figure);
    options.alpha = s.alpha;
    options.threshold_pct = s.threshold;
    options.allow_missing = s.allow_missing;
    options.verbose = s.verbose;
    options.only = s.only;
    return options;
}

namespace {

// A gate that compared nothing must not pass: rows, none failed, and not
// one with figures of the statistic on both sides (every row "no samples"
// under --statistic p99, say) is input this comparison cannot use.
void refuse_nothing_comparable(const comparison &c) {
    for (const compare_section &s : c.sections) {
        bool any = false, comparable = false;
        const compare_row *first = nullptr;
        for (const compare_row &r : s.rows) {
            if (r.outcome == verdict::failed) continue;
            any = true;
            if (!first) first = &r;
            comparable = comparable || r.reason != verdict_reason::unusable_figures;
        }
        if (!any || comparable) continue;
        std::string why;
        for (const std::string &tag : first->tags) why += (why.empty() ? "" : "; ") + tag;
        fail_input("--statistic " + std::string(statistic_name(c.options.statistic)) +
                   ": no row of " + s.next.path + " can be compared by it (" + first->key + ": " +
                   (why.empty() ? std::string("unusable figures") : why) + ")");
    }
}

}  // namespace

int compare_paths(const compare_settings &s) {
    compare_options options = options_of(s);
    if (!(options.threshold_pct >= 0) || !std::isfinite(options.threshold_pct))
        fail_usage("--threshold must be a percentage of 0 or more");
    // Refused (a usage failure) before any file is read.
    if (options.only) (void)key_pattern(*options.only);

    // Every file is read before anything is printed, so that unusable input
    // gives its messages (one line each) and status 2 alone.
    std::string unusable;
    auto load = [&](const std::string &path) {
        try {
            return read_results(path);
        } catch (const results_error &e) {
            unusable += (unusable.empty() ? "" : "\n") + std::string(e.what());
            return results_file{};
        }
    };
    results_file base = load(s.base);
    std::vector<results_file> next;
    for (const std::string &path : s.next) next.push_back(load(path));
    if (!unusable.empty()) fail_input(unusable);
    // A comparison of nothing would pass any gate: a mistyped --only, or a
    // BASE that holds no run, is unusable input.
    bool base_empty = group_by_key(base.model).empty();

    comparison c = compare_files(base, next, options);
    if (base_empty) fail_input("no key of BASE matches: " + s.base + " holds no runs");
    if (c.sections.empty() || (c.sections[0].rows.empty() && c.sections[0].only_base.empty()))
        fail_usage("no key of BASE matches --only '" + s.only.value_or("") + "'");
    refuse_nothing_comparable(c);
    const compare_format *format = find_compare_format(s.format);
    if (!format) fail_usage("--format " + s.format + ": no such format");
    std::ostringstream text;
    format->render(c, text);
    // Written through stdio, which keeps the reason a write failed.
    print_to_standard_output(text.str());
    if (int error = standard_output_error())
        throw failure(failure_kind::output_lost,
                      std::string("cannot write to standard output: ") + std::strerror(error));
    return s.bisect ? c.bisect_status() : c.exit_status();
}

void add_gate_option(CLI::App &app, compare_settings &s, std::string_view name) {
    if (name == "--format") {
        std::vector<std::string> format_names;
        for (const compare_format &f : compare_formats()) format_names.push_back(f.name);
        app.add_option("--format", s.format, "Output format")
            ->check(CLI::IsMember(format_names))
            ->capture_default_str();
    } else if (name == "--statistic") {
        app.add_option("--statistic", s.statistic,
                       "The per-repetition statistic compared: figure (the result line's "
                       "usecs/call), or p50, p90, p99 of the run's samples; a row whose runs "
                       "kept no samples is unsure")
            ->check(CLI::IsMember({"figure", "p50", "p90", "p99"}))
            ->capture_default_str();
    } else if (name == "--alpha") {
        app.add_option("--alpha", s.alpha,
                       "1 - the confidence of the interval (0.01 gives a 99% interval)")
            ->check(significance_range(min_alpha))
            ->capture_default_str();
    } else if (name == "--threshold") {
        app.add_option("--threshold", s.threshold,
                       "Percentage of change that counts, as a factor: a row whose p is at most "
                       "alpha over the rows compared is slower when its ratio new/base is at least "
                       "1 + P/100, faster when at most 1 / (1 + P/100)")
            ->capture_default_str();
    } else {
        throw std::logic_error("no compare option " + std::string(name));
    }
}

namespace {

struct compare_arguments {
    compare_settings settings;
    std::string only;
    CLI::Option *only_option = nullptr;
};

}  // namespace

command add_compare_command(CLI::App &parent) {
    auto a = std::make_shared<compare_arguments>();
    compare_settings *s = &a->settings;
    command c;
    c.app = parent.add_subcommand(
        "compare",
        "Compare results files of `dravik run`: each NEW with BASE, key by key, with a "
        "confidence interval and a verdict per key.  Exit status 0 when nothing got worse, "
        "failed or went missing, 1 otherwise, 2 on unusable input; an unsure row passes.");
    c.app->add_option("BASE", s->base, "The results file compared against")->required();
    c.app->add_option("NEW", s->next, "One or more results files, each compared with BASE")
        ->required();
    a->only_option = c.app->add_option("--only", a->only,
                                       "Compare only the keys this ECMAScript regular "
                                       "expression finds a match in");
    for (const char *name : {"--format", "--statistic", "--alpha", "--threshold"})
        add_gate_option(*c.app, *s, name);
    c.app->add_flag("--allow-missing", s->allow_missing,
                    "Do not fail when a key of BASE is missing from a NEW file");
    c.app->add_flag("--verbose", s->verbose,
                    "Show each row's p-value in the table and markdown formats");
    c.action = [a] {
        if (a->only_option->count() > 0) a->settings.only = a->only;
        return compare_paths(a->settings);
    };
    return c;
}

}  // namespace dravik
