// SPDX-License-Identifier: Apache-2.0
#include "report_plot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "gnuplot_run.h"
#include "report_text.h"
#include "signals.h"

namespace dravik {

namespace {

std::string number(double value) {
    return plot_number(value);
}

// A point the plot can show: on its log axes a value at or below zero, or
// one out of the axis' reach (on_log_axis), has no place, and a plot of
// nothing else makes gnuplot fail.  The counts of context switches are on a
// linear axis, zero among them.
bool finite_point(const scaling_series::point &p, bool zero_too = false) {
    return std::isfinite(p.n) && p.n > 0 && std::isfinite(p.usecs) &&
           (zero_too ? p.usecs >= 0 : on_log_axis(p.usecs)) && std::isfinite(p.std_error);
}

// Colours of files 1, 2, ...; threads and processes of one file share a
// colour and differ in line and point.
const char *const file_colours[] = {"#1f5fa8", "#c4421a", "#2a8a3e", "#7b3fa0",
                                    "#a07d12", "#148a8a", "#a8326b", "#555555"};

std::string colour_of(int file) {
    return file_colours[size_t(file) % (sizeof file_colours / sizeof file_colours[0])];
}

const std::string terminal_options = " noenhanced background \"#ffffff\"";

}  // namespace

int plotter::add(const scaling_plot &plot) {
    // A page of many plots takes a while: a stop signal ends it here.
    throw_if_stopped();
    size_t data_before = data_.size();
    int id = int(scripts_.size());
    std::string prefix = next_prefix();
    std::string commands;
    double largest_n = 1;
    double lowest = 0, highest = 0;  // of the positive figures
    int data_number = 0;
    auto data_name = [&] { return prefix + "_" + std::to_string(data_number++) + ".dat"; };
    for (const scaling_series &s : plot.series) {
        bool threads = s.mode == series_mode::threads;
        // One file: a colour per mode; several: a colour per file, and the
        // modes differ in dash and point only.
        std::string colour = plot.name_files ? colour_of(s.file) : colour_of(threads ? 0 : 1);
        std::string title = threads ? "threads" : "processes";
        if (plot.name_files) title = "file " + std::to_string(s.file + 1) + " " + title;
        std::string reps, medians;
        for (const scaling_series::point &p : s.repetitions)
            if (finite_point(p, plot.switches)) {
                reps += number(p.n) + " " + number(p.usecs) + " " + number(p.std_error) + "\n";
                largest_n = std::max(largest_n, p.n);
                if (p.usecs > 0) {
                    lowest = lowest > 0 ? std::min(lowest, p.usecs) : p.usecs;
                    highest = std::max(highest, p.usecs);
                }
            }
        for (const scaling_series::point &p : s.medians)
            if (finite_point(p, plot.switches))
                medians += number(p.n) + " " + number(p.usecs) + "\n";
        if (reps.empty()) continue;
        std::string style = " lc rgb \"" + colour + "\"";
        std::string rep_file = data_name();
        data_.push_back({rep_file, reps});
        if (!commands.empty()) commands += ", ";
        commands += "'" + rep_file + "' using 1:2:3 with yerrorbars" + style +
                    (threads ? " pt 7 ps 0.7" : " pt 9 ps 0.8") + " notitle";
        if (!medians.empty()) {
            std::string median_file = data_name();
            data_.push_back({median_file, medians});
            commands += ", '" + median_file + "' using 1:2 with lines" + style + " lw 2" +
                        (threads ? " dt 1" : " dt 2") + " title \"" + title + "\"";
        }
    }
    if (commands.empty()) return -1;
    if (leave_out()) {
        data_.resize(data_before);
        return left_out;
    }

    // Ticks at the powers of two up to the largest N.
    std::string ticks;
    double top = 1;
    for (;; top *= 2) {
        append_joined(ticks, ", ", number(top));
        if (top >= largest_n) break;
    }
    std::string script;
    script += "reset\n";
    script += "set terminal svg size 800,400 font \"sans,12\"" + terminal_options + "\n";
    script += "set output '" + prefix + ".svg'\n";
    script += "set logscale x 2\n";
    script += "set xrange [0.8:" + number(top * 1.25) + "]\n";
    script += "set xtics (" + ticks + ")\n";
    script += "set xlabel \"participants N\"\n";
    // A relay's ring of one costs a thousandth of a ring of two that hands
    // off: over such a range a linear axis shows the small figures as 0.
    std::string unit = plot.per_hand_off ? "usecs per hand-off (usecs/call / N)" : "usecs/call";
    if (plot.switches) unit = "context switches per hand-off";
    script += plot_y_axis(!plot.switches && lowest > 0 && highest / lowest > 100, unit);
    script += "set grid ytics lc rgb \"#dddddd\"\n";
    script += "set key outside right top vertical Left reverse\n";
    script += "plot " + commands + "\n";
    script += "unset output\n";
    scripts_.push_back(script);
    return id;
}

int plotter::add(const histogram_plot &plot) {
    throw_if_stopped();
    double width = plot.width;
    if (plot.buckets.empty() || !std::isfinite(width) || width <= 0) return -1;
    for (const histogram_plot::bucket &b : plot.buckets)
        if (!std::isfinite(b.lower) || !std::isfinite(b.count)) return -1;
    if (leave_out()) return left_out;
    int id = int(scripts_.size());
    std::string prefix = next_prefix();

    std::string boxes;
    for (const histogram_plot::bucket &b : plot.buckets)
        boxes += number(b.lower + width / 2) + " " + number(b.count) + " " + number(width) + "\n";
    double left = plot.buckets.front().lower;
    double right = plot.buckets.back().lower + width;
    std::string bucket_file = prefix + "_0.dat";
    data_.push_back({bucket_file, boxes});
    std::string commands =
        "'" + bucket_file + "' using 1:2:3 with boxes lc rgb \"#4a7ab5\" notitle";

    std::string marks;
    double shown_right = right + width / 4;
    bool tail = plot.tail_count && std::isfinite(*plot.tail_count);
    if (tail) {
        double centre, tail_width;
        if (plot.tail_mean && std::isfinite(*plot.tail_mean)) {
            // At the tail's mean, wide enough to be seen beside bins of a
            // twenty-fifth of the span or less.
            centre = *plot.tail_mean;
            double span = std::max(right, centre) - std::min(left, centre);
            tail_width = std::max(width, span / 25);
            // A mean inside the bins (a bucket of 1 usec holds every figure
            // under a microsecond): a narrow bar in front of them.
            if (centre < right) tail_width = width / 4;
            left = std::min(left, centre - tail_width / 2);
        } else {
            // The tail is no bucket of the axis: it stands apart, after a
            // gap, wide enough for its label however narrow the buckets are.
            tail_width = std::max(width, (right - left) / 10);
            centre = right + width / 2 + tail_width;
        }
        std::string tail_file = prefix + "_1.dat";
        data_.push_back({tail_file, number(centre) + " " + number(*plot.tail_count) + " " +
                                        number(tail_width) + "\n"});
        commands += ", '" + tail_file + "' using 1:2:3 with boxes lc rgb \"#b0b0b0\" notitle";
        marks += "set label 1 \"tail: " + number(*plot.tail_count) + "\" at " + number(centre) +
                 ", " + number(*plot.tail_count) + " center front offset 0,0.8\n";
        // Room on the right for the label, which is wider than a narrow bar.
        shown_right =
            std::max(right + width / 4, centre + std::max(tail_width, (centre - left) / 12));
    }
    auto mark = [&](const std::optional<double> &at, int number_of, const char *colour,
                    const char *dash, const char *title) {
        if (!at || !std::isfinite(*at)) return;
        // A mark outside the buckets (it should not be) still shows.
        if (*at < left) left = *at - width / 4;
        if (*at > shown_right) shown_right = *at + width / 4;
        marks += "set arrow " + std::to_string(number_of) + " from " + number(*at) +
                 ", graph 0 to " + number(*at) + ", graph 1 nohead front lw 2 lc rgb \"" + colour +
                 "\" dt " + dash + "\n";
        commands += std::string(", keyentry with lines lw 2 lc rgb \"") + colour + "\" dt " + dash +
                    " title \"" + title + "\"";
    };
    mark(plot.median, 2, "#d62728", "1", "median");
    mark(plot.p95, 3, "#e08a00", "2", "p95");
    mark(plot.p99, 4, "#e08a00", "2", "p99");

    std::string script;
    script += "reset\n";
    script += "set terminal svg size 380,230 font \"sans,10\"" + terminal_options + "\n";
    script += "set output '" + prefix + ".svg'\n";
    script += "set style fill solid 0.75 border lc rgb \"#2f4f7a\"\n";
    script += "set xrange [" + number(left - width / 4) + ":" + number(shown_right) + "]\n";
    script += "set yrange [0:*]\n";
    script += "set offsets 0, 0, graph 0.12, 0\n";
    script += "set xlabel \"usecs/call\"\n";
    script += "set ylabel \"samples\"\n";
    script += "set key outside top center horizontal samplen 2\n";
    script += marks;
    script += "plot " + commands + "\n";
    script += "unset output\n";
    scripts_.push_back(script);
    return id;
}

namespace {

// The lowest and highest of every repetition's finite samples; nullopt
// when there is none.
std::optional<std::pair<double, double>> range_of(const samples_plot &plot) {
    std::optional<std::pair<double, double>> r;
    for (const samples_plot::repetition &rep : plot.repetitions)
        for (double v : rep.usecs) {
            if (!std::isfinite(v)) continue;
            if (!r) r = {v, v};
            r->first = std::min(r->first, v);
            r->second = std::max(r->second, v);
        }
    return r;
}

// A log axis when the samples span more than a factor 10 and all are
// within its reach (above zero, and no 5e-324: on_log_axis): the figures
// under a microsecond and a slow spell of a hundred show on one plot.
// Otherwise the axis is linear and draws every sample.
bool log_axis(const std::pair<double, double> &range) {
    return on_log_axis(range.first) && on_log_axis(range.second) && range.second / range.first > 10;
}

std::string small_plot_head(const std::string &prefix) {
    return "reset\nset terminal svg size 380,230 font \"sans,10\"" + terminal_options +
           "\nset output '" + prefix + ".svg'\nset grid lc rgb \"#dddddd\"\n";
}

}  // namespace

int plotter::add_cdf(const samples_plot &plot) {
    throw_if_stopped();
    std::optional<std::pair<double, double>> range = range_of(plot);
    if (!range) return -1;
    if (leave_out()) return left_out;
    int id = int(scripts_.size());
    std::string prefix = next_prefix();
    std::string commands;
    for (size_t r = 0; r < plot.repetitions.size(); ++r) {
        const samples_plot::repetition &rep = plot.repetitions[r];
        std::vector<double> sorted;
        for (double v : rep.usecs)
            if (std::isfinite(v)) sorted.push_back(v);
        if (sorted.empty()) continue;
        std::sort(sorted.begin(), sorted.end());
        // Steps from 0 at the lowest sample: the share of samples at or
        // below x, every sample its own step.
        std::string text = number(sorted.front()) + " 0\n";
        for (size_t i = 0; i < sorted.size(); ++i)
            text += number(sorted[i]) + " " + number(double(i + 1) / double(sorted.size())) + "\n";
        std::string file = prefix + "_" + std::to_string(r) + ".dat";
        data_.push_back({file, text});
        if (!commands.empty()) commands += ", ";
        commands += "'" + file + "' using 1:2 with steps lw 1.5 lc rgb \"" + colour_of(int(r)) +
                    "\" title \"rep " + std::to_string(rep.number) + "\"";
    }
    std::string script = small_plot_head(prefix);
    if (log_axis(*range)) {
        script += "set logscale x 10\nset xlabel \"usecs/call (log scale)\"\n";
    } else {
        script += "set xlabel \"usecs/call\"\n";
    }
    // One value alone would give gnuplot an empty x range.
    if (range->first == range->second) {
        double pad = range->first != 0 ? std::fabs(range->first) / 10 : 1;
        if (log_axis(*range) || range->first > 0) pad = std::min(pad, range->first / 2);
        // A tenth of 5e-324 is 0, an empty range.
        if (!(pad >= std::numeric_limits<double>::min())) pad = 1;
        script +=
            "set xrange [" + number(range->first - pad) + ":" + number(range->first + pad) + "]\n";
    }
    script += "set yrange [0:1.02]\n";
    script += "set ylabel \"share of samples\"\n";
    script += "set key bottom right samplen 2\n";
    script += "plot " + commands + "\nunset output\n";
    scripts_.push_back(script);
    return id;
}

int plotter::add_time(const samples_plot &plot) {
    throw_if_stopped();
    std::optional<std::pair<double, double>> range = range_of(plot);
    if (!range) return -1;
    if (leave_out()) return left_out;
    int id = int(scripts_.size());
    std::string prefix = next_prefix();
    // The repetitions one after another, each from its own start, a gap of
    // a twentieth of the longest between them.
    double longest = 0;
    for (const samples_plot::repetition &rep : plot.repetitions)
        for (double t : rep.t_s)
            if (std::isfinite(t)) longest = std::max(longest, t);
    double gap = longest > 0 ? longest / 20 : 1;
    double offset = 0;
    std::string commands, marks, outliers;
    for (size_t r = 0; r < plot.repetitions.size(); ++r) {
        const samples_plot::repetition &rep = plot.repetitions[r];
        std::string text;
        double end = 0;
        for (size_t i = 0; i < rep.usecs.size() && i < rep.t_s.size(); ++i) {
            double v = rep.usecs[i], t = rep.t_s[i];
            if (!std::isfinite(v) || !std::isfinite(t)) continue;
            text += number(offset + t) + " " + number(v) + "\n";
            if (i < rep.outlier.size() && rep.outlier[i])
                outliers += number(offset + t) + " " + number(v) + "\n";
            end = std::max(end, t);
        }
        if (text.empty()) continue;
        std::string file = prefix + "_" + std::to_string(r) + ".dat";
        data_.push_back({file, text});
        if (!commands.empty()) commands += ", ";
        commands += "'" + file + "' using 1:2 with lines lw 1 lc rgb \"" + colour_of(int(r)) +
                    "\" title \"rep " + std::to_string(rep.number) + "\"";
        if (offset > 0)
            marks += "set arrow from " + number(offset - gap / 2) + ", graph 0 to " +
                     number(offset - gap / 2) + ", graph 1 nohead lc rgb \"#999999\" dt 3\n";
        offset += end + gap;
    }
    if (!outliers.empty()) {
        std::string file = prefix + "_outliers.dat";
        data_.push_back({file, outliers});
        commands += ", '" + file +
                    "' using 1:2 with points pt 6 ps 0.6 lc rgb \"#333333\" title \"outlier\"";
    }
    std::string script = small_plot_head(prefix);
    script += "set xlabel \"seconds, the repetitions one after another\"\n";
    script += "set xrange [0:" + number(std::max(offset - gap, gap)) + "]\n";
    script += plot_y_axis(log_axis(*range), "usecs/call");
    script += "set key outside top center horizontal samplen 2\n";
    script += marks;
    script += "plot " + commands + "\nunset output\n";
    scripts_.push_back(script);
    return id;
}

}  // namespace dravik
