// SPDX-License-Identifier: Apache-2.0
#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "modes.h"
#include "number_text.h"
#include "plan.h"
#include "results_json.h"
#include "results_key.h"
#include "run_facts.h"
#include "spread.h"
#include "text_escape.h"
#include "theil_sen.h"

namespace dravik {

namespace {

// What a cell gathers of its runs before its medians are taken.
struct cell_figures {
    // Filled from ok runs that are not counted. A run may add to one list and not the other, so
    // equal indexes need not mean the same run.
    std::vector<double> usecs, switches;
};

// voluntary + involuntary context switches per participant-call.
std::optional<double> switches_of(const run_entry &run) {
    if (!run.counters) return std::nullopt;
    std::optional<double> v = run.counters->per_call("voluntary_context_switches"),
                          i = run.counters->per_call("involuntary_context_switches");
    // With one half missing the sum is unknown; the other half alone would pass for a total that
    // is too low.
    if (!v || !i) return std::nullopt;
    return *v + *i;
}

// The drift rule on the run's record and the span of its samples: judged
// here, as the file is read, and not from the record's own mark, so that a
// file written under an older rule keeps no stale mark.
bool drifted(const run_entry &run) {
    // Both are needed: the slope and its interval come from the drift record, the span from the
    // samples. Without either the run counts as not drifting.
    if (!run.drift || !run.series) return false;
    std::vector<double> t;
    for (const std::optional<double> &v : run.series->t_us)
        if (v) t.push_back(*v);
    return drifts(run.drift->slope_pct_per_s, run.drift->low_pct_per_s, run.drift->high_pct_per_s,
                  sampled_span_s(t));
}

// A counted run gives its cell the perf counters' readings and nothing else.
void add_counted_run(summary_cell &cell, const run_entry &run) {
    // Assigned, not gathered: of several counted runs in one cell the last sets this figure, and a
    // failed one sets it to none.
    cell.counted_usecs = ok_figure_of(run);
    if (run.counters && run.status == run_status::ok)
        cell.migrations_per_call = run.counters->per_call("cpu_migrations");
}

// Folds one run into its cell: counts and flags go to the cell at once, while figures and switches
// wait in figures until build_summary has seen every run and takes the medians.
void add_run(summary_cell &cell, const run_entry &run, hand_off kind, int processes, int threads,
             cell_figures &figures) {
    // Leaves before present and runs are touched, so a cell with nothing but a counted run still
    // prints blank, and the counted run does not enter the median, the spread or the count of
    // failed runs.
    if (run.counted) return add_counted_run(cell, run);
    cell.present = true;
    ++cell.runs;
    std::string status = status_text_of(run);
    if (run.status == run_status::ok) {
        ++cell.ok_runs;
        if (std::optional<double> usecs = figure_of(run)) figures.usecs.push_back(*usecs);
        if (std::optional<double> switches = switches_of(run))
            figures.switches.push_back(*switches);
        // The flags are sticky: one ok run with errors, or one that drifted, marks the cell
        // whatever the other runs did.
        cell.counted_errors = cell.counted_errors || counted_errors(run);
        cell.drifting = cell.drifting || drifted(run);
    } else if (cell.status.empty() || cell.status == status_name(run_status::ok)) {
        cell.status = status;
    }
    if (cell.status.empty()) cell.status = status_name(run_status::ok);
    if (warned_of_quantization(run)) cell.quantization = true;
    cell.no_hand_off = nothing_hands_off(kind, processes, threads);
    // The batch and its source are kept from the first run with a usable batch. Until one turns
    // up, the source is overwritten by each run, so it may be set while the batch is still
    // unknown.
    if (!cell.batch) {
        if (run.batch && *run.batch >= 0) cell.batch = *run.batch;
        cell.batch_source = batch_source_text_of(run);
    }
}

// Text at or over the width is returned whole, never cut: an overlong cell shifts the rest of its
// line but loses nothing. Width is counted in bytes.
std::string pad_left(const std::string &text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string pad_right(const std::string &text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Figures are right-aligned in nine characters and their marks follow in the next three, so the
// digits line up whether or not a cell is marked. short_figure shortens to this same width.
constexpr size_t figure_width = 9;
constexpr size_t mark_width = 3;
constexpr size_t cell_width = figure_width + mark_width;

// Notes each mark as it is printed, which is how render_summary knows the legend lines it needs;
// the table has to be built before the legend is.
std::string marks_of(const summary_cell &c, summary_marks_used &used) {
    std::string marks;
    for (summary_mark m : figure_marks(c)) {
        marks += mark_symbol(m);
        used.note(m);
    }
    return marks;
}

// The word comes from the run's record, so it is escaped before it reaches a terminal.
std::string status_word(const std::string &status) {
    return status.empty() ? "?" : terminal_safe(std::string(status_shown(status)));
}

// The order of the tests matters: no runs gives a blank, runs without an ok one give the status
// word, and ok runs without the value asked for give a dash. Marks go with a printed figure alone.
std::string figure_cell(const summary_cell &c, bool hand_off_row, summary_marks_used &used) {
    if (!c.present) return pad_right("", cell_width);
    if (c.ok_runs == 0) return pad_right(pad_left(status_word(c.status), figure_width), cell_width);
    std::optional<double> value = hand_off_row ? c.per_hand_off : c.usecs;
    if (!value) return pad_right(pad_left("-", figure_width), cell_width);
    return pad_left(short_figure(*value), figure_width) + pad_right(marks_of(c, used), mark_width);
}

std::string spread_cell(const summary_cell &c) {
    if (!c.present) return pad_right("", cell_width);
    std::string text = "-";
    if (c.spread_pct && std::isfinite(*c.spread_pct))
        text = number_text(*c.spread_pct, 1, "-") + "%";
    return pad_right(pad_left(text, figure_width), cell_width);
}

// Decides whether an optional table is printed at all. The test also sees cells without runs, so
// it should ask for a value, as the callers here do, and not assume one.
template <typename Test>
bool any_cell(const summary_model &m, Test test) {
    for (const summary_row &r : m.rows) {
        if (test(r.single)) return true;
        for (const auto *cells : {&r.threads, &r.processes})
            for (const summary_cell &c : *cells)
                if (test(c)) return true;
    }
    return false;
}

bool any_spread(const summary_model &m) {
    return any_cell(m, [](const summary_cell &c) { return c.spread_pct.has_value(); });
}

std::string value_cell(const summary_cell &c, const std::optional<double> &value) {
    if (!c.present) return pad_right("", cell_width);
    return pad_right(pad_left(value ? short_figure(*value) : "-", figure_width), cell_width);
}

// The counted run's figure over the configuration's median, in percent.
std::optional<double> counters_cost_pct(const summary_cell &c) {
    // Written as a negated comparison so that a NaN median is rejected along with zero and
    // negative ones, before the division.
    if (!c.counted_usecs || !c.usecs || !(*c.usecs > 0)) return std::nullopt;
    return (*c.counted_usecs / *c.usecs - 1) * 100;
}

std::string cost_cell(const summary_cell &c) {
    if (!c.present) return pad_right("", cell_width);
    std::optional<double> pct = counters_cost_pct(c);
    std::string text = "-";
    // A counted figure of 10.5 over a median of 10 is a cost of 5 percent and gets an explicit
    // plus; a negative cost means the counted run was the faster one.
    if (pct && std::isfinite(*pct)) text = (*pct >= 0 ? "+" : "") + number_text(*pct, 1, "-") + "%";
    return pad_right(pad_left(text, figure_width), cell_width);
}

// Unlike the figure cells, this one prints for configurations whose runs all failed, since a batch
// may be known without a figure.
std::string batch_cell(const summary_cell &c, summary_marks_used &used) {
    if (!c.present) return pad_right("", cell_width);
    std::string mark;
    if (std::optional<summary_mark> m = batch_mark(c)) {
        mark = mark_symbol(*m);
        used.note(*m);
    }
    std::string figure = c.batch ? std::to_string(*c.batch) : "-";
    return pad_left(figure, figure_width) + pad_right(mark, mark_width);
}

std::string legend_line(summary_mark m) {
    return std::string(1, mark_symbol(m)) + "  " + mark_meaning(m) + "\n";
}

// Lays out one table: the N=1 column, then a block for threads and one for processes with the same
// counts. cell_of gets the cell and whether this is the per hand-off line, and must return text
// padded to cell_width, or the columns no longer line up.
template <typename Cell>
std::string table(const summary_model &m, const std::string &title, Cell cell_of,
                  bool hand_off_rows) {
    size_t name_width = std::string("variant").size();
    // Variants come from the document's keys, which a hand-made file may fill
    // with anything.
    std::vector<std::string> names;
    for (const summary_row &r : m.rows) {
        names.push_back(terminal_safe(r.variant));
        // Measured after escaping, since escaping can lengthen a name. The escaped names are kept
        // in row order and reused when the lines are printed.
        name_width = std::max(name_width, names.back().size());
    }
    if (hand_off_rows) name_width = std::max(name_width, std::string("  per hand-off").size());
    const std::string threads_title = "threads: -P 1 -T N",
                      processes_title = "processes: -P N -T 1";
    // A block is at least as wide as its title and a space. With one count the cells need 12
    // characters but the processes title needs 21, so 21 is used; with two counts the cells' 24
    // decide.
    size_t block = std::max(
        {m.counts.size() * cell_width, threads_title.size() + 1, processes_title.size() + 1});
    auto number_cell = [](const std::string &n) {
        return pad_right(pad_left(n, figure_width), cell_width);
    };
    std::string heads = pad_right("", name_width) + " |" + number_cell("N=1");
    std::string numbers = pad_right("variant", name_width) + " |" + number_cell("1");
    if (!m.counts.empty()) {
        std::string counts;
        for (int n : m.counts) counts += number_cell(std::to_string(n));
        heads += "| " + pad_right(threads_title, block) + "| " + processes_title;
        numbers += "| " + pad_right(counts, block) + "| " + counts;
    }
    std::string out = title + "\n";
    // The last cells are padded like the rest, so the blanks at the end of each line are trimmed
    // here and again in line below.
    for (std::string *l : {&heads, &numbers}) {
        while (!l->empty() && l->back() == ' ') l->pop_back();
        out += *l + "\n";
    }
    auto line = [&](const summary_row &r, const std::string &name, bool per_hand_off) {
        std::string text = pad_right(name, name_width) + " |" + cell_of(r.single, per_hand_off);
        if (!m.counts.empty()) {
            std::string threads, processes;
            for (const summary_cell &c : r.threads) threads += cell_of(c, per_hand_off);
            for (const summary_cell &c : r.processes) processes += cell_of(c, per_hand_off);
            text += "| " + pad_right(threads, block) + "| " + processes;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    };
    for (size_t i = 0; i < m.rows.size(); ++i) {
        const summary_row &r = m.rows[i];
        line(r, names[i], false);
        // Relays alone get the second line, directly under their own, so it can go without the
        // variant's name.
        if (hand_off_rows && r.relay) line(r, "  per hand-off", true);
    }
    return out;
}

}  // namespace

// The order here is the order the marks appear behind a figure, and render_summary lists its
// legend in the same order.
std::vector<summary_mark> figure_marks(const summary_cell &c) {
    std::vector<summary_mark> marks;
    if (c.no_hand_off) marks.push_back(summary_mark::no_hand_off);
    if (c.quantization) marks.push_back(summary_mark::quantization);
    if (c.counted_errors) marks.push_back(summary_mark::errors);
    // Needs at least one ok run: when all of them failed, the cell shows its status word in place
    // of a figure.
    if (c.ok_runs > 0 && c.ok_runs < c.runs) marks.push_back(summary_mark::failed_runs);
    if (c.drifting) marks.push_back(summary_mark::drifting);
    if (c.modes) marks.push_back(summary_mark::modes);
    return marks;
}

// Compares the recorded source text with the names of the two origins; any other source, an empty
// one included, leaves the batch unmarked.
std::optional<summary_mark> batch_mark(const summary_cell &c) {
    if (c.batch_source == batch_origin_name(batch_origin::fixed)) return summary_mark::fixed;
    if (c.batch_source == batch_origin_name(batch_origin::capped)) return summary_mark::capped;
    return std::nullopt;
}

namespace {

struct mark_text {
    char symbol;
    const char *title;
    const char *meaning;
};

// In the order of summary_mark.
constexpr mark_text mark_texts[] = {
    {'~', "nothing hands off here",
     "nothing hands off here: record locks with threads of one process, flock locks always"},
    {'q', "the program warned of quantization",
     "the program warned of quantization (batches under 100 clock steps)"},
    {'e', "the program counted errors", "the program counted errors"},
    {'!', "some runs of this configuration failed", "some runs of this configuration failed"},
    {'d', "a run drifted over its time",
     "a run drifted: its figure moved more than 5% of its median over the run's sampled span "
     "(Theil-Sen slope, its 95% interval excluding zero)"},
    {'m', "the repetitions form separate modes",
     "the repetitions form separate modes: two of them, next to each other when sorted, lie more "
     "than 1.5 times apart (the spread does not show this)"},
    {'f', "batch given with --batch", "batch given with --batch"},
    {'c', "batch lowered to conn_teardown's limit",
     "batch lowered to conn_teardown's limit (see the results file's batch_note)"},
};
// Catches a mark added without its text, but not two entries in the wrong order: the functions
// below index this table by the enum's value.
static_assert(std::size(mark_texts) == std::size(all_marks));

}  // namespace

char mark_symbol(summary_mark mark) {
    return mark_texts[size_t(mark)].symbol;
}

const char *mark_title(summary_mark mark) {
    return mark_texts[size_t(mark)].title;
}

const char *mark_meaning(summary_mark mark) {
    return mark_texts[size_t(mark)].meaning;
}

std::string short_figure(double value) {
    if (!std::isfinite(value)) return "-";
    double size = std::fabs(value);
    // Larger figures get fewer decimals, to keep about four significant digits: 250 asks for one
    // decimal, 42 for two, 3.7 for three and 0.5 for four. Below 0.001 six are asked for, as four
    // would leave 0.0004 a single digit.
    int decimals = size >= 1000 ? 0 : size >= 100 ? 1 : size >= 10 ? 2 : size >= 1 ? 3 : 4;
    if (size > 0 && size < 0.001) decimals = 6;
    std::string text = number_text(value, decimals, 3, "-");
    // A figure wider than its column (a billion and more, 1e308) keeps the
    // column: exponent form, with the decimals the column has room for.
    for (int e = 3; text.size() > figure_width && e >= 0; --e) {
        char shorter[64];
        std::snprintf(shorter, sizeof shorter, "%.*e", e, value);
        text = shorter;
    }
    return text;
}

summary_model build_summary(const nlohmann::json &document) {
    return build_summary(model_of(document));
}

// Works in three passes. The first finds the columns and the row order, the second sorts each run
// into its cell, the third takes the medians. The columns must be complete before the second pass,
// because each row's cell lists are sized from them.
summary_model build_summary(const results_model &document) {
    summary_model m;
    m.interrupted = document.interrupted;
    // Missing options, a missing repeat and one below 1 all read as 1.
    if (document.options) m.repeat = std::max(1, document.options->repeat.value_or(1));
    const std::vector<run_entry> &runs = document.runs;
    // One set serves both blocks, sorted and without duplicates. Runs of 1 process with 4 threads
    // and of 8 processes with 1 thread give columns 4 and 8 in each block, and the cells nobody
    // ran stay blank.
    std::set<int> counts;
    std::vector<std::string> order;
    for (const variant_spec &v : suite_variants()) order.push_back(variant_name(v));
    std::vector<std::string> unknown;
    for (const run_entry &run : runs) {
        int p = run.processes.value_or(0), t = run.threads.value_or(0);
        if (p == 1 && t > 1) counts.insert(t);
        if (t == 1 && p > 1) counts.insert(p);
        std::string variant = variant_of_key(run.key);
        // Variants the suite does not know come after the known ones, each once, in order of first
        // appearance.
        if (std::find(order.begin(), order.end(), variant) == order.end() &&
            std::find(unknown.begin(), unknown.end(), variant) == unknown.end())
            unknown.push_back(variant);
    }
    m.counts.assign(counts.begin(), counts.end());
    order.insert(order.end(), unknown.begin(), unknown.end());

    struct gathering {
        summary_row row;
        cell_figures single;
        std::vector<cell_figures> threads, processes;
    };
    std::map<std::string, gathering> rows;
    for (const run_entry &run : runs) {
        std::string variant = variant_of_key(run.key);
        int p = run.processes.value_or(0), t = run.threads.value_or(0);
        const variant_spec *known = find_variant(variant);
        // An unknown variant is treated as no relay, so it gets no per hand-off line.
        hand_off kind = known ? known->kind : hand_off::not_a_relay;
        // The row is made before the layout is looked at, so a variant with mixed layouts alone
        // still appears, with blank cells.
        auto [at, added] = rows.try_emplace(variant);
        gathering &g = at->second;
        if (added) {
            g.row.variant = variant;
            g.row.relay = kind != hand_off::not_a_relay;
            g.row.threads.resize(m.counts.size());
            g.row.processes.resize(m.counts.size());
            g.threads.resize(m.counts.size());
            g.processes.resize(m.counts.size());
        }
        if (p == 1 && t == 1) {
            add_run(g.row.single, run, kind, p, t, g.single);
            continue;
        }
        // One process makes it a threads run, otherwise it must have one thread: 1 by 4 goes to
        // threads at N=4, 4 by 1 to processes at N=4, and 2 by 3 is skipped.
        bool as_threads = p == 1;
        int n = as_threads ? t : p;
        if ((as_threads ? p : t) != 1) continue;  // mixed layouts have no column
        size_t i = size_t(std::find(m.counts.begin(), m.counts.end(), n) - m.counts.begin());
        // Reached with a missing process or thread count, which reads as 0 and is in no column.
        if (i >= m.counts.size()) continue;
        if (as_threads)
            add_run(g.row.threads[i], run, kind, p, t, g.threads[i]);
        else
            add_run(g.row.processes[i], run, kind, p, t, g.processes[i]);
    }
    // Turns what a cell gathered into its medians. Switches come before the early return because
    // an ok run can have counters without a figure.
    auto settle = [](summary_cell &cell, const cell_figures &gathered, bool relay, int n) {
        cell.switches_per_call = median_of(gathered.switches);
        const std::vector<double> &figures = gathered.usecs;
        if (figures.empty()) return;
        cell.usecs = median_of(figures);
        // The ring's trip is shared out over its N participants: 12 usecs/call at N=4 is 3 per
        // hand-off. At N=1 the value stays unset and prints as a dash.
        if (relay && n > 1) cell.per_hand_off = *cell.usecs / n;
        if (figures.size() >= size_t(least_runs_for_spread)) cell.spread_pct = spread_pct(figures);
        cell.modes = modes_of(figures).has_value();
    };
    // Walks the suite's order rather than the map's, which is alphabetical; a variant without runs
    // gets no row.
    for (const std::string &variant : order) {
        auto found = rows.find(variant);
        if (found == rows.end()) continue;
        gathering &g = found->second;
        settle(g.row.single, g.single, g.row.relay, 1);
        for (size_t i = 0; i < m.counts.size(); ++i) {
            settle(g.row.threads[i], g.threads[i], g.row.relay, m.counts[i]);
            settle(g.row.processes[i], g.processes[i], g.row.relay, m.counts[i]);
        }
        m.rows.push_back(std::move(g.row));
    }
    return m;
}

std::string render_summary(const summary_model &m) {
    // Shared by the first and the last table. The cells fill it while they are rendered, so each
    // legend has to follow its table.
    summary_marks_used used;
    std::string out = table(
        m,
        "usecs/call: the result line's figure (for a relay, one trip of the wake-up around the "
        "ring of N;\nits \"per hand-off\" row is usecs/call / N)",
        [&](const summary_cell &c, bool per_hand_off) {
            return figure_cell(c, per_hand_off, used);
        },
        true);
    // The batch marks are left out here, as they are noted later, by the batch table, which has
    // its own legend.
    for (summary_mark mark :
         {summary_mark::no_hand_off, summary_mark::quantization, summary_mark::errors,
          summary_mark::failed_runs, summary_mark::drifting, summary_mark::modes})
        if (used.has(mark)) out += legend_line(mark);
    if (m.repeat > 1)
        out += "each figure is the median of the " + std::to_string(m.repeat) +
               " repetitions (--repeat " + std::to_string(m.repeat) + ")\n";
    out += "\n";
    // This table and the next three are printed when at least one cell has a value for them, so a
    // file without repetitions or counters gives no tables of dashes.
    if (any_spread(m)) {
        out += table(
            m,
            "spread: median absolute deviation / median of usecs/call over the repetitions, in "
            "percent (from " +
                std::to_string(least_runs_for_spread) +
                " ok runs; half the repetitions lie within the median +- the spread)",
            [](const summary_cell &c, bool) { return spread_cell(c); }, false);
        out += "\n";
    }
    if (any_cell(m, [](const summary_cell &c) { return c.switches_per_call.has_value(); })) {
        out += table(
            m,
            "context switches per participant-call: voluntary + involuntary (getrusage), the "
            "median over the repetitions\n(a relay's hand-off costs about one voluntary switch; "
            "involuntary ones are preemption)",
            [](const summary_cell &c, bool) { return value_cell(c, c.switches_per_call); }, false);
        out += "\n";
    }
    if (any_cell(m, [](const summary_cell &c) { return c.migrations_per_call.has_value(); })) {
        out += table(
            m,
            "CPU migrations per participant-call, from the counted run (--counters, perf "
            "cpu_migrations)",
            [](const summary_cell &c, bool) { return value_cell(c, c.migrations_per_call); },
            false);
        out += "\n";
    }
    if (any_cell(m, [](const summary_cell &c) { return counters_cost_pct(c).has_value(); })) {
        out += table(
            m,
            "the counters' cost: the counted run's usecs/call against the median of the others "
            "(the counted run's figure is used for nothing else)",
            [](const summary_cell &c, bool) { return cost_cell(c); }, false);
        out += "\n";
    }
    // Printed whatever the file holds, even when no batch is known.
    out += table(
        m, "batch: iterations per timed call, from the pilot unless marked",
        [&](const summary_cell &c, bool) { return batch_cell(c, used); }, false);
    for (summary_mark mark : {summary_mark::fixed, summary_mark::capped})
        if (used.has(mark)) out += legend_line(mark);
    if (m.interrupted) out += "\ninterrupted: only the runs that finished are shown\n";
    return out;
}

}  // namespace dravik
