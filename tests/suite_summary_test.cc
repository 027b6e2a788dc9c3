// SPDX-License-Identifier: Apache-2.0
// The summary model of a results document, and its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "record.h"
#include "results_write.h"
#include "summary.h"

using namespace dravik;

namespace {

run_entry run(const std::string &variant, int p, int t, const std::string &status, double usecs = 0,
              long long errors = 0, bool quantized = false) {
    run_entry r;
    r.key = variant + " -P " + std::to_string(p) + " -T " + std::to_string(t);
    r.program = variant.substr(0, variant.find(' '));
    r.processes = p;
    r.threads = t;
    r.status = *status_named(status);
    r.batch = 100;
    if (status == "ok") {
        program_output o;
        o.result = result_line{"x", p, t, usecs, 100, errors, 100, ""};
        if (quantized)
            o.warnings = {"Quantization error likely;increase batch size (-B option) 3X to avoid."};
        add_output(r, o);
    } else {
        r.message = "why";
    }
    return r;
}

// Built from the document's text, as a reader of the file would.
summary_model model_of(const std::vector<run_entry> &runs, bool interrupted = false) {
    return build_summary(
        nlohmann::json::parse(results_text(results_document({}, runs, interrupted))));
}

TEST(Summary, RowsCellsAndMarks) {
    std::vector<run_entry> runs = {
        // File order differs from plan order: rows come in plan order.
        run("relay_rangelock", 1, 1, "ok", 2.0),
        run("relay_rangelock", 1, 4, "ok", 1.2),        // threads of one process
        run("relay_rangelock", 4, 1, "ok", 48.0, 12),   // errors counted
        run("nbio_toggle", 1, 1, "ok", 0.09, 0, true),  // quantization warned
        run("nbio_toggle", 1, 4, "timeout"),
        run("nbio_toggle", 4, 1, "parse_error"),
        run("relay_wholelock", 4, 1, "ok", 5.0),
        run("conn_teardown", 1, 1, "missing"),
    };
    runs[1].batch_source = batch_origin::fixed;
    runs[2].batch_source = batch_origin::capped;
    summary_model m = model_of(runs);
    EXPECT_EQ(m.counts, std::vector<int>{4});
    ASSERT_EQ(m.rows.size(), 4u);
    EXPECT_EQ(m.rows[0].variant, "nbio_toggle");
    EXPECT_EQ(m.rows[1].variant, "relay_rangelock");
    EXPECT_EQ(m.rows[2].variant, "relay_wholelock");
    EXPECT_EQ(m.rows[3].variant, "conn_teardown");

    const summary_row &nbio = m.rows[0];
    EXPECT_FALSE(nbio.relay);
    EXPECT_TRUE(nbio.single.quantization);
    EXPECT_DOUBLE_EQ(*nbio.single.usecs, 0.09);
    EXPECT_FALSE(nbio.single.per_hand_off);
    EXPECT_EQ(nbio.threads[0].status, "timeout");
    EXPECT_FALSE(nbio.threads[0].usecs);
    EXPECT_EQ(nbio.processes[0].status, "parse_error");

    const summary_row &range = m.rows[1];
    EXPECT_TRUE(range.relay);
    EXPECT_FALSE(range.single.no_hand_off);
    EXPECT_FALSE(range.single.per_hand_off);  // one participant hands nothing on
    EXPECT_TRUE(range.threads[0].no_hand_off);
    EXPECT_DOUBLE_EQ(*range.threads[0].per_hand_off, 0.3);
    EXPECT_FALSE(range.processes[0].no_hand_off);
    EXPECT_TRUE(range.processes[0].counted_errors);
    EXPECT_DOUBLE_EQ(*range.processes[0].per_hand_off, 12.0);
    EXPECT_EQ(range.threads[0].batch_source, "fixed");
    EXPECT_EQ(range.processes[0].batch_source, "capped");

    const summary_row &whole = m.rows[2];
    EXPECT_FALSE(whole.single.present);
    EXPECT_FALSE(whole.threads[0].present);
    EXPECT_TRUE(whole.processes[0].no_hand_off);

    EXPECT_EQ(m.rows[3].single.status, "missing");
}

// A results file may have been edited by hand: a batch no program could have
// run is shown as none, never converted out of range.
TEST(Summary, BatchBeyondAnyProgram) {
    nlohmann::json doc = nlohmann::json::parse(
        results_text(results_document({}, {run("nbio_toggle", 1, 1, "ok", 0.09)}, false)));
    doc["runs"][0]["batch"] = 1e300;
    summary_model m = build_summary(doc);
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_TRUE(m.rows[0].single.usecs);
    EXPECT_FALSE(m.rows[0].single.batch);
}

TEST(Summary, Text) {
    std::vector<run_entry> runs = {
        run("relay_tlock", 1, 1, "ok", 0.0225),    run("relay_tlock", 1, 2, "ok", 13.18),
        run("relay_tlock", 2, 1, "timeout"),       run("relay_seclock", 1, 2, "ok", 0.5, 0, true),
        run("relay_seclock", 2, 1, "ok", 21.2, 3),
    };
    runs[4].batch_source = batch_origin::capped;
    std::string text = render_summary(model_of(runs));
    std::string expected =
        "usecs/call: the result line's figure (for a relay, one trip of the wake-up around the "
        "ring of N;\n"
        "its \"per hand-off\" row is usecs/call / N)\n"
        "               |      N=1   | threads: -P 1 -T N   | processes: -P N -T 1\n"
        "variant        |        1   |         2            |         2\n"
        "relay_tlock    |   0.0225   |     13.18            |   timeout\n"
        "  per hand-off |        -   |     6.590            |   timeout\n"
        "relay_seclock  |            |    0.5000~q          |     21.20e\n"
        "  per hand-off |            |    0.2500~q          |     10.60e\n"
        "~  nothing hands off here: record locks with threads of one process, flock locks always\n"
        "q  the program warned of quantization (batches under 100 clock steps)\n"
        "e  the program counted errors\n"
        "\n"
        "batch: iterations per timed call, from the pilot unless marked\n"
        "              |      N=1   | threads: -P 1 -T N   | processes: -P N -T 1\n"
        "variant       |        1   |         2            |         2\n"
        "relay_tlock   |      100   |       100            |       100\n"
        "relay_seclock |            |       100            |       100c\n"
        "c  batch lowered to conn_teardown's limit (see the results file's batch_note)\n";
    EXPECT_EQ(text, expected);

    std::string interrupted =
        render_summary(model_of({run("nbio_toggle", 1, 1, "ok", 0.09)}, true));
    EXPECT_NE(interrupted.find("interrupted"), std::string::npos);
    EXPECT_EQ(interrupted.find("threads:"), std::string::npos);  // no N > 1, no such columns
}

// A cell is marked drifting when one of its ok runs' slope, over the span of
// its samples, moves its figure more than 5 % with an interval excluding
// zero; the record's own mark is not read, so a file written under the old
// per-second rule keeps no stale mark, and a record without samples (an
// older file) or without drift leaves the cell unmarked.
TEST(Summary, DriftingRunsMarkTheirCell) {
    auto with_drift = [](run_entry r, std::optional<drift_record> drift, double span_s,
                         int repetition) {
        r.drift = drift;
        if (span_s > 0) {
            series_record s;
            s.t_us = {1000.0, 1000.0 + span_s * 1e6};
            s.usecs_per_call = {1.0, 1.0};
            s.outlier = {false, false};
            r.series = s;
        }
        r.repetition = repetition;
        return r;
    };
    const drift_record steady{0.4, -1.1, 1.9, 100, false};
    // 12.5 % a second: 12.5 % over a 1 s run, 2.5 % over a 0.2 s one.
    const drift_record rising{12.5, 6.0, 19.0, 100, true};
    std::vector<run_entry> runs = {
        with_drift(run("nbio_toggle", 1, 1, "ok", 0.09), steady, 1, 1),
        with_drift(run("nbio_toggle", 1, 1, "ok", 0.09), rising, 1, 2),
        with_drift(run("nbio_toggle", 1, 1, "timeout"), std::nullopt, 0, 3),
        with_drift(run("nbio_toggle", 1, 2, "ok", 0.5), rising, 0.2, 1),
        with_drift(run("nbio_toggle", 2, 1, "ok", 0.4), rising, 0, 1),
    };
    summary_model m = model_of(runs);
    ASSERT_EQ(m.rows.size(), 1u);
    const summary_row &row = m.rows[0];
    EXPECT_TRUE(row.single.drifting);
    EXPECT_FALSE(row.threads[0].drifting);
    EXPECT_FALSE(row.processes[0].drifting);
    // After the failed-runs mark, as the legend lists them.
    EXPECT_EQ(figure_marks(row.single),
              (std::vector<summary_mark>{summary_mark::failed_runs, summary_mark::drifting}));

    std::string text = render_summary(m);
    EXPECT_NE(text.find("nbio_toggle    |   0.0900!d |    0.5000            |    0.4000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nd  a run drifted: its figure moved more than 5% of its median over "
                        "the run's sampled span (Theil-Sen slope, its 95% interval excluding "
                        "zero)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(render_summary(model_of({runs[3]})).find("drifted"), std::string::npos);
}

// Per cell the median of its repetitions, and from three ok runs on their
// spread, the median absolute deviation over the median; failed
// repetitions count in neither.
TEST(Summary, RepetitionsAndTheirSpread) {
    auto again = [](run_entry r, int repetition) {
        r.repetition = repetition;
        return r;
    };
    std::vector<run_entry> runs;
    const double tlock[] = {10, 20, 12};  // median 12, deviations 2, 8, 0: spread 2 / 12
    const double two[] = {5, 7};          // too few for a spread
    for (int i = 0; i < 3; ++i) {
        runs.push_back(again(run("relay_tlock", 1, 2, "ok", tlock[i]), i + 1));
        if (i < 2) runs.push_back(again(run("relay_tlock", 2, 1, "ok", two[i]), i + 1));
        runs.push_back(again(run("nbio_toggle", 1, 1, i == 1 ? "timeout" : "ok", 0.5), i + 1));
    }
    results_model h;
    h.options.emplace().repeat = 3;
    summary_model m =
        build_summary(nlohmann::json::parse(results_text(results_document(h, runs, false))));
    EXPECT_EQ(m.repeat, 3);
    ASSERT_EQ(m.rows.size(), 2u);
    const summary_cell &nbio = m.rows[0].single;
    EXPECT_EQ(nbio.runs, 3);
    EXPECT_EQ(nbio.ok_runs, 2);
    EXPECT_DOUBLE_EQ(*nbio.usecs, 0.5);
    EXPECT_FALSE(nbio.spread_pct);
    const summary_row &tl = m.rows[1];
    EXPECT_DOUBLE_EQ(*tl.threads[0].usecs, 12);
    EXPECT_DOUBLE_EQ(*tl.threads[0].per_hand_off, 6);
    ASSERT_TRUE(tl.threads[0].spread_pct);
    EXPECT_NEAR(*tl.threads[0].spread_pct, 100.0 * 2 / 12, 1e-9);
    EXPECT_DOUBLE_EQ(*tl.processes[0].usecs, 6);
    EXPECT_FALSE(tl.processes[0].spread_pct);

    std::string text = render_summary(m);
    EXPECT_NE(text.find("each figure is the median of the 3 repetitions (--repeat 3)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n\nspread: median absolute deviation / median of usecs/call over the "
                        "repetitions, in percent (from 3 ok runs; half the repetitions lie within "
                        "the median +- the spread)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("relay_tlock |            |     16.7%            |         -\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("nbio_toggle |        -   |                      |\n"), std::string::npos)
        << text;

    // One round, or no cell with three ok runs: no spread table.
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [](const run_entry &r) { return r.key == "relay_tlock -P 1 -T 2"; }),
               runs.end());
    std::string fewer = render_summary(
        build_summary(nlohmann::json::parse(results_text(results_document(h, runs, false)))));
    EXPECT_EQ(fewer.find("spread:"), std::string::npos) << fewer;
}

// A hand-made file whose keys and statuses hold escape sequences: the text
// shows them as escapes, and the columns still line up.
TEST(Summary, TextFromTheFileIsShownEscaped) {
    std::ifstream in(std::string(FIXTURES_DIR) + "/compare/hostile_text.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string shown = render_summary(build_summary(nlohmann::json::parse(text.str())));
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_NE(shown.find("\\x1b[31mboom"), std::string::npos) << shown;
    size_t header = shown.find("\nvariant");
    size_t row = shown.find("\nnbio_toggle\\x1b[2J");
    ASSERT_NE(header, std::string::npos) << shown;
    ASSERT_NE(row, std::string::npos) << shown;
    EXPECT_EQ(shown.find('|', header) - header, shown.find('|', row) - row) << shown;
}

TEST(Summary, Figures) {
    const struct {
        double value;
        const char *text;
    } cases[] = {{0.02249, "0.0225"},
                 {0.0004, "0.000400"},
                 {1.27181, "1.272"},
                 {13.18042, "13.18"},
                 {250.5, "250.5"},
                 {250376.064, "250376"},
                 {0, "0.0000"},
                 {NAN, "-"},
                 // Wider than the column in fixed form or with three decimals: the
                 // column holds nine characters, and every cell keeps to it.
                 {2.5e9, "2.500e+09"},
                 {1e308, "1.00e+308"},
                 {-1e308, "-1.0e+308"}};
    for (const auto &c : cases) EXPECT_EQ(short_figure(c.value), c.text) << c.value;
}

}  // namespace

namespace {

counters_record counts(long long calls, std::vector<std::pair<const char *, double>> per_call,
                       const char *status = "ok") {
    counters_record c;
    c.calls = calls;
    for (auto &[name, v] : per_call)
        c.events[name] = counter_record{status, (long long)(v * double(calls)), v, std::nullopt};
    return c;
}

}  // namespace

// The counter tables from a fixture: per cell the median over its ok runs
// of voluntary + involuntary switches, the counted run's migrations, and
// its cost against the median of the others; the counted run's figure is
// in no figure cell.  A run without counters (an older file) or with a
// count in user mode only gives no counter figure.
TEST(Summary, CounterTables) {
    auto again = [](run_entry r, int repetition, std::optional<counters_record> c,
                    bool counted = false) {
        r.repetition = repetition;
        r.counters = std::move(c);
        r.counted = counted;
        return r;
    };
    std::vector<run_entry> runs = {
        again(run("relay_tlock", 1, 2, "ok", 10), 1,
              counts(1000, {{"voluntary_context_switches", 1.0},
                            {"involuntary_context_switches", 0.25}})),
        again(run("relay_tlock", 1, 2, "ok", 12), 2,
              counts(1000,
                     {{"voluntary_context_switches", 0.5}, {"involuntary_context_switches", 0.0}})),
        again(run("relay_tlock", 1, 2, "ok", 11), 3,
              counts(1000,
                     {{"voluntary_context_switches", 1.0}, {"involuntary_context_switches", 0.0}})),
        // Counted: far slower, with the migrations only it has.
        again(run("relay_tlock", 1, 2, "ok", 13.2), 4, counts(1000, {{"cpu_migrations", 0.125}}),
              true),
        again(run("nbio_toggle", 1, 1, "ok", 0.5), 1, std::nullopt),
        again(run("nbio_toggle", 1, 2, "ok", 0.6), 1,
              counts(1000, {{"voluntary_context_switches", 0}, {"involuntary_context_switches", 0}},
                     "user only")),
    };
    summary_model m = model_of(runs);
    ASSERT_EQ(m.rows.size(), 2u);
    const summary_cell &tl = m.rows[1].threads[0], &nbio = m.rows[0].single;
    EXPECT_EQ(tl.runs, 3);
    EXPECT_DOUBLE_EQ(*tl.usecs, 11);  // 13.2 would make it 11.5
    ASSERT_TRUE(tl.switches_per_call);
    EXPECT_DOUBLE_EQ(*tl.switches_per_call, 1.0);  // of 1.25, 0.5, 1.0
    EXPECT_EQ(tl.migrations_per_call, 0.125);
    EXPECT_EQ(tl.counted_usecs, 13.2);
    EXPECT_FALSE(nbio.switches_per_call);
    EXPECT_FALSE(m.rows[0].threads[0].switches_per_call);

    std::string text = render_summary(m);
    for (const char *line : {"context switches per participant-call: voluntary + involuntary",
                             "\nnbio_toggle |        -   |         -            |\n"
                             "relay_tlock |            |     1.000            |\n",
                             "\nCPU migrations per participant-call, from the counted run",
                             "relay_tlock |            |    0.1250            |\n",
                             "\nthe counters' cost: the counted run's usecs/call against",
                             "relay_tlock |            |    +20.0%            |\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // Without counters (files before version 3) no counter table at all.
    std::string older = render_summary(model_of({run("relay_tlock", 1, 2, "ok", 10)}));
    EXPECT_EQ(older.find("context switches"), std::string::npos) << older;
    EXPECT_EQ(older.find("counters' cost"), std::string::npos) << older;
}

// Repetitions that form two modes are marked `m`, which their spread hides:
// 3.78, 71.06 and 4.06 have a MAD of 0.28 over a median of 4.06 (6.9 %).
TEST(Summary, RepetitionsInTwoModesAreMarked) {
    std::vector<run_entry> runs;
    const double ring[] = {3.78, 71.06, 4.06}, quiet[] = {3.70, 3.72, 3.74};
    for (int i = 0; i < 3; ++i) {
        run_entry r = run("relay_tlock", 1, 2, "ok", ring[i]);
        r.repetition = i + 1;
        runs.push_back(r);
        run_entry q = run("relay_tlock", 2, 1, "ok", quiet[i]);
        q.repetition = i + 1;
        runs.push_back(q);
    }
    results_model h;
    h.options.emplace().repeat = 3;
    summary_model m =
        build_summary(nlohmann::json::parse(results_text(results_document(h, runs, false))));
    ASSERT_EQ(m.rows.size(), 1u);
    const summary_row &row = m.rows[0];
    EXPECT_TRUE(row.threads[0].modes);
    EXPECT_NEAR(*row.threads[0].spread_pct, 100.0 * 0.28 / 4.06, 1e-9);
    EXPECT_FALSE(row.processes[0].modes);
    std::string text = render_summary(m);
    EXPECT_NE(text.find("4.060m"), std::string::npos) << text;
    EXPECT_NE(text.find("\nm  the repetitions form separate modes"), std::string::npos) << text;
}
