// SPDX-License-Identifier: Apache-2.0
// The sections of the report's page, each written on its own from the
// files: the title with the files, the machine, the environment warnings,
// the summary, and one section per program and variant.  Every text that
// comes from a results file is escaped where it is written.
#ifndef DRAVIK_SUITE_REPORT_SECTIONS_H
#define DRAVIK_SUITE_REPORT_SECTIONS_H

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "report_html.h"
#include "report_plot.h"
#include "report_records.h"
#include "results_read.h"

namespace dravik::report_parts {

// The title of the page and the table of its files.
void write_title(std::ostringstream &page, const std::vector<results_file> &files);

// The machine context of every file side by side, differences marked.
void write_context(std::ostringstream &page, const std::vector<results_file> &files);

// The environment warnings of each file, and whether its run was interrupted.
void write_warnings(std::ostringstream &page, const std::vector<results_file> &files);

// The summary and batch tables of each file, as `dravik run` prints them.
void write_summary(std::ostringstream &page, const std::vector<results_file> &files);

// A figure above zero out of a log axis' reach (on_log_axis: 5e-324, or
// over 1e307), left out of the scaling plot and named under it.
struct off_axis_figure {
    std::string key;
    size_t file = 0;
    int repetition = 0;
    double figure = 0;
};

// The plots of one variant's section, as plotter::add numbered them.
struct section_plots {
    int scaling = -1;
    size_t scaling_left_out = 0;  // points at or below zero
    std::vector<off_axis_figure> scaling_off_axis;
    // Per file, per configuration: the histogram's plot, -1 for none.
    std::vector<std::vector<int>> histograms;
    // For the relays: usecs/call / N against N, as the summary's per
    // hand-off row; -1 for none.
    int per_hand_off = -1;
    // For the relays: context switches per hand-off against N; -1 for none.
    int switches = -1;
    // Per file, per configuration, from the samples: the empirical
    // distribution and the samples against time; -1 for none.
    std::vector<std::vector<int>> cdfs, times;
};

// A figure at or below zero (a hostile or broken file) has no place on the
// plot's log axis; such points are left out and counted in left_out, and
// those above zero that a log axis cannot draw either are left out into
// off_axis.
scaling_plot scaling_of(const variant_group &g, size_t files, size_t &left_out,
                        std::vector<off_axis_figure> &off_axis);

// Whether any repetition of the section carries samples or percentiles: a
// file of an earlier version has none, and its section is drawn as before.
bool has_samples(const variant_group &g);

// The relay's cost of one hand-off, usecs/call / N, against N > 1; no series
// for a program that hands nothing on.
scaling_plot per_hand_off_of(const variant_group &g, size_t files);

// Whether any configuration of the section has counters.
bool has_counters(const variant_group &g);

// The relay's context switches per hand-off (voluntary + involuntary per
// participant-call) against N > 1; no series for a program that hands
// nothing on.
scaling_plot switches_of(const variant_group &g, size_t files);

// The samples of a configuration's repetitions that carry any.
samples_plot samples_of(const configuration &c);

// The finite samples of a run's series, in time order; none without one.
std::vector<double> sample_values_of(const run_entry &run);

// The distribution of a run: from its samples when it has any (bins chosen
// from the data, sample_bins.h), else from its buckets; nullopt when it has
// neither.
std::optional<histogram_plot> histogram_of(const run_entry &run);

// The section of one program and variant: its scaling plot and the
// histogram of each of its configurations.
void write_variant(std::ostringstream &page, const variant_group &g, size_t index,
                   const std::vector<results_file> &files, const section_plots &plotted,
                   const plotter &plots, const report_choice &choice);

}  // namespace dravik::report_parts

#endif
