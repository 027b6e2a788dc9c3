// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "report_sections.h"
#include "report_text.h"
#include "run_facts.h"
#include "sample_bins.h"
#include "summary.h"

namespace dravik::report_parts {

namespace {

// The figure as the results file has it: the shortest text that reads back
// as it (5e-324, not 4.94065646e-324).
std::string shortest_text(double value) {
    // The longest shortest form of a double, such as -2.2250738585072014e-308, takes 24
    // characters, so 40 always suffice and the error code needs no test. to_chars writes no
    // terminating zero, which is why the string is built from r.ptr.
    char text[40];
    std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

// Each level of the record may be absent: no stats, no trimmed part or no median all come out as
// nullopt, and the caller picks its own fallback.
std::optional<double> trimmed_median(const run_entry &run) {
    return run.stats && run.stats->trimmed ? run.stats->trimmed->median : std::nullopt;
}

// Any kind other than never gets the text about threads, so call this only for the two kinds that
// write_variant tests for.
std::string no_hand_off_note(hand_off kind) {
    if (kind == hand_off::never)
        return "Nothing hands off here, with threads or processes: flock locks belong to the "
               "open file description, which every participant shares, so no participant ever "
               "waits for another. The figures are the cost of the calls alone.";
    return "With threads (one process, -T N) nothing hands off: record locks belong to the "
           "process, so threads of one process never wait for each other. Only the processes "
           "line measures hand-offs.";
}

std::string shape_words(const configuration &c) {
    switch (c.kind) {
        case shape::single:
            return "N = 1";
        case shape::threads:
            return "N = " + std::to_string(c.n()) + ", threads";
        case shape::processes:
            return "N = " + std::to_string(c.n()) + ", processes";
        case shape::mixed:
            return "N = " + std::to_string(c.n()) + ", " + std::to_string(c.processes) +
                   " processes of " + std::to_string(c.threads) + " threads";
    }
    // Reached only by a value outside the four cases above; it keeps the function from running off
    // its end.
    return "";
}

// The caption's head of a configuration's figure: its key, file and shape.
void write_caption_head(std::ostringstream &page, const configuration &c, size_t f, bool several) {
    // The figcaption is left open on purpose: the callers add their own details and must close
    // both it and the figure.
    page << "<figcaption><code>" << html_escape(c.key) << "</code>";
    if (several) page << " (" << file_label(f) << ")";
    page << "<br>" << shape_words(c);
}

void write_histogram(std::ostringstream &page, const configuration &c, size_t f, bool several,
                     int plot, const plotter &plots) {
    // The caption describes this one repetition, chosen among those that ran well. It is null when
    // none did, and then the caption lists what became of each repetition instead.
    const run_entry *run = single_run_of(c.ran_well);
    page << "<figure class=\"histogram\">\n";
    // A negative number means there is no drawing. The figure is written all the same, so that its
    // caption can say what is known of the configuration.
    if (plot >= 0) page << plots.svg(plot) << "\n";
    write_caption_head(page, c, f, several);
    if (!run) {
        page << ". No repetition ran well:";
        for (const run_entry *r : c.runs) {
            // The status as the file names it; a run without one is unknown.
            bool named = r->status != run_status::other || r->status_text;
            page << " repetition " << r->repetition << " "
                 << html_escape(named ? status_text_of(*r) : "unknown");
            if (r->message) page << " (" << html_escape(*r->message) << ")";
            page << ";";
        }
        page << "</figcaption>\n</figure>\n";
        return;
    }
    const std::optional<distribution_record> &dist = run->distribution;
    // The count is of all repetitions, failed ones too, since the number shown is a repetition's
    // own: "repetition 3 of 5, the median". With a single repetition the word median would say
    // nothing and is dropped.
    page << "; repetition " << run->repetition << " of " << c.runs.size()
         << (c.runs.size() > 1 ? ", the median" : "");
    // A program's result line always names its test.
    if (run->result && !run->result->name.empty())
        page << "; test name <code>" << html_escape(run->result->name) << "</code>";
    if (run->batch) page << "; batch " << plain_number(double(*run->batch));
    if (run->result && run->result->samples)
        page << "; " << plain_number(double(*run->result->samples)) << " samples";
    page << "<br>";
    std::optional<double> median = trimmed_median(*run);
    page << "median " << (median ? short_figure(*median) : "n/a");
    page << ", 95th percentile " << (dist && dist->p95 ? short_figure(*dist->p95) : "n/a");
    // The test is whether a count was recorded, not whether it is above zero; the counts below are
    // tested the same way.
    if (dist && dist->tail && dist->tail->count) {
        std::optional<double> mean = dist->tail->mean;
        page << "; tail beyond it: " << plain_number(double(*dist->tail->count))
             << " samples, mean " << (mean ? short_figure(*mean) : "n/a");
    }
    if (dist && dist->not_finite)
        page << "; " << plain_number(double(*dist->not_finite)) << " samples not finite";
    if (dist && dist->data_dropped)
        page << "; " << plain_number(double(*dist->data_dropped)) << " samples dropped";
    // The bins are computed again by the same two calls that histogram_of makes, so the caption's
    // numbers agree with the bars. Change how one of the two gets its bins and the other must
    // follow. When bins_of yields nothing, the plot came from the recorded buckets and this
    // sentence is left out.
    if (std::optional<sample_bins> bins =
            plot >= 0 ? bins_of(sample_values_of(*run)) : std::nullopt) {
        page << "<br>drawn from " << plain_number(double(bins->samples))
             << " samples: " << bins->counts.size() << (bins->counts.size() == 1 ? " bin" : " bins")
             << " of " << short_figure(bins->width) << " up to their 99th percentile "
             << short_figure(bins->p99);
        if (bins->tail_count > 0)
            page << "; above it " << plain_number(double(bins->tail_count)) << " samples, mean "
                 << short_figure(bins->tail_mean);
    }
    // write_variant does not call here for a plot that was left out by the limit, so a negative
    // number at this point means that there was nothing to draw.
    if (plot < 0) page << ". No distribution to draw";
    if (!run->warnings.empty()) {
        page << "<br>warnings:";
        for (const std::string &w : run->warnings) page << " " << html_escape(w);
    }
    page << "</figcaption>\n</figure>\n";
}

// Why a plot is missing, and the two options that bring it back.
std::string left_out_words(const report_choice &choice) {
    // The text holds code elements, so it must go onto the page without html_escape, which would
    // show the tags as text.
    return "this page draws at most " + std::to_string(choice.max_plots) +
           " plots; choose them with <code>--only REGEX</code> or draw more with "
           "<code>--max-plots N</code>.";
}

// The median over the repetitions of one percentile, as the summary takes
// the median of their figures.
std::optional<double> median_percentile(const configuration &c,
                                        std::optional<double> percentiles_record::*which) {
    // The member pointer picks the percentile, so one function serves every column of the table.
    // Values that are missing or not finite are dropped first: a NaN has no place in an order and
    // would spoil a median. The values left may come from fewer repetitions than ran well.
    std::vector<double> values;
    for (const run_entry *run : c.ran_well)
        if (run->percentiles)
            if (std::optional<double> v = (*run->percentiles).*which; v && std::isfinite(*v))
                values.push_back(*v);
    return median_of(values);
}

void write_percentiles(std::ostringstream &page, const variant_group &g, size_t index,
                       size_t files) {
    struct column {
        const char *name;
        std::optional<double> percentiles_record::*which;
    };
    // The heading and the cells of each row both run over this array, so a new percentile needs
    // one more entry here and nothing else in the table.
    const column columns[] = {{"p50", &percentiles_record::p50},
                              {"p90", &percentiles_record::p90},
                              {"p99", &percentiles_record::p99},
                              {"p99.9", &percentiles_record::p99_9},
                              {"max", &percentiles_record::max}};
    page << "<h3>Percentiles</h3>\n<p>usecs/call over every finite sample of a repetition, "
            "outliers included, the median over the repetitions that ran well. Each sample is "
            "the mean of one batch cycle: the tails are of batch means, not of single "
            "calls.</p>\n";
    page << "<table class=\"percentiles\" id=\"percentiles-" << index + 1
         << "\">\n<tr><th>key</th>";
    if (files > 1) page << "<th>file</th>";
    page << "<th>N</th>";
    for (const column &col : columns) page << "<th>" << col.name << "</th>";
    page << "<th>repetitions</th></tr>\n";
    // Every configuration gets a row, even one without percentiles, whose cells are then all
    // dashes.
    for (size_t f = 0; f < files; ++f)
        for (const configuration &c : g.per_file[f]) {
            page << "<tr><td><code>" << html_escape(c.key) << "</code></td>";
            if (files > 1) page << "<td>" << file_label(f) << "</td>";
            page << "<td>" << html_escape(shape_words(c)) << "</td>";
            // Counts the repetitions that ran well and have a percentiles record, set against all
            // repetitions: of 5 runs with 4 that ran well and 3 that hold percentiles, the last
            // column reads "3 of 5".
            size_t with = 0;
            for (const run_entry *run : c.ran_well) with += run->percentiles ? 1 : 0;
            for (const column &col : columns) {
                std::optional<double> v = median_percentile(c, col.which);
                if (v)
                    page << "<td class=\"figure\">" << short_figure(*v) << "</td>";
                else
                    page << "<td class=\"none\">&#8211;</td>";
            }
            page << "<td class=\"figure\">" << with << " of " << c.runs.size() << "</td></tr>\n";
        }
    page << "</table>\n";
}

// The plot number goes straight to plots.svg, so it must be zero or more; write_variant tests that
// before the call. The cdf flag picks the class and the wording only, the drawing itself being
// settled by the number.
void write_sample_figure(std::ostringstream &page, const configuration &c, size_t f, bool several,
                         int plot, const plotter &plots, bool cdf) {
    page << "<figure class=\"" << (cdf ? "cdf" : "time") << "\">\n" << plots.svg(plot) << "\n";
    write_caption_head(page, c, f, several);
    size_t with = 0;
    long long samples = 0;
    // Only repetitions that ran well and kept a series are counted, the same ones that samples_of
    // goes through.
    for (const run_entry *run : c.ran_well)
        if (run->series) {
            ++with;
            samples += (long long)run->series->usecs_per_call.size();
        }
    page << "; "
         << (cdf ? "the share of samples at or below each usecs/call"
                 : "usecs/call of "
                   "each sample "
                   "against the "
                   "end of its "
                   "cycle");
    page << ", a line per repetition (" << with << (with == 1 ? " repetition, " : " repetitions, ")
         << plain_number(double(samples)) << " samples)";
    // The circles belong to the plot against time alone, so the caption for the distribution does
    // not mention them.
    if (!cdf) page << "; circles mark the samples the outlier rule removed";
    page << ".</figcaption>\n</figure>\n";
}

// voluntary + involuntary context switches per participant-call of a run.
std::optional<double> switches_per_call(const run_entry &run) {
    // Both counters must be there: with one missing, the other alone would pass for the whole.
    // Testing the sum for finiteness covers a NaN or an infinity in either part as well as an
    // overflow of the addition.
    if (!run.counters) return std::nullopt;
    std::optional<double> v = run.counters->per_call("voluntary_context_switches"),
                          i = run.counters->per_call("involuntary_context_switches");
    if (!v || !i || !std::isfinite(*v + *i)) return std::nullopt;
    return *v + *i;
}

// The counters a table shows, when any configuration has them: getrusage's
// from the repetitions, the perf events' from the counted run.
void write_counters(std::ostringstream &page, const variant_group &g, size_t index, size_t files) {
    // Indexed by file and then by configuration, in the order of g.per_file. The loop that writes
    // the rows looks its counts up by the same two indexes, so both loops must go through the
    // configurations alike.
    std::vector<std::vector<std::map<std::string, double>>> values(files);
    for (size_t f = 0; f < files; ++f)
        for (const configuration &c : g.per_file[f])
            values[f].push_back(counters_of_key(c.ran_well, c.counted));
    // A column for each counter some configuration has.
    std::vector<const char *> shown;
    // The columns follow the order of counter_names, not the alphabetical order of the maps. A
    // counter that no configuration has gets no column, while one that a single configuration has
    // gets a column for all of them.
    for (const char *name : counter_names) {
        bool any = false;
        for (const auto &list : values)
            for (const auto &counts : list) any = any || counts.count(name) > 0;
        if (any) shown.push_back(name);
    }
    // Returning before the heading is written lets write_variant call this for every variant
    // without asking first.
    if (shown.empty()) return;
    page << "<h3>Counters</h3>\n<p>Counts per participant-call (a relay's: per hand-off), "
            "from the first start barrier to the last end barrier of each participant. The "
            "getrusage counts are the median over the repetitions that ran well; the perf "
            "counts come from the counted run (<code>dravik run --counters</code>), whose figure "
            "is in no plot or table of figures. A relay's hand-off costs about one voluntary "
            "context switch; involuntary switches are preemption; a migration is the scheduler "
            "moving a participant to another CPU.</p>\n";
    page << "<table class=\"counters\" id=\"counters-" << index + 1 << "\">\n<tr><th>key</th>";
    if (files > 1) page << "<th>file</th>";
    page << "<th>N</th>";
    for (const char *name : shown) page << "<th>" << html_escape(name) << "</th>";
    page << "<th>counted runs</th></tr>\n";
    for (size_t f = 0; f < files; ++f)
        for (size_t i = 0; i < g.per_file[f].size(); ++i) {
            const configuration &c = g.per_file[f][i];
            page << "<tr><td><code>" << html_escape(c.key) << "</code></td>";
            if (files > 1) page << "<td>" << file_label(f) << "</td>";
            page << "<td>" << html_escape(shape_words(c)) << "</td>";
            for (const char *name : shown) {
                // find, not the index operator, keeps an absent counter apart from a measured
                // zero: the first shows a dash, the second a figure. The index operator would also
                // insert a zero into the map.
                auto found = values[f][i].find(name);
                if (found != values[f][i].end())
                    page << "<td class=\"figure\">" << short_figure(found->second) << "</td>";
                else
                    page << "<td class=\"none\">&#8211;</td>";
            }
            // This is the number of counted runs alone; a row can show 0 here and still have the
            // figures that come from its repetitions.
            page << "<td class=\"figure\">" << c.counted.size() << "</td></tr>\n";
        }
    page << "</table>\n";
}

}  // namespace

// Looks in both places from which write_counters takes its values, since either the repetitions or
// the counted runs may be the only ones with counters.
bool has_counters(const variant_group &g) {
    for (const std::vector<configuration> &list : g.per_file)
        for (const configuration &c : list) {
            for (const run_entry *run : c.ran_well)
                if (run->counters) return true;
            for (const run_entry *run : c.counted)
                if (run->counters) return true;
        }
    return false;
}

// The relays' plots against N from 2 on (a ring of one hands nothing on:
// the summary's row starts at 2), threads and processes each a series per
// file: every ok repetition's point and the median of the configuration.
template <class point_of, class median_at>
scaling_plot relay_plot(const variant_group &g, size_t files, point_of point, median_at median) {
    // The two callables decide what is plotted, this function only where. point takes a
    // configuration and an index into its ran_well and may return nullopt to skip that repetition;
    // median takes the configuration and returns the value the line passes through, or nullopt for
    // a gap.
    scaling_plot plot;
    plot.name_files = files > 1;
    // A variant that is no relay yields a plot without series, on which a caller can see that
    // there is nothing to draw.
    if (g.kind == hand_off::not_a_relay) return plot;
    for (size_t f = 0; f < files; ++f)
        for (series_mode mode : {series_mode::threads, series_mode::processes}) {
            scaling_series s;
            s.file = int(f);
            s.mode = mode;
            shape wanted = mode == series_mode::threads ? shape::threads : shape::processes;
            for (const configuration &c : g.per_file[f]) {
                // A threads or processes configuration with N below 2 has no neighbour to wake, so
                // it is passed over along with the shapes of the other series.
                if (c.kind != wanted || c.n() < 2) continue;
                double n = double(c.n());
                for (size_t i = 0; i < c.ran_well.size(); ++i)
                    if (std::optional<scaling_series::point> p = point(c, i))
                        s.repetitions.push_back(*p);
                // The third value is the error of a point. A median is drawn without one, hence
                // the 0.
                if (std::optional<double> m = median(c)) s.medians.push_back({n, *m, 0});
            }
            // A series without any point is not added, so the plot does not name a line that is
            // not there.
            if (!s.repetitions.empty()) plot.series.push_back(std::move(s));
        }
    return plot;
}

scaling_plot switches_of(const variant_group &g, size_t files) {
    auto point = [](const configuration &c, size_t i) -> std::optional<scaling_series::point> {
        std::optional<double> v = switches_per_call(*c.ran_well[i]);
        if (!v) return std::nullopt;
        return scaling_series::point{double(c.n()), *v, 0};
    };
    // The median is taken over the same values that the points show, as both skip the runs for
    // which switches_per_call has no answer.
    auto median = [](const configuration &c) {
        std::vector<double> counts;
        for (const run_entry *run : c.ran_well)
            if (std::optional<double> v = switches_per_call(*run)) counts.push_back(*v);
        return median_of(counts);
    };
    scaling_plot plot = relay_plot(g, files, point, median);
    // Set only now because relay_plot builds and returns a fresh plot that knows nothing of what
    // its values mean.
    plot.switches = true;
    return plot;
}

// Either kind of record is enough. Percentiles may be there without the series itself, and then
// the percentiles table has something to show although no sample can be drawn.
bool has_samples(const variant_group &g) {
    for (const std::vector<configuration> &list : g.per_file)
        for (const configuration &c : list)
            for (const run_entry *run : c.ran_well)
                if (run->series || run->percentiles) return true;
    return false;
}

scaling_plot per_hand_off_of(const variant_group &g, size_t files) {
    auto point = [](const configuration &c, size_t i) -> std::optional<scaling_series::point> {
        // figures runs parallel to ran_well: figures[i] is the figure of ran_well[i]. Reordering
        // or filtering one without the other would pair a figure with the error of a different
        // run.
        double n = double(c.n()), figure = c.figures[i];
        // Written as a negated comparison so that a NaN is dropped too; figure <= 0 would let it
        // through.
        if (!(figure > 0)) return std::nullopt;
        const run_entry &run = *c.ran_well[i];
        std::optional<double> se =
            run.stats && run.stats->trimmed ? run.stats->trimmed->std_error : std::nullopt;
        // The error is divided by N like the figure, to stay on the same scale. With N = 4, a
        // figure of 8 usecs with an error of 0.4 becomes 2 with an error of 0.1. A missing or
        // infinite error becomes 0, and the point stays.
        return scaling_series::point{n, figure / n, se && std::isfinite(*se) ? *se / n : 0.0};
    };
    auto median = [](const configuration &c) -> std::optional<double> {
        // Dividing after taking the median gives the same as taking the median of divided figures,
        // since N is the same for the whole configuration.
        std::optional<double> m = median_of(c.figures);
        if (!m || !(*m > 0)) return std::nullopt;
        return *m / double(c.n());
    };
    scaling_plot plot = relay_plot(g, files, point, median);
    plot.per_hand_off = true;
    return plot;
}

// Turns the recorded series into one line per repetition. The usecs, time and outlier lists of a
// repetition grow together, so that index k means the same sample in all three; a sample that is
// skipped must be skipped in all of them.
samples_plot samples_of(const configuration &c) {
    samples_plot plot;
    for (const run_entry *run : c.ran_well) {
        if (!run->series) continue;
        const series_record &series = *run->series;
        samples_plot::repetition rep;
        rep.number = run->repetition;
        // The reader refuses arrays of different lengths; a sample without
        // its time or value is left out.
        for (size_t i = 0; i < series.usecs_per_call.size() && i < series.t_us.size(); ++i) {
            const std::optional<double> &v = series.usecs_per_call[i], &t = series.t_us[i];
            if (!v || !t || !std::isfinite(*v) || !std::isfinite(*t)) continue;
            rep.usecs.push_back(*v);
            // Microseconds become seconds: 2500000 is stored as 2.5.
            rep.t_s.push_back(*t / 1e6);
            // The list of outlier flags may be shorter than the samples or empty; a sample without
            // a flag counts as kept.
            rep.outlier.push_back(i < series.outlier.size() && series.outlier[i]);
        }
        // A repetition whose samples were all unusable is dropped, so a plot without repetitions
        // means that nothing can be drawn.
        if (!rep.usecs.empty()) plot.repetitions.push_back(std::move(rep));
    }
    return plot;
}

// Both outputs are added to and never cleared here, so the caller has to start with a zero count
// and an empty list. A figure can miss the plot in two ways: at or below zero it is only counted,
// while a positive one beyond the axis is listed with its key, file and repetition.
scaling_plot scaling_of(const variant_group &g, size_t files, size_t &left_out,
                        std::vector<off_axis_figure> &off_axis) {
    scaling_plot plot;
    plot.name_files = files > 1;
    for (size_t f = 0; f < files; ++f) {
        for (series_mode mode : {series_mode::threads, series_mode::processes}) {
            scaling_series s;
            s.file = int(f);
            s.mode = mode;
            shape wanted = mode == series_mode::threads ? shape::threads : shape::processes;
            for (const configuration &c : g.per_file[f]) {
                // The run at N = 1 is neither threads nor processes and goes into both series, so
                // that each line starts from it. Mixed shapes match neither series and stay out.
                if (c.kind != shape::single && c.kind != wanted) continue;
                for (size_t i = 0; i < c.ran_well.size(); ++i) {
                    double figure = c.figures[i];
                    // Also true for a NaN, which compares false with everything. This test comes
                    // before the one for the axis, so that the list of off-axis figures holds
                    // positive ones only.
                    if (!(figure > 0)) {
                        ++left_out;
                        continue;
                    }
                    const run_entry &run = *c.ran_well[i];
                    if (!on_log_axis(figure)) {
                        // N = 1 is on both series: named once.
                        if (mode == series_mode::threads || c.kind != shape::single)
                            off_axis.push_back({c.key, f, run.repetition, figure});
                        continue;
                    }
                    std::optional<double> se = run.stats && run.stats->trimmed
                                                   ? run.stats->trimmed->std_error
                                                   : std::nullopt;
                    s.repetitions.push_back(
                        {double(c.n()), figure, se && std::isfinite(*se) ? *se : 0.0});
                }
                // The median is tested on its own: it is taken over all the figures of the
                // configuration, and even when some of them are on the axis the median may not be.
                if (std::optional<double> m = median_of(c.figures); m && on_log_axis(*m))
                    s.medians.push_back({double(c.n()), *m, 0});
            }
            // Without a point the series is dropped. A variant that ran only at N = 1 gives two
            // series with the same points.
            if (!s.repetitions.empty()) plot.series.push_back(std::move(s));
        }
    }
    return plot;
}

// Keeps the recorded order and drops samples that are missing or not finite. The result is empty
// both for a run without a series and for one without a usable sample, so callers need not tell
// the two apart.
std::vector<double> sample_values_of(const run_entry &run) {
    std::vector<double> values;
    if (!run.series) return values;
    for (const std::optional<double> &v : run.series->usecs_per_call)
        if (v && std::isfinite(*v)) values.push_back(*v);
    return values;
}

// Tries two sources in turn. The samples themselves are preferred, with bins chosen from the data
// up to their 99th percentile; without them the buckets that the run recorded are used, which end
// at the 95th. The result has p99 set in the first case and can have p95 set in the second.
// nullopt means that neither source can be drawn.
std::optional<histogram_plot> histogram_of(const run_entry &run) {
    histogram_plot h;
    h.median = trimmed_median(run);
    // A run without a trimmed median is still marked at its figure.
    if (!h.median) h.median = figure_of(run);
    if (std::optional<sample_bins> bins = bins_of(sample_values_of(run))) {
        // Each edge is computed from the lower end and not by adding up widths, so rounding errors
        // do not pile up: with lower 2 and width 0.5, bin 3 starts at 3.5.
        for (size_t i = 0; i < bins->counts.size(); ++i)
            h.buckets.push_back({bins->lower + double(i) * bins->width, double(bins->counts[i])});
        h.width = bins->width;
        h.p99 = bins->p99;
        // With an empty tail both fields are left as they are, since a mean over no samples would
        // mean nothing.
        if (bins->tail_count > 0) {
            h.tail_count = double(bins->tail_count);
            h.tail_mean = bins->tail_mean;
        }
        return h;
    }
    if (!run.distribution || run.distribution->buckets.empty()) return std::nullopt;
    const distribution_record &dist = *run.distribution;
    for (const bucket_record &b : dist.buckets) {
        // A bucket without its lower edge cannot be placed, and leaving it out would draw a gap
        // that the data does not have, so the whole histogram is given up. A bucket without a
        // count is different: its place is known, and it is drawn as empty.
        if (!b.lower) return std::nullopt;
        h.buckets.push_back({*b.lower, b.count ? double(*b.count) : 0});
    }
    h.p95 = dist.p95;
    if (h.buckets.size() >= 2) {
        // Takes all buckets to be as wide as the first and to come in rising order; only the
        // distance between the first two is looked at.
        h.width = h.buckets[1].lower - h.buckets[0].lower;
    } else {
        // One bucket does not show its width. The programs' widths are
        // whole numbers of at least 1, about a 31st of the span up to the
        // 95th percentile: nearly always 1 when a single bucket holds it all.
        double span = h.p95 ? *h.p95 - h.buckets[0].lower + 1 : 1;
        h.width = std::max(1.0, std::ceil(span / 31));
    }
    // The tail is copied only with a recorded count; its mean may still be missing, and is then
    // passed on as such.
    if (dist.tail && dist.tail->count) {
        h.tail_count = double(*dist.tail->count);
        h.tail_mean = dist.tail->mean;
    }
    return h;
}

// Writes one variant's section from plots that were already made. In plotted, a number of zero or
// more names a drawing, plotter::left_out says that the limit on plots kept it out, and any other
// negative value says that there was nothing to draw. The tables do not depend on the limit. The
// index is used for the ids, counted from 1, and has to differ from variant to variant or the ids
// would clash.
void write_variant(std::ostringstream &page, const variant_group &g, size_t index,
                   const std::vector<results_file> &files, const section_plots &plotted,
                   const plotter &plots, const report_choice &choice) {
    page << "<section class=\"variant\" id=\"variant-" << index + 1 << "\">\n<h2>"
         << html_escape(g.name) << "</h2>\n";
    if (g.kind == hand_off::never || g.kind == hand_off::across_processes)
        page << "<p class=\"note\">" << html_escape(no_hand_off_note(g.kind)) << "</p>\n";
    if (plotted.scaling >= 0) {
        page << "<figure class=\"scaling\">\n" << plots.svg(plotted.scaling) << "\n";
        page << "<figcaption>usecs/call against the participants N (log scale): a point per "
                "repetition with &#177; its trimmed standard error, the line joins the medians; "
                "solid for threads, dashed for processes.";
        // The file labels are explained by their paths once, under the first plot; with a single
        // file the labels do not appear at all.
        if (files.size() > 1)
            for (size_t f = 0; f < files.size(); ++f)
                page << " " << file_label(f) << ": <code>" << html_escape(files[f].path)
                     << "</code>" << (f + 1 < files.size() ? ";" : ".");
        page << "</figcaption>\n</figure>\n";
    } else if (plotted.scaling == plotter::left_out) {
        page << "<p class=\"empty\">The scaling plot was left out: " << left_out_words(choice)
             << "</p>\n";
    } else if (plotted.scaling_left_out > 0) {
        // Told apart from the case below by the count: here some repetitions ran well, but their
        // figures were at or below zero.
        page << "<p class=\"empty\">No figure of this variant can be plotted.</p>\n";
    } else {
        page << "<p class=\"empty\">No run of this variant ran well: nothing to plot.</p>\n";
    }
    // Stands apart from the chain above, because figures can be missing from a plot that was drawn
    // as well as from one that was not.
    if (size_t n = plotted.scaling_left_out; n > 0)
        page << "<p class=\"note\">" << n << (n == 1 ? " figure is" : " figures are")
             << " left out of the plot: usecs/call at or below zero is no time a call can take, "
                "and a log axis cannot show it.</p>\n";
    if (!plotted.scaling_off_axis.empty()) {
        page << "<p class=\"note\" id=\"off-axis-" << index + 1 << "\">Left out of the plots, "
             << "as a log axis cannot show a figure under 1e-307 or over 1e307 usecs/call:";
        const std::vector<off_axis_figure> &named = plotted.scaling_off_axis;
        // These figures are printed with shortest_text, as they lie at the far ends of the range
        // of a double and the reader should be able to find them in the results file.
        for (size_t k = 0; k < named.size(); ++k)
            page << " <code>" << html_escape(named[k].key) << "</code>"
                 << (files.size() > 1 ? " (" + file_label(named[k].file) + ")" : "")
                 << " repetition " << named[k].repetition << ", " << shortest_text(named[k].figure)
                 << (k + 1 < named.size() ? ";" : ".");
        page << "</p>\n";
    }
    // There is no last else here, nor for the switches below: a variant without such a plot, such
    // as one that is no relay, passes without a word.
    if (plotted.per_hand_off >= 0) {
        page << "<figure class=\"scaling per-hand-off\">\n"
             << plots.svg(plotted.per_hand_off)
             << "\n<figcaption>The cost of one hand-off, usecs/call divided by N, against N "
                "from 2 (a trip around a ring of N grows with N by construction): whether one "
                "hand-off gets dearer as the ring grows. As above, a point per repetition, the "
                "line joins the medians; solid for threads, dashed for processes.</figcaption>\n"
                "</figure>\n";
    } else if (plotted.per_hand_off == plotter::left_out) {
        page << "<p class=\"empty\">The plot per hand-off was left out: " << left_out_words(choice)
             << "</p>\n";
    }
    if (plotted.switches >= 0) {
        page << "<figure class=\"scaling switches\">\n"
             << plots.svg(plotted.switches)
             << "\n<figcaption>Context switches per hand-off (voluntary + involuntary, getrusage, "
                "per participant-call) against N from 2: about 1 where each hand-off puts the "
                "waiter to sleep and wakes the next; more is preemption; far less means the "
                "participants seldom sleep (both ends on one CPU, or a lock that is never "
                "contended). A point per repetition, the line joins the medians; solid for "
                "threads, dashed for processes.</figcaption>\n</figure>\n";
    } else if (plotted.switches == plotter::left_out) {
        page << "<p class=\"empty\">The plot of context switches per hand-off was left out: "
             << left_out_words(choice) << "</p>\n";
    }
    // Asked once and used three times, so that the percentiles table and the two descriptions of
    // the plots agree on whether there are samples.
    bool samples = has_samples(g);
    if (samples) write_percentiles(page, g, index, files.size());
    write_counters(page, g, index, files.size());
    if (samples)
        page << "<h3>Distributions</h3>\n<p>One histogram per configuration, from the samples of "
                "its median repetition: bins chosen from the data (the Freedman-Diaconis width "
                "over the samples up to their 99th percentile, 10 to 100 bins), and the samples "
                "above the 99th percentile as one grey bar at their mean, their count over it. A "
                "repetition without samples is drawn from its buckets (the lowest 95 % of the "
                "samples), its tail beyond the 95th percentile likewise.";
    else
        page << "<h3>Distributions</h3>\n<p>One histogram per configuration, from the buckets of "
                "its median repetition (the lowest 95 % of the samples), and the tail beyond the "
                "95th percentile as one grey bar at its mean, its count over it.";
    if (samples)
        page << " Beside it, from every sample of every repetition: the empirical distribution "
                "function (log x axis when the samples span more than a factor 10) and the "
                "samples against time, so that a warm-up, a drift or a slow spell shows.";
    page << "</p>\n<div class=\"histograms\">\n";
    // The names of the missing plots are gathered during the loop and written after the closing
    // div, so that they do not stand among the figures. The item text is escaped here, once, and
    // is ready to be joined.
    std::string left_out, samples_left_out;
    bool several = files.size() > 1;
    for (size_t f = 0; f < files.size(); ++f)
        for (size_t i = 0; i < g.per_file[f].size(); ++i) {
            const configuration &c = g.per_file[f][i];
            std::string item = "<code>" + html_escape(c.key) + "</code>";
            if (several) item += " (" + file_label(f) + ")";
            // Only plotter::left_out sends a configuration to the list. Any other negative number
            // still goes to write_histogram, whose caption then tells why there is no drawing.
            if (plotted.histograms[f][i] != plotter::left_out)
                write_histogram(page, c, f, several, plotted.histograms[f][i], plots);
            else
                append_joined(left_out, ", ", item);
            // The lists for the sample plots may be shorter than the number of files or empty, and
            // then only the histogram is written. Only cdfs is tested, so times must have the same
            // shape, file by file and configuration by configuration.
            if (plotted.cdfs.size() <= f) continue;
            // The distribution comes first and the plot against time second, so both stand next to
            // the histogram of their configuration. A negative number other than left_out is
            // passed over in silence, as the configuration has no samples to draw.
            for (bool cdf : {true, false}) {
                int plot = (cdf ? plotted.cdfs : plotted.times)[f][i];
                if (plot >= 0)
                    write_sample_figure(page, c, f, several, plot, plots, cdf);
                else if (plot == plotter::left_out)
                    append_joined(samples_left_out, ", ",
                                  item + (cdf ? " (distribution)" : " (against time)"));
            }
        }
    page << "</div>\n";
    if (!left_out.empty())
        page << "<p class=\"left-out\">Histograms left out: " << left_out << ". "
             << left_out_words(choice) << "</p>\n";
    if (!samples_left_out.empty())
        page << "<p class=\"left-out\">Plots of the samples left out: " << samples_left_out << ". "
             << left_out_words(choice) << "</p>\n";
    page << "</section>\n";
}

}  // namespace dravik::report_parts
