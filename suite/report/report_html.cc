// SPDX-License-Identifier: Apache-2.0
// The page of `dravik report` put together: the records grouped, the plots
// added and drawn, then the sections in their order (report_sections.h).
#include "report_html.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "page_head.h"
#include "report_records.h"
#include "report_sections.h"
#include "report_text.h"
#include "run_facts.h"

namespace dravik {

using report_parts::chosen_groups;
using report_parts::configuration;
using report_parts::group_variants;
using report_parts::has_samples;
using report_parts::histogram_of;
using report_parts::per_hand_off_of;
using report_parts::samples_of;
using report_parts::scaling_of;
using report_parts::section_plots;
using report_parts::text_or_na;
using report_parts::variant_group;

namespace {

// Under the title: what --only kept, and how many plots --max-plots left
// out, so that a reader knows the page is not all there is.
void write_choice(std::ostringstream &page, const report_choice &choice, const plotter &plots,
                  bool with_samples) {
    if (choice.only)
        page << "<p class=\"note\" id=\"only\">Sections and plots only of the keys <code>--only "
             << html_escape(choice.only_text)
             << "</code> finds a match in; the tables hold every key of the files.</p>\n";
    // Left out and drawn add up to the total in the text: 40 drawn and 10 left out reads "draws 40
    // of its 50 plots: 10 left out". Both counts are read after report_page has added its plots.
    size_t left = plots.left_out_count();
    if (left == 0) return;
    size_t drawn = plots.size();
    page << "<p class=\"note\" id=\"plots-left-out\">This page draws " << drawn << " of its "
         << drawn + left << " plots: " << left << " left out, as at most --max-plots "
         << choice.max_plots
         << " are drawn (every variant&#39;s scaling plot first, then the histograms in the order "
            "of the page). Choose the plots with <code>--only REGEX</code>, which keeps only the "
            "keys it finds a match in, or draw more with <code>--max-plots N</code>. Every table "
            "is complete.";
    // This wording and the sentence before it describe the order in which report_page adds plots,
    // so a change to its loops must be carried over here.
    if (with_samples)
        page << " From the samples, the plots per hand-off come after every scaling plot, and "
                "each configuration&#39;s distribution and time plot after its histogram.";
    page << "</p>\n";
}

}  // namespace

// A run counts only if it has a figure and its key is selected, and the search ends at the first
// such run. A key whose runs all lack a figure therefore gives no plot here, though
// report_selects_any accepts it.
bool report_has_plots(const std::vector<results_file> &files, const report_choice &choice) {
    if (choice.max_plots == 0) return false;
    for (const results_file &file : files)
        for (const run_entry &run : file.model.runs)
            if (ok_figure_of(run) && choice.selects(run.key)) return true;
    return false;
}

// Looks at keys alone, not at figures or max_plots, so an --only that matches nothing but runs
// without a figure is still accepted.
bool report_selects_any(const std::vector<results_file> &files, const report_choice &choice) {
    for (const results_file &file : files)
        for (const run_entry &run : file.model.runs)
            if (choice.selects(run.key)) return true;
    return false;
}

// Works in two passes: the first adds every plot and draws them, the second writes the sections
// from the numbers kept in plotted. The index v means the same variant in groups, plotted and
// samples, and f the same file in files and in the lists per file. files must not be empty.
std::string report_page(const std::vector<results_file> &files, plotter &plots,
                        const report_choice &choice) {
    // Only the groups are narrowed by choice; the context, warnings and summary below receive all
    // the files.
    std::vector<variant_group> groups = chosen_groups(group_variants(files), choice);

    // Every variant's scaling plot comes before any histogram: when
    // --max-plots leaves plots out, each variant keeps the one that sums it
    // up.
    // Then per configuration its plots in the order of the page.
    std::vector<section_plots> plotted(groups.size());
    std::vector<bool> samples(groups.size());
    for (size_t v = 0; v < groups.size(); ++v) {
        plotted[v].scaling = plots.add(scaling_of(
            groups[v], files.size(), plotted[v].scaling_left_out, plotted[v].scaling_off_axis));
        samples[v] = has_samples(groups[v]);
    }
    // A loop of its own, so that with variants A and B both plots per hand-off are added before
    // the first switches plot. Merging these loops would change which plots a small --max-plots
    // keeps.
    for (size_t v = 0; v < groups.size(); ++v)
        if (samples[v])
            plotted[v].per_hand_off = plots.add(per_hand_off_of(groups[v], files.size()));
    for (size_t v = 0; v < groups.size(); ++v)
        if (report_parts::has_counters(groups[v]))
            plotted[v].switches = plots.add(report_parts::switches_of(groups[v], files.size()));
    for (size_t v = 0; v < groups.size(); ++v) {
        const variant_group &g = groups[v];
        // Sized for every file, so a file without this variant has an empty list at its index.
        // cdfs and times stay unsized without samples and must not be indexed then.
        plotted[v].histograms.resize(files.size());
        if (samples[v]) {
            plotted[v].cdfs.resize(files.size());
            plotted[v].times.resize(files.size());
        }
        for (size_t f = 0; f < files.size(); ++f)
            for (const configuration &c : g.per_file[f]) {
                const run_entry *run = single_run_of(c.ran_well);
                std::optional<histogram_plot> h = run ? histogram_of(*run) : std::nullopt;
                // A configuration without a single run or a histogram still gets an entry, -1, so
                // that entry i belongs to configuration i of the file. If the second of three has
                // none, the list reads like {4, -1, 5}.
                plotted[v].histograms[f].push_back(h ? plots.add(*h) : -1);
                if (!samples[v]) continue;
                samples_plot s = samples_of(c);
                plotted[v].cdfs[f].push_back(plots.add_cdf(s));
                plotted[v].times[f].push_back(plots.add_time(s));
            }
    }
    // Called once, after the last add and before any section that is handed the plotter.
    plots.draw();

    // front() relies on at least one file, which the required "results" option of the command
    // ensures. The page's head takes host and start time from this first file, even when there are
    // several.
    const results_model &first = files.front().model;
    std::ostringstream page;
    write_page_head(
        page, "Dravik report: " + text_or_na(first.context ? first.context->host : std::nullopt) +
                  ", " + text_or_na(first.started));
    report_parts::write_title(page, files);
    // One variant with samples is enough for the extra sentence about their plots.
    write_choice(page, choice, plots,
                 std::find(samples.begin(), samples.end(), true) != samples.end());
    report_parts::write_context(page, files);
    report_parts::write_warnings(page, files);
    report_parts::write_summary(page, files);
    // Variants are written in the order of groups, the same order in which their histograms were
    // added, so a limit cuts histograms from the end of the page.
    for (size_t v = 0; v < groups.size(); ++v)
        report_parts::write_variant(page, groups[v], v, files, plotted[v], plots, choice);
    write_page_end(page);
    return page.str();
}

}  // namespace dravik
