// SPDX-License-Identifier: Apache-2.0
#include "history_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "compare_stats.h"
#include "page_head.h"
#include "page_text.h"
#include "signals.h"
#include "utc_time.h"

namespace dravik {

namespace {

const char *const change_colour = "#d62728";
const char *const other_change_colour = "#8c8c8c";
const char *const segment_colour = "#2a8a3e";

std::string text_or_dash(const std::optional<std::string> &text) {
    return text ? *text : "-";
}

// Four significant digits: 0.00069444 becomes "0.0006944" and 123456 becomes "1.235e+05".
std::string figure(double value) {
    if (!std::isfinite(value)) return "n/a";
    char text[40];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// An id that is not among the machines shows as "?", so the page is still written.
std::string name_of(const std::vector<machine_row> &machines, long long id) {
    for (const machine_row &m : machines)
        if (m.id == id) return m.name;
    return "?";
}

// An x of the plots: seconds since 1970 have ten digits, and runs a second
// apart must stay apart (plot_number keeps nine).
std::string coordinate(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", x);
    return text;
}

}  // namespace

// Seconds since 1970 for an RFC 3339 instant. The time zone is required: text that stops after the
// seconds gives nullopt, as does a date utc_instant turns down.
std::optional<double> epoch_seconds(const std::string &rfc3339) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    // %n stores how many characters were read and is not counted in the result of 6. The 19
    // demands each field at full width: "2026-3-01T10:00:00" has 18 and is refused.
    if (std::sscanf(rfc3339.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s,
                    &used) != 6 ||
        used != 19)
        return std::nullopt;
    std::string rest = rfc3339.substr(19);
    double fraction = 0;
    if (!rest.empty() && rest[0] == '.') {
        size_t i = 1;
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 + 5 * 0.01.
        for (double place = 0.1; i < rest.size() && rest[i] >= '0' && rest[i] <= '9';
             ++i, place /= 10)
            fraction += (rest[i] - '0') * place;
        // A point must be followed by at least one digit.
        if (i == 1) return std::nullopt;
        rest = rest.substr(i);
    }
    long offset = 0;
    if (rest == "Z" || rest == "z") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        int oh = 0, om = 0, n = 0;
        if (std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &oh, &om, &n) != 2 || n != 5)
            return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted at the end:
        // 10:00+02:00 gives 7200 and becomes 08:00 UTC.
        offset = (rest[0] == '+' ? 1 : -1) * (oh * 3600L + om * 60L);
    } else {
        return std::nullopt;
    }
    const std::optional<std::time_t> t = utc_instant(y, mo, d, h, mi, s);
    if (!t) return std::nullopt;
    return double(*t - offset) + fraction;
}

// Both the colour of a mark in the plot and the sentence on grey lines in its caption go by this
// test, so that they agree.
bool real_change(verdict v) {
    return v == verdict::slower || v == verdict::faster;
}

