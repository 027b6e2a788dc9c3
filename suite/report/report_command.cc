// SPDX-License-Identifier: Apache-2.0
// `dravik report RESULTS.json [MORE.json ...] -o report.html`: the command
// line of the report, the checks of its files and the writing of the page.
#include "report_command.h"

#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "key_pattern.h"
#include "option_values.h"
#include "output_streams.h"
#include "plan.h"
#include "report_html.h"
#include "report_plot.h"
#include "results_read.h"
#include "signals.h"

namespace dravik {

namespace {

struct report_options {
    std::vector<std::string> inputs;
    std::string output;
    // How long gnuplot may take to draw every plot of the page.
    double gnuplot_timeout_s = 120;
    std::optional<std::string> only;
    std::string max_plots = default_max_plots;
};

int usage(const std::string &why) {
    std::cerr << "dravik report: " << why << "\n";
    return exit_usage;
}

// The page's target, refused (with the reason said) when it is unusable or
// one of the inputs: the page would replace the results it is made from.
std::unique_ptr<output_target> page_target(const report_options &options) {
    std::unique_ptr<output_target> target;
    try {
        target = std::make_unique<output_target>(options.output);
        if (auto output = target->identity()) {
            for (const std::string &input : options.inputs) {
                struct stat st {};
                if (stat(input.c_str(), &st) == 0 && output->first == st.st_dev &&
                    output->second == st.st_ino) {
                    std::cerr << "dravik report: -o " << options.output << ": is the input file "
                              << input << "\n";
                    return nullptr;
                }
            }
        }
        target->check();
    } catch (const std::exception &e) {
        std::cerr << "dravik report: -o " << e.what() << "\n";
        return nullptr;
    }
    return target;
}

int report(const report_options &options) {
    report_choice choice;
    std::optional<size_t> max_plots = plot_limit(options.max_plots);
    if (!max_plots)
        return usage("--max-plots " + options.max_plots + ": not a whole number from 0 to " +
                     std::to_string(most_plots));
    choice.max_plots = *max_plots;
    if (options.only) {
        choice.only = key_pattern(*options.only);
        choice.only_text = *options.only;
    }
    std::unique_ptr<output_target> target = page_target(options);
    if (!target) return exit_usage;
    std::vector<results_file> files;
    try {
        for (const std::string &path : options.inputs) files.push_back(read_results(path));
    } catch (const results_error &e) {
        std::cerr << "dravik report: " << e.what() << "\n";
        return exit_usage;
    }
    throw_if_stopped();
    // A typo in --only would otherwise give a page of tables only.
    if (choice.only && !report_selects_any(files, choice))
        return usage("--only '" + choice.only_text + "' matches no key of the results files");
    std::string gnuplot;
    if (report_has_plots(files, choice)) {
        try {
            gnuplot = locate_gnuplot();
        } catch (const gnuplot_missing &e) {
            std::cerr << "dravik report: " << e.what() << "\n";
            return exit_usage;
        }
    }
    try {
        plotter plots(gnuplot, options.gnuplot_timeout_s, choice.max_plots);
        std::string page = report_page(files, plots, choice);
        throw_if_stopped();
        target->write(page);
        if (size_t left = plots.left_out_count())
            std::cerr << "dravik report: " << left << " of " << plots.size() + left
                      << " plots left out (--max-plots " << choice.max_plots
                      << "); choose them with --only REGEX or draw more with --max-plots N\n";
    } catch (const plot_error &e) {
        std::cerr << "dravik report: the plots failed: " << e.what() << "\n";
        return 1;
    } catch (const write_error &e) {
        std::cerr << "dravik report: " << e.what() << "\n";
        return 1;
    }
    // The path line goes where the page does not.
    if (target->on_standard_output())
        std::cerr << options.output << "\n";
    else
        print_to_standard_output(options.output + "\n");
    return standard_output_status();
}

// The report with the stop signals of dravik run: gnuplot's group ended, the
// scratch directory removed (on the way out of the plots), no page written,
// and 128 + the signal.
int report_until_stopped(const report_options &options) {
    install_stop_handlers();
    int status;
    try {
        status = report(options);
    } catch (const stopped_by_signal &stop) {
        std::cerr << "dravik report: stopped by " << signal_name(stop.signal())
                  << "; no page written\n";
        return 128 + stop.signal();
    }
    // With SIGPIPE ignored a reader that has gone makes the writes fail:
    // that is no success.
    if (status == 0 && output_failed()) {
        std::cerr << "dravik report: standard output or standard error could not be written\n";
        return 1;
    }
    return status;
}

}  // namespace

command add_report_command(CLI::App &parent) {
    auto options = std::make_shared<report_options>();
    command c;
    c.app = parent.add_subcommand(
        "report",
        "Write one self-contained HTML page with the scaling plots and distributions "
        "of one or more results files.");
    c.app->add_option("results", options->inputs, "results files of dravik run")->required();
    c.app
        ->add_option("-o,--output", options->output,
                     "the HTML page to write (- for standard output)")
        ->required();
    c.app
        ->add_option("--gnuplot-timeout", options->gnuplot_timeout_s,
                     "seconds gnuplot may take to draw the plots before it is killed")
        ->check(finite_range(0.1, 86400.0))
        ->capture_default_str();
    c.app->add_option("--only", options->only,
                      "give sections and plots only to the keys this ECMAScript expression "
                      "finds a match in; the tables keep every key");
    c.app
        ->add_option("--max-plots", options->max_plots,
                     "draw at most N plots (0 for none): every variant's scaling plot first, "
                     "then the histograms in the order of the page; the page says how many "
                     "were left out")
        ->type_name("N")
        ->capture_default_str();
    c.action = [options] { return report_until_stopped(*options); };
    return c;
}

}  // namespace dravik
