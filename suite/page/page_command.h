// SPDX-License-Identifier: Apache-2.0
// What `dravik report` and `dravik history report` do alike: the page's -o
// checked before anything is read, --max-plots and --gnuplot-timeout, the
// page drawn and written with the path line after it, and the stop signals
// that end it with no page written.  Each failure is a dravik::failure.
#ifndef DRAVIK_SUITE_PAGE_COMMAND_H
#define DRAVIK_SUITE_PAGE_COMMAND_H

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "plot_set.h"

namespace dravik {

// A file the page is made from: the page must never replace it.  `what`
// ends the message, as in "-o page.html: is the history database".
struct page_input {
    std::string path;
    std::string what;
};

// The page's target: a usage error when it is unusable or one of inputs.
std::unique_ptr<output_target> page_target(const std::string &output,
                                           const std::vector<page_input> &inputs);

// --max-plots read; a usage error for a text that is not a whole number
// from 0 to most_plots.
size_t page_max_plots(const std::string &text);

// Where gnuplot is when the page has a plot to draw, else ""; a usage
// error when it is not installed.
std::string page_gnuplot(bool has_plots);

// --gnuplot-timeout on app, into seconds.
void add_gnuplot_timeout_option(CLI::App &app, double &seconds);

// draw() makes the page, drawing plots; the page goes to target, then the
// path line (output, made safe for a terminal) to standard output, or to
// standard error when the page itself went to standard output.  command
// names the plots left out by --max-plots on standard error.  gnuplot that
// fails is a failed run, a write that fails a lost output.
void write_page(const std::function<std::string()> &draw, const plot_set &plots,
                output_target &target, const std::string &output, size_t max_plots,
                const std::string &command);

// make_page() with the stop signals of dravik run: gnuplot's group ended,
// the scratch directory removed on the way out of the plots, no page
// written, and 128 + the signal.
int page_until_stopped(const std::function<int()> &make_page);

}  // namespace dravik

#endif
