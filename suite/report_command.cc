// `dravik report RESULTS.json [MORE.json ...] -o report.html`: the command
// line of the report, the checks of its files and the writing of the page.
#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "commands.h"
#include "report_html.h"
#include "report_plot.h"
#include "results_read.h"

namespace dravik {

namespace {

struct report_options {
    std::vector<std::string> inputs;
    std::string output;
    // How long gnuplot may take to draw every plot of the page.
    double gnuplot_timeout_s = 120;
};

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
    std::unique_ptr<output_target> target = page_target(options);
    if (!target) return exit_usage;
    std::vector<results_file> files;
    try {
        for (const std::string &path : options.inputs) files.push_back(read_results(path));
    } catch (const results_error &e) {
        std::cerr << "dravik report: " << e.what() << "\n";
        return exit_usage;
    }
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
        target->write(page);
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
        ->check(CLI::Range(0.1, 86400.0))
        ->capture_default_str();
    c.action = [options] { return report(*options); };
    return c;
}

}  // namespace dravik
