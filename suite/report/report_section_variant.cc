#include <algorithm>
#include <cmath>
#include <string>

#include "report_sections.h"
#include "report_text.h"
#include "run_facts.h"
#include "summary.h"

namespace dravik::report_parts {

namespace {

std::optional<double> trimmed_median(const run_entry &run) {
    return run.stats && run.stats->trimmed ? run.stats->trimmed->median : std::nullopt;
}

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
    return "";
}

void write_histogram(std::ostringstream &page, const configuration &c, size_t f, bool several,
                     int plot, const plotter &plots) {
    const run_entry *run = single_run_of(c.ran_well);
    page << "<figure class=\"histogram\">\n";
    if (plot >= 0) page << plots.svg(plot) << "\n";
    page << "<figcaption><code>" << html_escape(c.key) << "</code>";
    if (several) page << " (" << file_label(f) << ")";
    page << "<br>" << shape_words(c);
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
    if (dist && dist->tail && dist->tail->count) {
        std::optional<double> mean = dist->tail->mean;
        page << "; tail beyond it: " << plain_number(double(*dist->tail->count))
             << " samples, mean " << (mean ? short_figure(*mean) : "n/a");
    }
    if (dist && dist->not_finite)
        page << "; " << plain_number(double(*dist->not_finite)) << " samples not finite";
    if (dist && dist->data_dropped)
        page << "; " << plain_number(double(*dist->data_dropped)) << " samples dropped";
    if (plot < 0) page << ". No distribution to draw";
    if (!run->warnings.empty()) {
        page << "<br>warnings:";
        for (const std::string &w : run->warnings) page << " " << html_escape(w);
    }
    page << "</figcaption>\n</figure>\n";
}

// Why a plot is missing, and the two options that bring it back.
std::string left_out_words(const report_choice &choice) {
    return "this page draws at most " + std::to_string(choice.max_plots) +
           " plots; choose them with <code>--only REGEX</code> or draw more with "
           "<code>--max-plots N</code>.";
}

}  // namespace

scaling_plot scaling_of(const variant_group &g, size_t files, size_t &left_out) {
    scaling_plot plot;
    plot.name_files = files > 1;
    for (size_t f = 0; f < files; ++f) {
        for (series_mode mode : {series_mode::threads, series_mode::processes}) {
            scaling_series s;
            s.file = int(f);
            s.mode = mode;
            shape wanted = mode == series_mode::threads ? shape::threads : shape::processes;
            for (const configuration &c : g.per_file[f]) {
                if (c.kind != shape::single && c.kind != wanted) continue;
                for (size_t i = 0; i < c.ran_well.size(); ++i) {
                    double figure = c.figures[i];
                    if (!(figure > 0)) {
                        ++left_out;
                        continue;
                    }
                    const run_entry &run = *c.ran_well[i];
                    std::optional<double> se = run.stats && run.stats->trimmed
                                                   ? run.stats->trimmed->std_error
                                                   : std::nullopt;
                    s.repetitions.push_back(
                        {double(c.n()), figure, se && std::isfinite(*se) ? *se : 0.0});
                }
                if (std::optional<double> m = median_of(c.figures); m && *m > 0)
                    s.medians.push_back({double(c.n()), *m, 0});
            }
            if (!s.repetitions.empty()) plot.series.push_back(std::move(s));
        }
    }
    return plot;
}

std::optional<histogram_plot> histogram_of(const run_entry &run) {
    if (!run.distribution || run.distribution->buckets.empty()) return std::nullopt;
    const distribution_record &dist = *run.distribution;
    histogram_plot h;
    for (const bucket_record &b : dist.buckets) {
        if (!b.lower) return std::nullopt;
        h.buckets.push_back({*b.lower, b.count ? double(*b.count) : 0});
    }
    h.p95 = dist.p95;
    if (h.buckets.size() >= 2) {
        h.width = h.buckets[1].lower - h.buckets[0].lower;
    } else {
        // One bucket does not show its width. The programs' widths are
        // whole numbers of at least 1, about a 31st of the span up to the
        // 95th percentile: nearly always 1 when a single bucket holds it all.
        double span = h.p95 ? *h.p95 - h.buckets[0].lower + 1 : 1;
        h.width = std::max(1.0, std::ceil(span / 31));
    }
    if (dist.tail && dist.tail->count) h.tail_count = double(*dist.tail->count);
    h.median = trimmed_median(run);
    if (!h.median) h.median = figure_of(run);
    return h;
}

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
        if (files.size() > 1)
            for (size_t f = 0; f < files.size(); ++f)
                page << " " << file_label(f) << ": <code>" << html_escape(files[f].path)
                     << "</code>" << (f + 1 < files.size() ? ";" : ".");
        page << "</figcaption>\n</figure>\n";
    } else if (plotted.scaling == plotter::left_out) {
        page << "<p class=\"empty\">The scaling plot was left out: " << left_out_words(choice)
             << "</p>\n";
    } else if (plotted.scaling_left_out > 0) {
        page << "<p class=\"empty\">No figure of this variant can be plotted.</p>\n";
    } else {
        page << "<p class=\"empty\">No run of this variant ran well: nothing to plot.</p>\n";
    }
    if (size_t n = plotted.scaling_left_out; n > 0)
        page << "<p class=\"note\">" << n << (n == 1 ? " figure is" : " figures are")
             << " left out of the plot: usecs/call at or below zero is no time a call can take, "
                "and a log axis cannot show it.</p>\n";
    page << "<h3>Distributions</h3>\n<p>One histogram per configuration, from the buckets of "
            "its median repetition (the lowest 95 % of the samples) and, apart, the tail beyond "
            "the 95th percentile.</p>\n<div class=\"histograms\">\n";
    std::string left_out;
    for (size_t f = 0; f < files.size(); ++f)
        for (size_t i = 0; i < g.per_file[f].size(); ++i) {
            const configuration &c = g.per_file[f][i];
            if (plotted.histograms[f][i] != plotter::left_out) {
                write_histogram(page, c, f, files.size() > 1, plotted.histograms[f][i], plots);
                continue;
            }
            std::string item = "<code>" + html_escape(c.key) + "</code>";
            if (files.size() > 1) item += " (" + file_label(f) + ")";
            append_joined(left_out, ", ", item);
        }
    page << "</div>\n";
    if (!left_out.empty())
        page << "<p class=\"left-out\">Histograms left out: " << left_out << ". "
             << left_out_words(choice) << "</p>\n";
    page << "</section>\n";
}

}  // namespace dravik::report_parts
