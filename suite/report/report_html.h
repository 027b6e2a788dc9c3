// The page of `dravik report`: one self-contained HTML file (styles inline,
// nothing fetched, no script) with, in this order, a title with the date and
// host, the machine context, the environment warnings, the summary table and
// one section per program and variant with its scaling plot and the
// histograms of its configurations.  Every text that comes from a results
// file is escaped here; the plots get numbers only (report_plot.h).
#ifndef DRAVIK_SUITE_REPORT_HTML_H
#define DRAVIK_SUITE_REPORT_HTML_H

#include <string>
#include <string_view>
#include <vector>

#include "report_plot.h"
#include "results_read.h"

namespace dravik {

// Text made safe for HTML element content and quoted attribute values.
std::string html_escape(std::string_view text);

// The whole page for files (at least one), its plots drawn by plots.
// Throws plot_error when gnuplot fails.
std::string report_page(const std::vector<results_file> &files, plotter &plots);

// Whether the page for files has anything to plot (otherwise it needs no
// gnuplot).
bool report_has_plots(const std::vector<results_file> &files);

}  // namespace dravik

#endif