// Writes the data and the gnuplot script of one plot and returns its id, -1 when no point can be
// drawn, or left_out. history_page uses the id for svg() and raised_axis().
int trend_plotter::add(const trend_plot &plot) {
    // A page of many plots takes a while: a stop signal ends it here.
    throw_if_stopped();
    std::string points;
    double lowest = 0, highest = 0, left = 0, right = 0;
    bool any = false;
    for (const trend_plot::point &p : plot.points) {
        // One value that is not finite drops the whole point, which also keeps NaN out of the
        // minima and maxima below.
        if (!std::isfinite(p.x) || !std::isfinite(p.median) || !std::isfinite(p.low) ||
            !std::isfinite(p.high))
            continue;
        points += coordinate(p.x) + " " + plot_number(p.median) + " " + plot_number(p.low) + " " +
                  plot_number(p.high) + "\n";
        // The median is included so that the axis holds it even if it lies outside low to high.
        double low = std::min({p.low, p.median, p.high}),
               high = std::max({p.low, p.median, p.high});
        lowest = any ? std::min(lowest, low) : low;
        // The first point sets the limits outright. Comparing it with the initial 0 would stretch
        // a date axis back to 1970.
        highest = any ? std::max(highest, high) : high;
        left = any ? std::min(left, p.x) : p.x;
        right = any ? std::max(right, p.x) : p.x;
        any = true;
    }
    // Decided before leave_out() is asked, so a plot with nothing to draw is reported as -1 and
    // not as left out.
    if (!any) return -1;
    if (leave_out()) return left_out;
    // The id is the index the script gets when it is pushed at the end. raised_ gets one entry per
    // plot as well, on either branch of the axis choice, which keeps the two lists in step.
    int id = int(scripts_.size());
    std::string prefix = next_prefix();
    data_.push_back({prefix + "_0.dat", points});
    std::string style = " lc rgb \"" + plot_colour(0) + "\"";
    // The columns are x, median, lowest and highest, the order yerrorbars expects for a point and
    // the two ends of its bar.
    std::string commands = "'" + prefix + "_0.dat' using 1:2:3:4 with yerrorbars" + style +
                           " pt 7 ps 0.6 title \"median, lowest to highest repetition\", '" +
                           prefix + "_0.dat' using 1:2 with lines" + style + " lw 1 notitle";
    // Each segment a level line; a blank line between segments keeps them
    // apart.
    std::string segments;
    for (const trend_plot::segment &s : plot.segments)
        if (std::isfinite(s.from) && std::isfinite(s.to) && std::isfinite(s.median)) {
            segments += coordinate(s.from) + " " + plot_number(s.median) + "\n" + coordinate(s.to) +
                        " " + plot_number(s.median) + "\n\n";
            // The limits take in the level lines too, so the axis fitted below does not cut one
            // off.
            lowest = std::min(lowest, s.median);
            highest = std::max(highest, s.median);
        }
    // A series without changes shows no level line, even if segments were passed.
    if (!plot.changes.empty() && !segments.empty()) {
        data_.push_back({prefix + "_1.dat", segments});
        commands += ", '" + prefix + "_1.dat' using 1:2 with lines lw 2 lc rgb \"" +
                    segment_colour + "\" title \"median between change points\"";
    }
    // A real change red and dashed; one compare does not call a change
    // (same, unsure, failed) grey and dotted, a legend entry per verdict.
    std::string marks, keys;
    // gnuplot numbers arrows from 1, and a number used twice would replace the earlier arrow.
    int arrow = 1;
    bool real_shown = false;
    std::vector<verdict> shown;
    for (const trend_plot::change &c : plot.changes) {
        if (!std::isfinite(c.x)) continue;
        bool real = real_change(c.judged);
        std::string line = real ? std::string("lw 2 lc rgb \"") + change_colour + "\" dt 2"
                                : std::string("lw 2 lc rgb \"") + other_change_colour + "\" dt 3";
        // The x is in data units and the y in fractions of the plot area, so the line spans the
        // full height whatever the y axis becomes.
        marks += "set arrow " + std::to_string(arrow++) + " from " + coordinate(c.x) +
                 ", graph 0 to " + coordinate(c.x) + ", graph 1 nohead front " + line + "\n";
        if (real) {
            // Arrows have no legend entry of their own, so keyentry adds one. Changes judged
            // slower, faster, same and same give four arrows but two entries, one red and one for
            // "same".
            if (!real_shown) keys += ", keyentry with lines " + line + " title \"change point\"";
            real_shown = true;
        } else if (std::find(shown.begin(), shown.end(), c.judged) == shown.end()) {
            shown.push_back(c.judged);
            keys += ", keyentry with lines " + line + " title \"change point, verdict " +
                    verdict_name(c.judged) + "\"";
        }
    }
    // Each piece of keys begins with a comma, which is valid because commands already holds the
    // error bars.
    commands += keys;

    std::string script;
    // Drops the arrows, ranges and time format that an earlier script in the same gnuplot run
    // would leave behind.
    script += "reset\n";
    script += "set terminal svg size 800,360 font \"sans,12\"";
    script += plot_terminal_options;
    script += "\nset output '" + prefix + ".svg'\n";
    // One point alone would give gnuplot an empty x range.
    double pad = plot.dates ? 86400 : 0.5;
    // Otherwise a thirtieth of the span on either side: positions 1 to 31 give a pad of 1 and a
    // range of 0 to 32.
    if (right - left > 0) pad = (right - left) / 30;
    script += "set xrange [" + coordinate(left - pad) + ":" + coordinate(right + pad) + "]\n";
    if (plot.dates) {
        // The time format is seconds since 1970, which is what coordinate() writes for dates.
        script += "set xdata time\nset timefmt \"%s\"\n";
        // The tick labels follow the span: a week shows dates, two days show date and minute, and
        // an hour or less shows seconds.
        const char *format = right - left > 3 * 86400 ? "%Y-%m-%d"
                             : right - left > 3600    ? "%m-%d %H:%M"
                                                      : "%H:%M:%S";
        script += std::string("set format x \"") + format + "\"\n";
        script += "set xtics rotate by -30\n";
        script += "set xlabel \"run started (UTC)\"\n";
    } else {
        script += "set xlabel \"run, in the order of the series\"\n";
        // With few runs gnuplot could put ticks between the positions, where there is no run.
        if (right - left < 20) script += "set xtics 1\n";
    }
    // A log axis for figures that span more than a factor 100, when every
    // one is within its reach; else a linear one fitted to the data, so
    // that a step of a few percent shows.
    bool log_scale = on_log_axis(lowest) && on_log_axis(highest) && highest / lowest > 100;
    if (log_scale) {
        script += plot_y_axis(true, "usecs/call");
        // A log axis does not count as raised, so the caption leaves out its note about not
        // starting at 0.
        raised_.push_back(false);
    } else {
        axis_range range = fitted_axis(lowest, highest);
        script += plot_fitted_y_axis(range, "usecs/call");
        raised_.push_back(!range.from_zero);
    }
    script += "set grid ytics lc rgb \"#dddddd\"\n";
    script += "set key outside top center horizontal samplen 2\n";
    // The arrows must be set before the plot command, which draws what is set at that moment.
    // Unsetting the output afterwards closes the SVG file.
    script += marks;
    script += "plot " + commands + "\nunset output\n";
    scripts_.push_back(script);
    return id;
}

