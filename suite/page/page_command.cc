// SPDX-License-Identifier: Apache-2.0
#include "page_command.h"

#include <sys/stat.h>

#include <iostream>

#include "failure.h"
#include "option_values.h"
#include "output_clash.h"
#include "signals.h"
#include "text_escape.h"

namespace dravik {

// Turns what goes wrong while a page is made into failures that carry a kind and a message.
// page_target yields the output_target that write_page later fills, after calling the draw
// function it is given. A stop noticed on the way travels as stopped_by_signal through write_page,
// which does not catch it, up to page_until_stopped.
std::unique_ptr<output_target> page_target(const std::string &output,
                                           const std::vector<page_input> &inputs) {
    std::unique_ptr<output_target> target;
    try {
        target = std::make_unique<output_target>(output);
        // Device and inode are compared, not paths, so another spelling, a symbolic link or a hard
        // link to an input is caught too. An input that stat cannot find is passed over.
        if (auto identity = target->identity()) {
            for (const page_input &input : inputs) {
                struct stat st {};
                if (stat(input.path.c_str(), &st) == 0 && identity->first == st.st_dev &&
                    identity->second == st.st_ino)
                    fail_usage("-o " + terminal_safe(output) + ": " + terminal_safe(input.what));
            }
        }
        refuse_sqlite_target({"-o", output});
        target->check();
    } catch (const failure &) {
        // Already worded for the user, so it passes unchanged instead of getting a second "-o" in
        // front.
        throw;
    } catch (const std::exception &e) {
        fail_usage("-o " + terminal_safe(e.what()));
    }
    return target;
}

// plot_limit refuses an empty text, a sign and trailing characters, so "12x" and "-1" are usage
// errors. 0 is valid and makes plot_set::leave_out drop every plot.
size_t page_max_plots(const std::string &text) {
    std::optional<size_t> max_plots = plot_limit(text);
    if (!max_plots)
        fail_usage("--max-plots " + terminal_safe(text) + ": not a whole number from 0 to " +
                   std::to_string(most_plots));
    return *max_plots;
}

std::string page_gnuplot(bool has_plots) {
    // A page without plots needs no gnuplot installed; plot_set::draw returns before using the
    // path when it holds no scripts.
    if (!has_plots) return "";
    try {
        return locate_gnuplot();
    } catch (const gnuplot_missing &e) {
        fail_usage(e.what());
    }
}

void add_gnuplot_timeout_option(CLI::App &app, double &seconds) {
    app.add_option("--gnuplot-timeout", seconds,
                   "seconds gnuplot may take to draw the plots before it is killed")
        ->check(finite_range(0.1, 86400.0))
        ->capture_default_str();
}

void write_page(const std::function<std::string()> &draw, const plot_set &plots,
                output_target &target, const std::string &output, size_t max_plots,
                const std::string &command) {
    try {
        std::string page = draw();
        // A stop that came while drawing must end the command here, before the target is written.
        throw_if_stopped();
        target.write(page);
    } catch (const plot_error &e) {
        throw failure(failure_kind::run_failed, "the plots failed: " + terminal_safe(e.what()));
    } catch (const write_error &e) {
        // A FIFO whose reader never came, given up at a stop signal: stopped.
        throw_if_stopped();
        throw failure(failure_kind::output_lost, terminal_safe(e.what()));
    }
    // Reached only once the page is written. With 40 plots in the set and 5 left out it reads "5
    // of 45".
    if (size_t left = plots.left_out_count())
        std::cerr << command << ": " << left << " of " << plots.size() + left
                  << " plots left out (--max-plots " << max_plots
                  << "); choose them with --only REGEX or draw more with --max-plots N\n";
    // The path line goes where the page does not.
    if (target.on_standard_output())
        std::cerr << terminal_safe(output) << "\n";
    else
        print_to_standard_output(terminal_safe(output) + "\n");
}

int page_until_stopped(const std::function<int()> &make_page) {
    // Must come before make_page, so that a stop during the work is noticed by throw_if_stopped
    // and the supervisor.
    install_stop_handlers();
    try {
        return make_page();
    } catch (const stopped_by_signal &stop) {
        throw failure::stopped_by(stop.signal(),
                                  "stopped by " + signal_name(stop.signal()) + "; no page written");
    }
}

}  // namespace dravik
