// SPDX-License-Identifier: Apache-2.0
// The page of `dravik report`: one self-contained HTML file (styles inline,
// nothing fetched, no script) with, in this order, a title with the date and
// host, the machine context, the environment warnings, the summary table and
// one section per program and variant with its scaling plot and the
// histograms of its configurations.  Every text that comes from a results
// file is escaped where a section writes it; the plots get numbers only
// (report_plot.h).
#ifndef DRAVIK_SUITE_REPORT_HTML_H
#define DRAVIK_SUITE_REPORT_HTML_H

#include <optional>
#include <string>
#include <vector>

#include "key_pattern.h"
#include "report_plot.h"
#include "report_text.h"
#include "results_read.h"

namespace dravik {

// What of the files the page plots.  The tables (files, machine, summary,
// batch) always hold every key: a choice only narrows the sections and
// their plots.
struct report_choice {
    // The keys that get a section entry and plots (key_pattern); every key
    // without it.
    std::optional<key_pattern> only;
    std::string only_text;  // the expression as given, for the page
    // The most plots the page draws; the plotter is made with it.
    size_t max_plots = 500;

    bool selects(const std::string &key) const { return !only || only->finds(key); }
};

// The whole page for files (at least one), its plots drawn by plots (made
// with choice.max_plots).  Throws plot_error when gnuplot fails.
std::string report_page(const std::vector<results_file> &files, plotter &plots,
                        const report_choice &choice);

// Whether the page for files has anything to plot (otherwise it needs no
// gnuplot).
bool report_has_plots(const std::vector<results_file> &files, const report_choice &choice);

// Whether choice.only finds a match in a key of any of the files.
bool report_selects_any(const std::vector<results_file> &files, const report_choice &choice);

}  // namespace dravik

#endif