// c must have been found in the same series with the same order, because its indices refer to the
// list that ordered_points builds again here.
trend_plot trend_of(const series &s, const series_changes &c, series_order order) {
    std::vector<bool> allowed;
    std::vector<series_point> points = ordered_points(s, order, allowed);
    trend_plot plot;
    std::vector<double> xs;
    if (order == series_order::time) {
        for (const series_point &p : points) {
            std::optional<double> t = p.started ? epoch_seconds(*p.started) : std::nullopt;
            // Runs of one second (a quick profile, a loop of runs) would
            // stand on one another: then they are drawn one after another.
            if (!t || (!xs.empty() && *t <= xs.back())) break;
            xs.push_back(*t);
        }
    }
    // The loop above stops at the first start time that is missing, unreadable or not later than
    // the one before, which leaves xs short. If the third of five runs starts in the same second
    // as the second, xs holds 2 entries and the plot falls back to positions.
    plot.dates = order == series_order::time && xs.size() == points.size() && !points.empty();
    if (!plot.dates) {
        xs.clear();
        // Positions count from 1, as the run numbers in write_values do.
        for (size_t i = 0; i < points.size(); ++i) xs.push_back(double(i + 1));
    }
    for (size_t i = 0; i < points.size(); ++i)
        plot.points.push_back({xs[i], points[i].median, points[i].low, points[i].high});
    size_t from = 0;
    for (size_t k = 0; k < c.changes.size(); ++k) {
        size_t at = c.changes[k].index;
        // The index must lie past the previous change and inside the list, or the lookups at at -
        // 1 and at would leave xs or draw a segment backwards.
        if (at == 0 || at >= points.size() || at <= from) continue;
        plot.segments.push_back({xs[from], xs[at - 1], c.changes[k].before_median});
        // The mark stands halfway between the last run before the change and the first after it:
        // with positions and index 3, between 3 and 4 at 3.5.
        plot.changes.push_back({(xs[at - 1] + xs[at]) / 2, c.changes[k].judged.outcome});
        size_t to = k + 1 < c.changes.size() ? c.changes[k + 1].index : points.size();
        // A next index that is out of range or not past this one is ignored, and the segment runs
        // to the last point.
        if (to > points.size() || to <= at) to = points.size();
        // A segment between two changes is added twice, after the first and before the second.
        // Both copies have the same ends and are meant to have the same median, so one line covers
        // the other.
        plot.segments.push_back({xs[at], xs[to - 1], c.changes[k].after_median});
        from = at;
    }
    return plot;
}

