// SPDX-License-Identifier: Apache-2.0
// `dravik report RESULTS.json [MORE.json ...] -o report.html`: the command
// line of the report, the checks of its files and the writing of the page.
#include "report_command.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "key_pattern.h"
#include "page_command.h"
#include "report_html.h"
#include "report_plot.h"
#include "results_read.h"
#include "signals.h"

namespace dravik {

namespace {

// The defaults here hold when an option is absent from the command line. max_plots stays text
// until report() converts it with page_max_plots.
struct report_options {
    std::vector<std::string> inputs;
    std::string output;
    // How long gnuplot may take to draw every plot of the page.
    double gnuplot_timeout_s = 120;
    std::optional<std::string> only;
    std::string max_plots = default_max_plots;
};

int report(const report_options &options) {
    report_choice choice;
    choice.max_plots = page_max_plots(options.max_plots);
    if (options.only) {
        choice.only = key_pattern(*options.only);
        choice.only_text = *options.only;
    }
    // Each input goes to page_target beside the output path, with a phrase such as "is the input
    // file a.json". This happens before any input is read.
    std::vector<page_input> inputs;
    for (const std::string &input : options.inputs)
        inputs.push_back({input, "is the input file " + input});
    std::unique_ptr<output_target> target = page_target(options.output, inputs);
    std::vector<results_file> files;
    try {
        for (const std::string &path : options.inputs) files.push_back(read_results(path));
    } catch (const results_error &e) {
        // The first results_error ends the loop: with three inputs and a bad second one, the third
        // is not read.
        fail_input(e.what());
    }
    // The stop handler only records a signal, so one that came during the reading takes effect
    // here, before any plot is made.
    throw_if_stopped();
    // A typo in --only would otherwise give a page of tables only.
    if (choice.only && !report_selects_any(files, choice))
        fail_usage("--only '" + choice.only_text + "' matches no key of the results files");
    // The flag says whether this page will have any plot at all; with --max-plots 0 it is false
    // whatever the files hold.
    std::string gnuplot = page_gnuplot(report_has_plots(files, choice));
    plotter plots(gnuplot, options.gnuplot_timeout_s, choice.max_plots);
    // The page is passed as a function that write_page calls. It captures files, plots and choice
    // by reference, and report_page fills the same plotter that write_page is given.
    write_page([&] { return report_page(files, plots, choice); }, plots, *target, options.output,
               choice.max_plots, "dravik report");
    return 0;
}

}  // namespace

command add_report_command(CLI::App &parent) {
    // CLI11 keeps references to these fields and writes them when it parses, after this function
    // has returned, so they cannot be locals.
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
    add_gnuplot_timeout_option(*c.app, options->gnuplot_timeout_s);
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
    // The action holds its own copy of the shared pointer, which keeps the options alive until the
    // command runs.
    c.action = [options] { return page_until_stopped([&] { return report(*options); }); };
    return c;
}

}  // namespace dravik
