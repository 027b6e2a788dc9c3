// SPDX-License-Identifier: Apache-2.0
// The plots of a page, drawn by gnuplot: each plot is a script fragment and
// its data files made by the page's own code, all drawn by one gnuplot run in
// a private scratch directory, each handed back as SVG ready to be inlined in
// HTML.  What a plot shows is given as numbers and words of dravik's own
// only: no text from a results file or the history may reach a gnuplot
// script or data file, because gnuplot runs backquoted text in strings as
// shell commands and its enhanced text mode eats characters.
#ifndef DRAVIK_SUITE_PLOT_SET_H
#define DRAVIK_SUITE_PLOT_SET_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dravik {

// gnuplot is not installed where we looked; the message says how to get it.
class gnuplot_missing : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// gnuplot ran but failed, timed out or left no picture; the message holds
// what it wrote on standard error.
class plot_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The Debian command that installs what the plots need.
inline constexpr const char *gnuplot_install_command = "apt-get install gnuplot-nox";

// The first executable regular file called name in the absolute directories
// of path_list (colon separated, as PATH); relative and empty entries are
// skipped, so that nothing runs from the current directory by accident.
std::optional<std::string> find_in_path(const std::string &name, const char *path_list);

// Where gnuplot is, from PATH; throws gnuplot_missing.
std::string locate_gnuplot();

// A number as gnuplot reads it ("%.9g").
std::string plot_number(double value);

// The colour of line n (0-based) of a plot, as "#rrggbb".
std::string plot_colour(int n);

// The y axis of a plot of times: a log scale (the label says so) or a linear
// one from 0, labelled with unit.
std::string plot_y_axis(bool log_scale, const std::string &unit);

// The values a log axis of gnuplot can draw.  Beyond them its autoscale
// rounds the range out to 0 or to infinity: a figure of 5e-324 makes it
// fail ("y range must be greater than 0 for log scale"), one of 1e308 is
// dropped without a word.  A plot turns logarithmic only when all its values
// are in reach, or leaves out (and the page names) those that are not.
// The report names them as "1e-307" and "1e307".
inline constexpr double log_axis_lowest = 1e-307;
inline constexpr double log_axis_highest = 1e307;

// Whether value is finite and within [log_axis_lowest, log_axis_highest].
bool on_log_axis(double value);

// A linear axis fitted to values from lowest to highest (finite, lowest <=
// highest): a margin of a tenth of their span on each side, or of a tenth
// of the value when all are equal (of the value, at least 1, when that
// tenth is no number: all 0, or 5e-324); from 0 when the data come near it,
// that is when 0 is no further below the lowest value than the span of the
// data or the margin (a plot from 0 then still gives them half its height).
struct axis_range {
    double low = 0, high = 1;
    bool from_zero = true;
};
axis_range fitted_axis(double lowest, double highest);

// A linear y axis over range, labelled with unit and, when it does not
// start at 0, with "(axis not from 0)".
std::string plot_fitted_y_axis(const axis_range &range, const std::string &unit);

// The terminal options of every plot: no enhanced text, a white background.
inline constexpr const char *plot_terminal_options = " noenhanced background \"#ffffff\"";

// Collects plots and draws them.  At most max_plots are drawn: a large
// input would otherwise make a page of hundreds of megabytes.  A page's
// kinds of plot are the add functions of a class made from this one; each
// writes its script to set output 'pN.svg', N its number, and names its data
// files pN_*.dat.
class plot_set {
  public:
    plot_set(std::string gnuplot, double timeout_s, size_t max_plots = SIZE_MAX);

    // What an add function returns for a plot that has points to draw but
    // comes after max_plots others.
    static constexpr int left_out = -2;

    // How many plots were refused with left_out.
    size_t left_out_count() const { return left_out_count_; }

    // Throws plot_error.
    void draw();

    const std::string &svg(int plot) const { return svgs_.at(size_t(plot)); }
    size_t size() const { return scripts_.size(); }

    // What gnuplot is given for a plot, before draw(): its script fragment
    // and the text of its data file called name ("" for none).  For the
    // tests, which read the ranges and styles from them.
    const std::string &script(int plot) const { return scripts_.at(size_t(plot)); }
    std::string data(const std::string &name) const;

  protected:
    // Whether a plot with points to draw is refused with left_out; counts it.
    bool leave_out();

    // The file prefix of the plot about to be added, "pN" with N its number.
    std::string next_prefix() const;

    std::string gnuplot_;
    double timeout_s_;
    size_t max_plots_;
    size_t left_out_count_ = 0;
    struct data_file {
        std::string name;
        std::string text;
    };
    std::vector<data_file> data_;
    std::vector<std::string> scripts_;  // one gnuplot script fragment per plot
    std::vector<std::string> svgs_;
};

// The largest --max-plots: far beyond any page a browser opens.
inline constexpr size_t most_plots = 1000000;

// The default of --max-plots.
inline constexpr const char *default_max_plots = "500";

// --max-plots as a decimal whole number up to most_plots (a leading zero is
// only a zero); nullopt for anything else.
std::optional<size_t> plot_limit(const std::string &text);

// gnuplot's SVG made fit for the inside of an HTML page: no XML prolog or
// doctype, and every id (with the references to it) prefixed, so that many
// plots in one page do not share ids.  Exposed for the tests.
std::string svg_for_html(const std::string &svg, const std::string &id_prefix);

}  // namespace dravik

#endif