namespace {

void write_changes(std::ostringstream &page, const series_changes &c, size_t index,
                   const detect_settings &settings) {
    if (c.changes.empty()) {
        // This is the alpha asked for over the whole history, not the smaller share that each
        // series was tested at.
        page << "<p class=\"empty\">No change point at alpha " << figure(settings.edivisive.alpha)
             << ".</p>\n";
        return;
    }
    page << "<table id=\"changes-" << index << "\">\n<tr><th>date</th><th>label</th>"
         << "<th>before (usecs/call)</th><th>after (usecs/call)</th><th>ratio</th>"
         << "<th>interval</th><th>verdict</th><th>p</th></tr>\n";
    for (const detected_change &d : c.changes) {
        const ratio_verdict &j = d.judged;
        std::string verdict = verdict_name(j.outcome);
        // The reason follows in brackets when there is one, so the column can hold more than the
        // bare verdict.
        if (j.reason != verdict_reason::none)
            verdict += std::string(" (") + verdict_reason_text(j.reason) + ")";
        page << "<tr><td class=\"date\">" << html_escape(text_or_dash(d.started)) << "</td><td>"
             << html_escape(text_or_dash(d.label)) << "</td><td class=\"figure\">"
             << figure(d.before_median) << " (" << d.before_points
             << " runs)</td><td class=\"figure\">" << figure(d.after_median) << " ("
             << d.after_points << " runs)</td><td class=\"figure\">"
             << (j.ratio ? figure(*j.ratio) : "n/a") << "</td><td class=\"figure\">";
        if (j.interval)
            page << figure(j.interval->low) << " to " << figure(j.interval->high);
        else
            page << "n/a";
        page << "</td><td>" << html_escape(verdict) << "</td><td class=\"figure\">"
             << figure(d.p_value) << "</td></tr>\n";
    }
    page << "</table>\n";
}

// Under a plot in the order of a field: which runs each value holds, as the
// plot's axis has only their positions.
void write_values(std::ostringstream &page, const series &s, size_t index, series_order order) {
    std::vector<bool> allowed;
    std::vector<series_point> points = ordered_points(s, order, allowed);
    page << "<table id=\"values-" << index << "\">\n<tr><th>value</th><th>runs</th></tr>\n";
    for (size_t i = 0; i < points.size();) {
        // Collects the runs up to the next new value. Three runs of a and one of b have allowed
        // true, false, false, true, which gives the rows "1 to 3" and "4". j is at least i + 1, so
        // the loop moves on.
        size_t j = i + 1;
        while (j < points.size() && !allowed[j]) ++j;
        page << "<tr><td>" << html_escape(text_or_dash(field_of(points[i], order)))
             << "</td><td class=\"figure\">" << i + 1;
        if (j - i > 1) page << " to " << j;
        page << "</td></tr>\n";
        i = j;
    }
    page << "</table>\n";
}

}  // namespace

