// The plots of `dravik report`, drawn by gnuplot.  What a plot shows is given
// here as numbers and a few choices only: no text from a results file can
// reach a gnuplot script or data file, because gnuplot runs backquoted text
// in strings as shell commands and its enhanced text mode eats characters.
// Every title, legend and label is a word this file makes itself.
#ifndef DRAVIK_SUITE_REPORT_PLOT_H
#define DRAVIK_SUITE_REPORT_PLOT_H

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

enum class series_mode { threads, processes };

// usecs/call against participants N for one file and one mode: a point per
// repetition with its error bar, and the medians joined by a line.
struct scaling_series {
    int file = 0;  // 0-based; shown as "file 1", ... when there are several
    series_mode mode = series_mode::threads;
    struct point {
        double n = 0;
        double usecs = 0;
        double std_error = 0;  // half the error bar
    };
    std::vector<point> repetitions;
    std::vector<point> medians;  // std_error unused
};

struct scaling_plot {
    bool name_files = false;    // legend says "file k threads" rather than "threads"
    bool per_hand_off = false;  // the figures are usecs/call divided by N
    std::vector<scaling_series> series;
};

// The distribution of one run: equal-width buckets from their lower edges,
// the tail above the 95th percentile beside them, the median and the 95th
// percentile marked.
struct histogram_plot {
    struct bucket {
        double lower = 0;
        double count = 0;
    };
    std::vector<bucket> buckets;
    double width = 1;
    std::optional<double> tail_count;
    std::optional<double> median;
    std::optional<double> p95;
};

// The samples of one configuration, a line per repetition: each sample is
// the mean of one batch cycle.
struct samples_plot {
    struct repetition {
        int number = 1;             // the round of --repeat, shown in the legend
        std::vector<double> usecs;  // finite samples, in time order
        std::vector<double> t_s;    // the end of each cycle, seconds from the first
        std::vector<bool> outlier;  // removed by the outlier rule
    };
    std::vector<repetition> repetitions;
};

// Collects plots, draws them all with one gnuplot run in a private scratch
// directory, and hands back each plot's SVG, ready to be inlined in HTML.
// At most max_plots are drawn: a large results file would otherwise make a
// page of hundreds of megabytes.
class plotter {
  public:
    plotter(std::string gnuplot, double timeout_s, size_t max_plots = SIZE_MAX);

    // What add() returns for a plot that has points to draw but comes after
    // max_plots others.
    static constexpr int left_out = -2;

    // Returns the plot's number for svg(); plots without any point to draw
    // are refused with -1, and those beyond max_plots with left_out.
    int add(const scaling_plot &plot);
    int add(const histogram_plot &plot);
    // The empirical distribution function of every repetition's samples.
    int add_cdf(const samples_plot &plot);
    // The samples against time, the repetitions one after another.
    int add_time(const samples_plot &plot);

    // How many plots add() refused with left_out.
    size_t left_out_count() const { return left_out_count_; }

    // Throws plot_error.
    void draw();

    const std::string &svg(int plot) const { return svgs_.at(size_t(plot)); }
    size_t size() const { return scripts_.size(); }

  private:
    // Whether a plot with points to draw is refused with left_out; counts it.
    bool leave_out();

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

// gnuplot's SVG made fit for the inside of an HTML page: no XML prolog or
// doctype, and every id (with the references to it) prefixed, so that many
// plots in one page do not share ids.  Exposed for the tests.
std::string svg_for_html(const std::string &svg, const std::string &id_prefix);

}  // namespace dravik

#endif
