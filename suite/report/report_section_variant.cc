#include <algorithm>
#include <cmath>
#include <string>

#include "report_sections.h"
#include "report_text.h"
#include "summary.h"

namespace dravik::report_parts {

using json = nlohmann::json;

namespace {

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
    const json *run = median_run(c);
    page << "<figure class=\"histogram\">\n";
    if (plot >= 0) page << plots.svg(plot) << "\n";
    page << "<figcaption><code>" << html_escape(c.key) << "</code>";
    if (several) page << " (" << file_label(f) << ")";
    page << "<br>" << shape_words(c);
    if (!run) {
        page << ". No repetition ran well:";
        for (const json *r : c.runs) {
            const std::string *status = string_at(*r, "status");
            const std::string *message = string_at(*r, "message");
            page << " repetition " << repetition_of(*r) << " "
                 << html_escape(status ? *status : "unknown");
            if (message) page << " (" << html_escape(*message) << ")";
            page << ";";
        }
        page << "</figcaption>\n</figure>\n";
        return;
    }
    const json &result = object_at(*run, "result");
    const json &dist = object_at(*run, "distribution");
    page << "; repetition " << repetition_of(*run) << " of " << c.runs.size()
         << (c.runs.size() > 1 ? ", the median" : "");
    if (const std::string *name = string_at(result, "name"))
        page << "; test name <code>" << html_escape(*name) << "</code>";
    if (std::optional<double> b = number_at(*run, "batch")) page << "; batch " << plain_number(*b);
    if (std::optional<double> s = number_at(result, "samples"))
        page << "; " << plain_number(*s) << " samples";
    page << "<br>";
    std::optional<double> median =
        number_at(object_at(object_at(*run, "stats"), "trimmed"), "median");
    page << "median " << (median ? short_figure(*median) : "n/a");
    std::optional<double> p95 = number_at(dist, "p95");
    page << ", 95th percentile " << (p95 ? short_figure(*p95) : "n/a");
    const json &tail = object_at(dist, "tail");
    if (std::optional<double> count = number_at(tail, "count")) {
        std::optional<double> mean = number_at(tail, "mean");
        page << "; tail beyond it: " << plain_number(*count) << " samples, mean "
             << (mean ? short_figure(*mean) : "n/a");
    }
    if (std::optional<double> nf = number_at(dist, "not_finite"))
        page << "; " << plain_number(*nf) << " samples not finite";
    if (std::optional<double> dropped = number_at(dist, "data_dropped"))
        page << "; " << plain_number(*dropped) << " samples dropped";
    if (plot < 0) page << ". No distribution to draw";
    const json &warnings = object_at(*run, "warnings");
    if (warnings.is_array() && !warnings.empty()) {
        page << "<br>warnings:";
        for (const json &w : warnings) page << " " << html_escape(value_text(w));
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
                for (const json *run : c.runs) {
                    std::optional<double> figure = figure_of(*run);
                    if (!figure) continue;
                    if (!(*figure > 0)) {
                        ++left_out;
                        continue;
                    }
                    std::optional<double> se =
                        number_at(object_at(object_at(*run, "stats"), "trimmed"), "std_error");
                    s.repetitions.push_back(
                        {double(c.n()), *figure, se && std::isfinite(*se) ? *se : 0.0});
                }
                if (std::optional<double> m = median_figure(c); m && *m > 0)
                    s.medians.push_back({double(c.n()), *m, 0});
            }
            if (!s.repetitions.empty()) plot.series.push_back(std::move(s));
        }
    }
    return plot;
}

std::optional<histogram_plot> histogram_of(const json &run) {
    const json &dist = object_at(run, "distribution");
    const json &buckets = object_at(dist, "buckets");
    if (!buckets.is_array() || buckets.empty()) return std::nullopt;
    histogram_plot h;
    for (const json &b : buckets) {
        std::optional<double> lower = number_at(b, "lower");
        std::optional<double> count = number_at(b, "count");
        if (!lower) return std::nullopt;
        h.buckets.push_back({*lower, count ? *count : 0});
    }
    h.p95 = number_at(dist, "p95");
    if (h.buckets.size() >= 2) {
        h.width = h.buckets[1].lower - h.buckets[0].lower;
    } else {
        // One bucket does not show its width. The programs' widths are
        // whole numbers of at least 1, about a 31st of the span up to the
        // 95th percentile: nearly always 1 when a single bucket holds it all.
        double span = h.p95 ? *h.p95 - h.buckets[0].lower + 1 : 1;
        h.width = std::max(1.0, std::ceil(span / 31));
    }
    h.tail_count = number_at(object_at(dist, "tail"), "count");
    h.median = number_at(object_at(object_at(run, "stats"), "trimmed"), "median");
    if (!h.median) h.median = number_at(object_at(run, "result"), "usecs_per_call");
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