// in.changes must run parallel to in.all and come from the same order, as both are read by the
// same index. All plots are added first and drawn together, and the text is written after that.
std::string history_page(const history_page_input &in, trend_plotter &plots) {
    series_order order = in.settings.order;
    // Holds what add returned for each series, so the sections below can tell a drawn plot from an
    // empty one or one left out.
    std::vector<int> plotted;
    for (size_t i = 0; i < in.all.size(); ++i)
        plotted.push_back(plots.add(trend_of(in.all[i], in.changes[i], order)));
    // Drawing comes before the text because the sections embed the finished images through svg().
    plots.draw();

    std::ostringstream page;
    write_page_head(page, "Dravik history: " + in.db);
    const edivisive_options &e = in.settings.edivisive;
    page << "<header>\n<h1>Dravik history: " << html_escape(in.db) << "</h1>\n"
         << "<p class=\"subtitle\">" << in.all.size() << " series, ordered by "
         << html_escape(in.order_name) << "; change points by E-divisive means, " << e.permutations
         << " permutations, alpha " << figure(e.alpha) << ", seed " << e.seed
         << html_escape(shared_alpha_text(e, in.all.size()))
         << ", each judged as dravik compare does (threshold " << figure(in.settings.threshold_pct)
         << " %).</p>\n</header>\n";
    std::string narrowed;
    if (in.only)
        append_joined(narrowed, "; ",
                      "keys --only <code>" + html_escape(*in.only) + "</code> finds a match in");
    if (in.machine)
        append_joined(narrowed, "; ", "machine <code>" + html_escape(*in.machine) + "</code>");
    if (in.since)
        append_joined(narrowed, "; ", "runs started at or after " + html_escape(*in.since));
    // Written without escaping, as narrowed already holds markup; the user's texts in it were
    // escaped when they were added.
    if (!narrowed.empty()) page << "<p class=\"note\" id=\"only\">Only " << narrowed << ".</p>\n";
    // The count is complete by now because every series has been through add. With 40 drawn and 5
    // left out the note says 40 of its 45 plots.
    if (size_t left = plots.left_out_count())
        page << "<p class=\"note\" id=\"plots-left-out\">This page draws " << plots.size()
             << " of its " << plots.size() + left << " plots: " << left
             << " left out, as at most --max-plots " << in.max_plots
             << " are drawn. Choose the series with <code>--only REGEX</code> or draw more with "
                "<code>--max-plots N</code>. Every table is complete.</p>\n";

    page << "<h2>Series</h2>\n<table id=\"series\">\n<tr><th>key</th><th>machine</th>"
         << "<th>runs</th><th>first</th><th>last</th><th>change points</th><th>slower</th>"
            "</tr>\n";
    for (size_t i = 0; i < in.all.size(); ++i) {
        const series &s = in.all[i];
        const series_changes &c = in.changes[i];
        // Changes judged faster, same or unsure are in the total but not in this column.
        size_t slower = size_t(std::count_if(c.changes.begin(), c.changes.end(), [](const auto &d) {
            return d.judged.outcome == verdict::slower;
        }));
        // The run count omits runs without the field the series is ordered by, while the first and
        // last dates come from s.points and cover those too. The link uses the index, not the key,
        // to match the section's id.
        page << "<tr><td><a href=\"#series-" << i << "\"><code>" << html_escape(s.key)
             << "</code></a></td><td>" << html_escape(name_of(in.machines, s.machine))
             << "</td><td class=\"figure\">" << c.points << "</td><td class=\"date\">"
             << html_escape(s.points.empty() ? "-" : text_or_dash(s.points.front().started))
             << "</td><td class=\"date\">"
             << html_escape(s.points.empty() ? "-" : text_or_dash(s.points.back().started))
             << "</td><td class=\"figure\">" << c.changes.size() << "</td><td class=\"figure\">"
             << slower << "</td></tr>\n";
    }
    page << "</table>\n";

    for (size_t i = 0; i < in.all.size(); ++i) {
        const series &s = in.all[i];
        page << "<section class=\"variant\" id=\"series-" << i << "\">\n<h2>" << html_escape(s.key)
             << "</h2>\n<p class=\"subtitle\">machine "
             << html_escape(name_of(in.machines, s.machine)) << ", " << in.changes[i].points
             << " runs</p>\n";
        // A plot without a single point to draw meets neither condition and gets no figure and no
        // note.
        if (plotted[i] >= 0) {
            page << "<figure class=\"trend\">\n"
                 << plots.svg(plotted[i])
                 << "\n<figcaption>The median usecs/call of each run, its bar from the lowest to "
                    "the highest repetition; a dashed line at each change point, and the median "
                    "of the runs between them.";
            const std::vector<detected_change> &found = in.changes[i].changes;
            // The sentence appears when at least one change is drawn grey, so the caption does not
            // explain a line that is not there.
            if (std::any_of(found.begin(), found.end(),
                            [](const auto &d) { return !real_change(d.judged.outcome); }))
                page << " A grey dotted line marks a change point whose verdict is neither slower "
                        "nor faster; the legend names its verdict.";
            if (plots.raised_axis(plotted[i]))
                page << " <span class=\"axis-note\">The usecs/call axis does not start at 0: it "
                        "spans the figures with a margin.</span>";
            page << "</figcaption>\n</figure>\n";
        } else if (plotted[i] == plot_set::left_out)
            page << "<p class=\"empty\">Plot left out (--max-plots " << in.max_plots << ").</p>\n";
        // The tables do not depend on the plot, so a series whose plot was left out still shows
        // its changes in full.
        write_changes(page, in.changes[i], i, in.settings);
        if (order != series_order::time) write_values(page, s, i, order);
        page << "</section>\n";
    }
    write_page_end(page);
    return page.str();
}

}  // namespace dravik
