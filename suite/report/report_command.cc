// `dravik report RESULTS.json [MORE.json ...] -o report.html`: the command
// line of the report, the checks of its files and the writing of the page.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "commands.h"
#include "option_values.h"
#include "output_streams.h"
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
};

int report(const report_options &options) {
    std::vector<results_file> files;
    try {
        for (const std::string &path : options.inputs) files.push_back(read_results(path));
    } catch (const results_error &e) {
        std::cerr << "dravik report: " << e.what() << "\n";
        return exit_usage;
    }
    throw_if_stopped();
    std::string gnuplot;
    if (report_has_plots(files)) {
        try {
            gnuplot = locate_gnuplot();
        } catch (const gnuplot_missing &e) {
            std::cerr << "dravik report: " << e.what() << "\n";
            return exit_usage;
        }
    }
    try {
        plotter plots(gnuplot, options.gnuplot_timeout_s);
        std::string page = report_page(files, plots);
        throw_if_stopped();
        write_file_atomically(options.output, page);
    } catch (const plot_error &e) {
        std::cerr << "dravik report: the plots failed: " << e.what() << "\n";
        return 1;
    } catch (const write_error &e) {
        std::cerr << "dravik report: " << e.what() << "\n";
        return 1;
    }
    std::cout << options.output << "\n";
    return 0;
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
    c.app->add_option("-o,--output", options->output, "the HTML page to write")->required();
    c.app
        ->add_option("--gnuplot-timeout", options->gnuplot_timeout_s,
                     "seconds gnuplot may take to draw the plots before it is killed")
        ->check(finite_range(0.1, 86400.0))
        ->capture_default_str();
    c.action = [options] { return report_until_stopped(*options); };
    return c;
}

}  // namespace dravik
