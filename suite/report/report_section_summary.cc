// SPDX-License-Identifier: Apache-2.0
#include <optional>
#include <string>

#include "report_sections.h"
#include "report_text.h"
#include "summary.h"

namespace dravik::report_parts {

namespace {

// The marks of a cell, as the text summary of `dravik run` has them.
const char *mark_class(summary_mark mark) {
    // The returned words are CSS class names, so the page's style sheet has to know them. A mark
    // without a case of its own falls to the default and is styled as plain, which keeps a newly
    // added mark visible even before it has a class here.
    switch (mark) {
        case summary_mark::no_hand_off:
            return "nohandoff";
        case summary_mark::quantization:
            return "quantized";
        case summary_mark::errors:
            return "errors";
        case summary_mark::failed_runs:
            return "failed";
        case summary_mark::drifting:
            return "drifting";
        case summary_mark::modes:
            return "modes";
        default:
            return "plain";
    }
}

// The title passes through html_escape because it lands in a quoted attribute. The class and the
// symbol go in as they are, so mark_symbol has to return text that is already valid HTML.
std::string mark_html(summary_mark mark, bool with_title) {
    std::string out = std::string("<span class=\"mark ") + mark_class(mark) + "\"";
    if (with_title) out += " title=\"" + html_escape(mark_title(mark)) + "\"";
    return out + ">" + mark_symbol(mark) + "</span>";
}

// Drawing a mark and noting it belong together: write_summary builds its legend from what was
// noted, so a mark drawn without the note would stay unexplained.
std::string marks_html(const summary_cell &c, summary_marks_used &used) {
    std::string out;
    for (summary_mark mark : figure_marks(c)) {
        out += ' ';
        out += mark_html(mark, true);
        used.note(mark);
    }
    return out;
}

// The order of the tests matters. An absent cell stays blank, a cell whose runs all failed shows
// its status, and one that ran but has no such value shows a dash. Marks are written beside a real
// figure only, so the first three cases add nothing to the legend.
void write_figure_cell(std::ostringstream &page, const summary_cell &c, bool hand_off_row,
                       summary_marks_used &used) {
    if (!c.present) {
        page << "<td class=\"none\"></td>";
        return;
    }
    if (c.ok_runs == 0) {
        page << "<td class=\"figure\"><span class=\"mark failed\">"
             << html_escape(c.status.empty() ? "?" : std::string(status_shown(c.status)))
             << "</span></td>";
        return;
    }
    std::optional<double> value = hand_off_row ? c.per_hand_off : c.usecs;
    if (!value) {
        page << "<td class=\"none\">&#8211;</td>";
        return;
    }
    page << "<td class=\"figure\">" << short_figure(*value) << marks_html(c, used) << "</td>";
}

void write_batch_cell(std::ostringstream &page, const summary_cell &c, summary_marks_used &used) {
    if (!c.present) {
        page << "<td class=\"none\"></td>";
        return;
    }
    // A missing batch gives a dash, yet batch_mark is still asked, so a cell may carry a mark
    // without a number.
    page << "<td class=\"figure\">" << (c.batch ? std::to_string(*c.batch) : "&#8211;");
    if (std::optional<summary_mark> mark = batch_mark(c)) {
        page << " " << mark_html(*mark, true);
        used.note(*mark);
    }
    page << "</td>";
}

// The cell callback must write exactly one td per call, and a row's threads and processes must
// each match m.counts, or the figures slide under the wrong heading. With counts 2 and 4 a row has
// 1 + 1 + 2 + 2 = 6 columns.
template <typename Cell>
void write_summary_table(std::ostringstream &page, const summary_model &m, const std::string &id,
                         bool hand_off_rows, Cell cell) {
    page << "<table class=\"summary\" id=\"" << id << "\">\n";
    page << "<tr><th rowspan=\"2\">program and variant</th><th>N = 1</th>";
    if (!m.counts.empty())
        page << "<th colspan=\"" << m.counts.size() << "\">threads: -P 1 -T N</th><th colspan=\""
             << m.counts.size() << "\">processes: -P N -T 1</th>";
    page << "</tr>\n<tr><th>1</th>";
    // The same counts are written twice, first under the threads heading and then under the
    // processes heading, the order in which a row's cells follow.
    for (int round = 0; round < 2; ++round)
        for (int n : m.counts) page << "<th>" << n << "</th>";
    page << "</tr>\n";
    auto line = [&](const summary_row &r, bool per_hand_off) {
        page << (per_hand_off ? "<tr class=\"handoff\"><th>per hand-off</th>"
                              : "<tr><th>" + html_escape(r.variant) + "</th>");
        cell(r.single, per_hand_off);
        for (const summary_cell &c : r.threads) cell(c, per_hand_off);
        for (const summary_cell &c : r.processes) cell(c, per_hand_off);
        page << "</tr>\n";
    };
    for (const summary_row &r : m.rows) {
        line(r, false);
        if (hand_off_rows && r.relay) line(r, true);
    }
    page << "</table>\n";
}

}  // namespace

void write_summary(std::ostringstream &page, const std::vector<results_file> &files) {
    page << "<section id=\"summary\">\n<h2>Summary</h2>\n";
    page << "<p>usecs/call, the result line&#39;s figure: the median over the repetitions that ran "
            "well. For a relay it is one trip of the wake-up around the ring of N; its "
            "&#8220;per hand-off&#8221; row is usecs/call &#247; N. N = 1 is one run, at the "
            "head of both threads and processes.</p>\n";
    // One set serves both tables of all the files, so the section ends in a single legend.
    summary_marks_used used;
    bool interrupted = false;
    for (size_t f = 0; f < files.size(); ++f) {
        if (files.size() > 1) page << "<h3>" << file_label(f) << "</h3>\n";
        summary_model m = build_summary(files[f].model);
        // Read before the test for empty rows, so that an interrupted file without any run still
        // brings the interrupted line into the legend.
        interrupted = interrupted || m.interrupted;
        if (m.rows.empty()) {
            page << "<p class=\"empty\">This results file holds no runs.</p>\n";
            continue;
        }
        write_summary_table(page, m, "summary-" + std::to_string(f + 1), true,
                            [&](const summary_cell &c, bool per_hand_off) {
                                write_figure_cell(page, c, per_hand_off, used);
                            });
        page << "<p>Batch: iterations per timed call, from the pilot unless marked.</p>\n";
        write_summary_table(page, m, "batch-" + std::to_string(f + 1), false,
                            [&](const summary_cell &c, bool) { write_batch_cell(page, c, used); });
    }
    std::vector<std::string> legend;
    // Going through all_marks, not through the cells, gives the legend a fixed order and names
    // each mark once at most.
    for (summary_mark mark : all_marks)
        if (used.has(mark))
            legend.push_back(mark_html(mark, false) + " " + html_escape(mark_meaning(mark)));
    if (interrupted) legend.push_back("interrupted: only the runs that finished are shown");
    if (!legend.empty()) {
        page << "<ul class=\"legend\">\n";
        for (const std::string &l : legend) page << "<li>" << l << "</li>\n";
        page << "</ul>\n";
    }
    page << "</section>\n";
}

}  // namespace dravik::report_parts
