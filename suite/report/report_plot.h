// SPDX-License-Identifier: Apache-2.0
// The plots of `dravik report`, drawn by gnuplot.  What a plot shows is given
// here as numbers and a few choices only: no text from a results file can
// reach a gnuplot script or data file, because gnuplot runs backquoted text
// in strings as shell commands and its enhanced text mode eats characters.
// Every title, legend and label is a word this file makes itself.
#ifndef DRAVIK_SUITE_REPORT_PLOT_H
#define DRAVIK_SUITE_REPORT_PLOT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plot_set.h"

namespace dravik {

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
    // The figures are context switches per hand-off (voluntary + involuntary
    // per participant-call), not times: zero is a value, the axis linear.
    bool switches = false;
    std::vector<scaling_series> series;
};

// The distribution of one run: equal-width bins from their lower edges (the
// program's buckets, or bins chosen from the samples: sample_bins.h), the
// tail beyond them as one grey bar at the tail's mean with its count over
// it, and the median and the bins' upper end marked (the 95th percentile of
// the buckets, the 99th of the samples).
struct histogram_plot {
    struct bucket {
        double lower = 0;
        double count = 0;
    };
    std::vector<bucket> buckets;
    double width = 1;
    std::optional<double> tail_count;
    // Where the tail's bar stands; without it the bar stands apart, after
    // a gap beyond the bins.
    std::optional<double> tail_mean;
    std::optional<double> median;
    std::optional<double> p95;
    std::optional<double> p99;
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

// The plots of the report, drawn together (plot_set).
class plotter : public plot_set {
  public:
    using plot_set::plot_set;

    // Returns the plot's number for svg(); plots without any point to draw
    // are refused with -1, and those beyond max_plots with left_out.
    int add(const scaling_plot &plot);
    int add(const histogram_plot &plot);
    // The empirical distribution function of every repetition's samples.
    int add_cdf(const samples_plot &plot);
    // The samples against time, the repetitions one after another.
    int add_time(const samples_plot &plot);
};

}  // namespace dravik

#endif
