// SPDX-License-Identifier: Apache-2.0
// The verdicts of `dravik compare` from the records of a key, on cases
// worked out by hand, and the parts of the matching that decide what goes
// into them: which run stands for a side, the tags of a row, the
// geometric-mean row and the gate, and which context differences make the
// comparison doubtful.
//
// The rows' figures are those of verdict_stats_test.cc, worked out there
// from the definitions of Yuen's test (alpha 0.01, threshold 5 %); here
// they come from run records, to show that a row tests each repetition's
// usecs/call and prints its interval as percentages of the ratio.
#include "compare_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "compare_format.h"
#include "compare_match.h"
#include "results_json.h"

namespace {

using dravik::side_estimate;
using dravik::verdict;
using nlohmann::json;
using figures = std::vector<std::optional<double>>;

const std::nullopt_t none = std::nullopt;

// A run record with what the comparison reads of it.  Its trimmed mean is
// far from its figure, so that a test drawn from the trimmed means gives
// other verdicts than the one drawn from the figures.
json run_record(const std::string &key, int repetition, std::optional<double> figure,
                const char *status = "ok", int batch = 100, int errors = 0,
                bool quantized = false) {
    json r = {{"key", key}, {"repetition", repetition}, {"status", status}, {"batch", batch}};
    r["result"] = {{"usecs_per_call", figure ? json(*figure) : json()}, {"errors", errors}};
    r["stats"] = {{"samples", 100}, {"trimmed", {{"mean", 1000}, {"stddev", 1}}}};
    r["warnings"] = json::array();
    if (quantized)
        r["warnings"].push_back(
            "Quantization error likely;increase batch size (-B option) 3X to avoid.");
    return r;
}

std::vector<json> runs_of(const std::string &key, const figures &values) {
    std::vector<json> runs;
    for (size_t i = 0; i < values.size(); ++i)
        runs.push_back(run_record(key, int(i) + 1, values[i]));
    return runs;
}

// The records as the reader gives them to the comparison.
std::vector<dravik::run_entry> entries(const std::vector<json> &runs) {
    std::vector<dravik::run_entry> e;
    for (const json &r : runs) e.push_back(dravik::run_of(r));
    return e;
}

std::vector<const dravik::run_entry *> pointers(const std::vector<dravik::run_entry> &runs) {
    std::vector<const dravik::run_entry *> p;
    for (const dravik::run_entry &r : runs) p.push_back(&r);
    return p;
}

dravik::compare_row compare_key(
    const std::string &key, const std::vector<json> &base, const std::vector<json> &next,
    const dravik::compare_options &options,
    dravik::repetition_pairing pairing = dravik::repetition_pairing::independent) {
    std::vector<dravik::run_entry> b = entries(base), n = entries(next);
    return dravik::compare_key(key, pointers(b), pointers(n), options, pairing);
}

const figures quiet = {10.00, 10.02, 9.98, 10.01, 9.99};

struct row_case {
    const char *name;
    figures base, next;
    verdict expected;
    std::optional<double> ratio, low_pct, high_pct, p;  // none: no interval (or no ratio)
    std::vector<std::string> tags;
};

std::ostream &operator<<(std::ostream &out, const row_case &c) {
    return out << c.name;
}

class CompareRow : public ::testing::TestWithParam<row_case> {};

TEST_P(CompareRow, VerdictFromTheRepetitionsFigures) {
    const row_case &c = GetParam();
    const std::string key = "relay_tlock -P 1 -T 2";
    dravik::compare_row r = compare_key(key, runs_of(key, c.base), runs_of(key, c.next), {});
    EXPECT_STREQ(dravik::verdict_name(r.outcome), dravik::verdict_name(c.expected));
    EXPECT_EQ(r.tags, c.tags);
    ASSERT_EQ(r.ratio.has_value(), c.ratio.has_value());
    if (c.ratio) {
        EXPECT_NEAR(*r.ratio, *c.ratio, 1e-6);
    }
    ASSERT_EQ(r.interval.has_value(), c.low_pct.has_value());
    EXPECT_EQ(r.ci_low_pct.has_value(), c.low_pct.has_value());
    if (c.low_pct) {
        EXPECT_NEAR(*r.ci_low_pct, *c.low_pct, 1e-4);
        EXPECT_NEAR(*r.ci_high_pct, *c.high_pct, 1e-4);
        EXPECT_NEAR(r.interval->p_value, *c.p, *c.p * 1e-4);
    }
    EXPECT_EQ(r.reason == dravik::verdict_reason::too_few_repetitions,
              c.base.size() < 3 || c.next.size() < 3);
}

const std::vector<std::string> too_few = {"too few repetitions"};
const std::vector<std::string> single_run = {"too few repetitions",
                                             "single run: run-to-run drift not included"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    HandChecked, CompareRow,
    ::testing::Values(
        row_case{"TenPercentSlower", quiet, {11.00, 11.02, 10.98, 11.01, 10.99}, verdict::slower, 1.100000, 9.4391, 10.5638, 1.2155e-07, {}},
        row_case{"TenPercentFaster", quiet, {9.00, 9.02, 8.98, 9.01, 8.99}, verdict::faster, 0.900000, -10.5081, -9.4890, 1.2509e-07, {}},
        // One repetition of five in a +48 % slow mode decides nothing.
        row_case{"SlowModeInTheNew", quiet, {10.00, 10.01, 9.99, 10.02, 14.80}, verdict::same, 1.001000, -0.4305, 0.6333, 4.3533e-01, {}},
        row_case{"SlowModeHidesNoSlowdown", {10.00, 10.02, 9.98, 10.01, 14.80}, {11.20, 11.22, 11.18, 11.21, 11.19}, verdict::slower, 1.118881, 11.3212, 12.4580, 6.4299e-08, {}},
        // The point estimate stands without a verdict.
        row_case{"StraddlesTheThreshold", quiet, {10.50, 10.90, 10.60, 10.80, 10.70}, verdict::unsure, 1.069969, -0.5716, 15.1416, 1.1776e-02, {}},
        row_case{"SingleRun", {10}, {11}, verdict::unsure, 1.1, none, none, none, single_run},
        row_case{"SingleRunAgainstFive", {10}, quiet, verdict::unsure, std::cbrt(9.99 * 10.00 * 10.01) / 10, none, none, none, single_run},
        row_case{"TwoRepetitions", {10, 10.02}, {11, 11.02}, verdict::unsure, std::sqrt(11 * 11.02 / (10 * 10.02)), none, none, none, too_few},
        row_case{"FigureAtOrBelowZero", quiet, {10, -1, 10}, verdict::unsure, none, none, none, none, {"(new figure at or below zero)"}},
        row_case{"FigureNotFinite", {10, INFINITY, 10}, quiet, verdict::unsure, none, none, none, none, {"(base figure not finite)"}},
        row_case{"FigureMissing", {10, none, 10}, quiet, verdict::unsure, none, none, none, none, {"(base figure missing)"}},
        // Figures at the two ends of double's range: no ratio to show.
        row_case{"RatioBeyondDouble", {1e-300, 1e-300, 1e-300}, {1e300, 1e300, 1e300}, verdict::unsure, none, none, none, none, {"(ratio not finite)"}}),
    [](const ::testing::TestParamInfo<row_case> &p) { return p.param.name; });
// clang-format on

TEST(CompareStats, EstimateAndGeometricMean) {
    side_estimate e = dravik::estimate_of({1, 2, 3});
    EXPECT_DOUBLE_EQ(*e.mean, 2);
    EXPECT_DOUBLE_EQ(*e.sd, 1);
    EXPECT_EQ(e.n, 3);
    EXPECT_FALSE(dravik::estimate_of({4}).sd.has_value());
    EXPECT_FALSE(dravik::estimate_of({}).mean.has_value());

    EXPECT_NEAR(*dravik::geometric_mean({2, 0.5}), 1, 1e-12);
    EXPECT_NEAR(*dravik::geometric_mean({1.1, 1.1, 1.1}), 1.1, 1e-12);
    EXPECT_NEAR(*dravik::geometric_mean({4, 1, NAN, 0}), 2, 1e-12) << "unusable ratios skipped";
    EXPECT_FALSE(dravik::geometric_mean({}).has_value());
}

TEST(CompareMatch, SingleRunIsTheMedianRepetition) {
    struct selection {
        std::vector<std::optional<double>> figures;
        int repetition;  // the one expected to stand for the key
    };
    const selection cases[] = {
        {{7}, 1},
        {{3, 1, 2}, 3},
        {{5, 4}, 1},        // of two, the first
        {{2, 4, 3, 1}, 1},  // middle two are repetitions 1 and 3
        {{4, 1, 3, 2}, 3},  // middle two are repetitions 3 and 4
        {{std::nullopt, 3, 4}, 2},
        {{std::nullopt, std::nullopt}, 1},
    };
    for (const selection &c : cases) {
        std::vector<json> runs;
        for (size_t i = 0; i < c.figures.size(); ++i)
            runs.push_back(run_record("k -P 1 -T 1", int(i) + 1, c.figures[i]));
        std::vector<dravik::run_entry> read = entries(runs);
        const dravik::run_entry *chosen = dravik::single_run_of(pointers(read));
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->repetition, c.repetition) << "case of " << runs.size();
    }
}

TEST(CompareMatch, FailuresAndFlagsOfARow) {
    dravik::compare_options options;
    const std::string key = "relay_tlock -P 1 -T 2";
    {  // A repetition that timed out fails the row, whatever the others say.
        std::vector<json> b = runs_of(key, {10, 10.1, 9.9}), n = runs_of(key, {10, 10.1, 9.9});
        n[1] = run_record(key, 2, std::nullopt, "timeout");
        dravik::compare_row r = compare_key(key, b, n, options);
        EXPECT_EQ(r.outcome, verdict::failed);
        EXPECT_FALSE(r.ratio.has_value());
        EXPECT_FALSE(r.interval.has_value());
        EXPECT_EQ(r.tags, std::vector<std::string>{"new repetition 2: timeout"});
    }
    {  // Errors and quantization tag the row and keep its verdict.
        std::vector<json> b = runs_of(key, {10, 10.1, 9.9}), n = runs_of(key, {20, 20.1, 19.9});
        b[0] = run_record(key, 1, 10, "ok", 100, 2);
        n[2] = run_record(key, 3, 19.9, "ok", 100, 0, true);
        dravik::compare_row r = compare_key(key, b, n, options);
        EXPECT_EQ(r.outcome, verdict::slower);
        EXPECT_EQ(r.tags, (std::vector<std::string>{"(errors)", "(quantized)"}));
        EXPECT_NEAR(*r.ratio, 2, 1e-4);
    }
}

// The batches of the two median repetitions, more than 25 % apart, for any
// program: a small batch reads high, and conn_teardown's batch is its load.
TEST(CompareMatch, BatchesOfTheMedianRepetitionsMoreThanAQuarterApart) {
    struct batches {
        const char *key;
        std::vector<int> base, next;  // per repetition; the figures put the median first
        bool tagged;
    };
    const batches cases[] = {
        {"conn_teardown -P 1 -T 1", {40}, {50}, false},  // exactly 1.25 apart
        {"conn_teardown -P 1 -T 1", {50}, {40}, false},
        {"conn_teardown -P 1 -T 1", {40}, {51}, true},
        {"relay_tlock -P 1 -T 1", {40}, {400}, true},
        {"nbio_toggle -P 15 -T 1", {700}, {70}, true},
        {"nbio_toggle -P 15 -T 1", {700}, {600}, false},
        // Only the median repetitions count: the others may differ.
        {"nbio_toggle -P 1 -T 1", {700, 70, 7000}, {700, 700, 700}, false},
        {"nbio_toggle -P 1 -T 1", {70, 700, 700}, {700, 700, 700}, true},
    };
    for (const batches &c : cases) {
        auto side = [&](const std::vector<int> &batch) {
            std::vector<json> runs;
            const double values[] = {10, 9, 11};  // the first is the median
            for (size_t i = 0; i < batch.size(); ++i)
                runs.push_back(run_record(c.key, int(i) + 1, values[i], "ok", batch[i]));
            return runs;
        };
        dravik::compare_row r = compare_key(c.key, side(c.base), side(c.next), {});
        bool tagged = false;
        for (const std::string &t : r.tags) tagged = tagged || t.rfind("(batch ", 0) == 0;
        EXPECT_EQ(tagged, c.tagged) << c.key << " " << c.base[0] << " vs " << c.next[0];
        if (c.tagged && c.base.size() == 1) {
            EXPECT_NE(std::find(r.tags.begin(), r.tags.end(),
                                "(batch " + std::to_string(c.base[0]) + " vs " +
                                    std::to_string(c.next[0]) + ")"),
                      r.tags.end());
        }
    }
}

// Rows that each moved about 10 % but are too noisy for a verdict of their
// own: their geometric mean is slower (the hand-worked case of
// verdict_stats_test.cc), and that fails the gate by itself.
TEST(CompareGate, ASlowerGeometricMeanFailsTheSection) {
    const figures noisy = {10.0, 10.5, 9.6, 11.0, 9.2};
    auto scaled = [](const figures &f, double factor) {
        figures out;
        for (const std::optional<double> &x : f) out.push_back(*x * factor);
        return out;
    };
    auto row = [&](const figures &base, double factor) {
        const std::string key = "nbio_toggle -P 1 -T 1";
        return compare_key(key, runs_of(key, base), runs_of(key, scaled(base, factor)), {});
    };
    dravik::compare_section s;
    for (double factor : {1.10, 1.105, 1.11}) s.rows.push_back(row(noisy, factor));
    for (const dravik::compare_row &r : s.rows) {
        EXPECT_EQ(r.outcome, verdict::unsure) << *r.ratio;
        ASSERT_TRUE(r.ratio.has_value());
    }
    s.geometric = dravik::geometric_of(s.rows, {});
    EXPECT_EQ(s.geometric.outcome, verdict::slower);
    EXPECT_EQ(s.geometric.rows, 3u);
    EXPECT_NEAR(*s.geometric.ratio, 1.104992, 1e-6);
    EXPECT_NEAR(*s.geometric.ci_low_pct, 7.6710, 1e-4);
    EXPECT_NEAR(*s.geometric.ci_high_pct, 13.4018, 1e-4);
    EXPECT_TRUE(s.fails(false));
    dravik::comparison c;
    c.sections.push_back(s);
    EXPECT_EQ(c.exit_status(), 1);

    // A row without a verdict of its own takes the mean's away: one run of
    // each side never fails the gate.
    dravik::compare_section single = s;
    single.rows[0] = row({10}, 1.10);
    single.geometric = dravik::geometric_of(single.rows, {});
    EXPECT_EQ(single.geometric.outcome, verdict::unsure);
    EXPECT_EQ(single.geometric.tags, std::vector<std::string>{"too few repetitions"});
    EXPECT_TRUE(single.geometric.interval.has_value());
    EXPECT_FALSE(single.fails(false));

    // Fewer than three rows: the mean alone, no interval.
    s.rows.pop_back();
    s.geometric = dravik::geometric_of(s.rows, {});
    EXPECT_EQ(s.geometric.outcome, verdict::unsure);
    EXPECT_FALSE(s.geometric.interval.has_value());
    EXPECT_EQ(s.geometric.tags, std::vector<std::string>{"too few rows"});
    EXPECT_NEAR(*s.geometric.ratio, std::sqrt(1.10 * 1.105), 1e-9);
    EXPECT_FALSE(s.fails(false));
}

json context_doc() {
    return json::parse(R"({
      "dravik_version": "0.5.0", "programs_version": "0.4.1",
      "build": {"type": "Release", "compiler": "GNU 12.2.0", "commit": "c1c9396", "sanitize": ""},
      "context": {"host": "a", "sysname": "Linux", "release": "6.1.0-28-amd64",
                  "version": "#1 SMP", "machine": "x86_64", "libc": "2.36",
                  "cpu_model": "AMD EPYC 7B13", "cpus_online": 2, "cpus_allowed": 2,
                  "mem_total_kib": 8131480, "clocksource": "kvm-clock", "hypervisor": "KVM",
                  "governor": null, "smt": false, "loadavg": [0.1, 0.2, 0.3],
                  "tmpdir_fstype": "ext4", "pin": null, "pin_each": false}})");
}

struct field_change {
    const char *field;  // "build.type", "context.cpu_model", "dravik_version"
    json value;
    dravik::field_kind kind;
};

class ContextDiff : public ::testing::TestWithParam<field_change> {};

TEST_P(ContextDiff, MarksTheFieldAndOnlyItsKindMakesDoubt) {
    const field_change &c = GetParam();
    json base = context_doc(), next = context_doc();
    std::string name = c.field;
    auto dot = name.find('.');
    if (dot == std::string::npos)
        next[name] = c.value;
    else
        next[name.substr(0, dot)][name.substr(dot + 1)] = c.value;

    dravik::compare_section s;
    s.context = dravik::diff_contexts(dravik::model_of(base), dravik::model_of(next));
    int differing = 0;
    for (const dravik::context_field &f : s.context) {
        if (!f.differs) continue;
        ++differing;
        EXPECT_EQ(f.name, name);
        EXPECT_EQ(f.kind, c.kind);
    }
    EXPECT_EQ(differing, 1);
    EXPECT_EQ(s.doubtful(), c.kind == dravik::field_kind::doubt);

    s.context = dravik::diff_contexts(dravik::model_of(base), dravik::model_of(base));
    EXPECT_FALSE(s.doubtful());
    for (const dravik::context_field &f : s.context) EXPECT_FALSE(f.differs) << f.name;
}

using K = dravik::field_kind;
INSTANTIATE_TEST_SUITE_P(
    Fields, ContextDiff,
    ::testing::Values(field_change{"build.type", "Debug", K::doubt},
                      field_change{"build.sanitize", "address,undefined", K::doubt},
                      field_change{"context.cpu_model", "Intel Xeon", K::doubt},
                      field_change{"context.cpus_online", 4, K::doubt},
                      field_change{"context.cpus_allowed", 1, K::doubt},
                      field_change{"context.clocksource", "tsc", K::doubt},
                      field_change{"context.hypervisor", nullptr, K::doubt},
                      field_change{"context.governor", "powersave", K::doubt},
                      field_change{"context.smt", true, K::doubt},
                      field_change{"context.pin", "0-1", K::doubt},
                      field_change{"context.pin_each", true, K::doubt},
                      field_change{"context.release", "6.1.0-30-amd64", K::compared},
                      field_change{"context.version", "#2 SMP", K::compared},
                      field_change{"context.libc", "2.37", K::compared},
                      field_change{"context.host", "b", K::other},
                      field_change{"context.loadavg", json::array({1, 1, 1}), K::other},
                      field_change{"build.commit", "0123abc", K::other},
                      field_change{"dravik_version", "0.6.0", K::other}));

TEST(CompareMatch, OlderFilesRecordFewerFields) {
    // A file from before pinning and sanitizer builds were recorded.
    json old = context_doc();
    old["build"].erase("sanitize");
    old["context"].erase("pin");
    old["context"].erase("pin_each");
    dravik::compare_section s;
    s.context = dravik::diff_contexts(dravik::model_of(old), dravik::model_of(context_doc()));
    EXPECT_FALSE(s.doubtful());
    for (const dravik::context_field &f : s.context) {
        EXPECT_EQ(f.differs, f.name == "build.sanitize") << f.name;
        if (f.name == "build.sanitize") {
            EXPECT_FALSE(f.base_recorded);
            EXPECT_TRUE(f.next_recorded);
        }
    }
}

// The two files of one `dravik ab` session pair by round; files whose
// pairings differ (another session, or a file of `dravik run`) do not.
TEST(ComparePairing, TheFilesOfOneAbSession) {
    const std::string drifting = "relay_tlock -P 1 -T 1", cut = "nbio_toggle -P 1 -T 1";
    // Both sides drift 16 % over the session, every round 12 % slower.
    const figures base = {10.0, 10.4, 10.8, 11.2, 11.6},
                  next = {11.2, 11.648 * 1.002, 12.096 * 0.999, 12.544 * 1.001, 12.992 * 0.998};
    auto file = [&](const char *side, const figures &drift, const char *new_file) {
        json doc = context_doc();
        doc["options"] = {{"ab",
                           {{"side", side},
                            {"base_bin", "/a"},
                            {"new_bin", "/b"},
                            {"base_file", "ab/base.json"},
                            {"new_file", new_file}}}};
        doc["runs"] = json::array();
        for (const json &r : runs_of(drifting, drift)) doc["runs"].push_back(r);
        // The new side of this key lost its last round (an interrupted session).
        figures rounds = quiet;
        if (std::string(side) == "new") rounds.pop_back();
        for (const json &r : runs_of(cut, rounds)) doc["runs"].push_back(r);
        return dravik::results_file{std::string(side) + ".json", 3, dravik::model_of(doc)};
    };
    struct pairing_case {
        const char *what;
        dravik::results_file base, next;
        bool paired;
        verdict drifting;
    };
    const pairing_case cases[] = {
        {"one session", file("base", base, "ab/new.json"), file("new", next, "ab/new.json"), true,
         verdict::slower},
        {"two sessions", file("base", base, "ab/new.json"), file("new", next, "ab2/new.json"),
         false, verdict::unsure},
        {"sides swapped", file("new", base, "ab/new.json"), file("base", next, "ab/new.json"),
         false, verdict::unsure},
    };
    for (const pairing_case &c : cases) {
        SCOPED_TRACE(c.what);
        dravik::comparison cmp = dravik::compare_files(c.base, {c.next}, {});
        ASSERT_EQ(cmp.sections.size(), 1u);
        const dravik::compare_section &s = cmp.sections[0];
        EXPECT_EQ(s.paired, c.paired);
        ASSERT_EQ(s.rows.size(), 2u);
        EXPECT_EQ(s.rows[0].key, drifting);
        EXPECT_EQ(s.rows[0].paired, c.paired);
        EXPECT_STREQ(dravik::verdict_name(s.rows[0].outcome), dravik::verdict_name(c.drifting));
        // Five rounds against four cannot pair: tested unpaired, and said.
        EXPECT_FALSE(s.rows[1].paired);
        const bool tagged = std::count(s.rows[1].tags.begin(), s.rows[1].tags.end(),
                                       "(not paired: the rounds differ)") == 1;
        EXPECT_EQ(tagged, c.paired);
        std::ostringstream table;
        dravik::render_table(cmp, table);
        EXPECT_EQ(table.str().find("Paired by round") != std::string::npos, c.paired);
    }
}

}  // namespace

// --statistic: the same rule on another per-repetition statistic.  The
// fixture's figures and p50s agree between the files while the new p99s are
// twice the base's: only the p99 row may call it slower.
TEST(CompareStatistic, ATailThatMovedUnderSteadyMedians) {
    const std::string key = "relay_tlock -P 1 -T 2";
    auto side = [&](double tail) {
        std::vector<json> runs = runs_of(key, quiet);
        for (size_t i = 0; i < runs.size(); ++i) {
            const double spread = 1 + 0.001 * double(i);
            runs[i]["percentiles"] = {{"p50", 10 * spread},   {"p90", 11 * spread},
                                      {"p99", tail * spread}, {"p99_9", tail * 2},
                                      {"max", tail * 2},      {"finite", 100},
                                      {"not_finite", 0}};
        }
        return runs;
    };
    const std::vector<json> base = side(20), next = side(40);
    struct expectation {
        dravik::compare_statistic statistic;
        verdict outcome;
        double ratio, new_median;
    };
    const expectation cases[] = {
        {dravik::compare_statistic::figure, verdict::same, 1, 10.00},
        {dravik::compare_statistic::p50, verdict::same, 1, 10.02},
        {dravik::compare_statistic::p99, verdict::slower, 2, 40.08},
    };
    for (const expectation &c : cases) {
        dravik::compare_options options;
        options.statistic = c.statistic;
        dravik::compare_row r = compare_key(key, base, next, options);
        const char *name = dravik::statistic_name(c.statistic);
        EXPECT_EQ(r.outcome, c.outcome) << name;
        ASSERT_TRUE(r.ratio.has_value()) << name;
        EXPECT_NEAR(*r.ratio, c.ratio, 1e-9) << name;
        EXPECT_NEAR(*r.next.median, c.new_median, 1e-9) << name;
        EXPECT_TRUE(r.tags.empty()) << name;
    }
}

// Runs of a file that kept no samples have no percentile to test, on
// either side; their figure is tested as ever.
TEST(CompareStatistic, RunsWithoutSamplesAreUnsure) {
    const std::string key = "nbio_toggle -P 1 -T 1";
    std::vector<json> with = runs_of(key, quiet);
    const std::vector<json> &kept = with;
    for (json &r : with)
        r["percentiles"] = {{"p50", 1}, {"p90", 2}, {"p99", 3}, {"p99_9", 3}, {"max", 3}};
    const std::vector<json> without = runs_of(key, {11.00, 11.02, 10.98, 11.01, 10.99});
    dravik::compare_options options;
    options.statistic = dravik::compare_statistic::p90;
    for (const auto &[b, n] : {std::pair{&kept, &without}, std::pair{&without, &kept}}) {
        dravik::compare_row r = compare_key(key, *b, *n, options);
        EXPECT_EQ(r.outcome, verdict::unsure);
        EXPECT_EQ(r.tags, std::vector<std::string>{"no samples"});
        EXPECT_FALSE(r.ratio.has_value());
        EXPECT_FALSE(r.interval.has_value());
    }
    options.statistic = dravik::compare_statistic::figure;
    EXPECT_EQ(compare_key(key, with, without, options).outcome, verdict::slower);
}

// Counters stand beside a row and never in its verdict: the new file's
// counted run reads ten times slower, yet the row is tested on the five
// repetitions of each side alone, and gives each side's counters per
// participant-call (perf ones from the counted run only; a count in user
// mode only is none) in the JSON and the CSV.
TEST(CompareCounters, BesideTheRowNeverInTheVerdict) {
    const std::string key = "relay_tlock -P 1 -T 2";
    auto counters = [](std::vector<std::pair<const char *, json>> events) {
        json e = json::object();
        for (auto &[name, v] : events) e[name] = v;
        return json{{"calls", 1000}, {"events", e}};
    };
    auto ok = [](double per_call) {
        return json{{"status", "ok"}, {"total", per_call * 1000}, {"per_call", per_call}};
    };
    auto file_of = [&](const std::string &path, double voluntary, bool with_counted) {
        json doc = {{"schema", "dravik-results"}, {"schema_version", 3}, {"runs", json::array()}};
        const double involuntary[] = {0.01, 0.03, 0.02, 0.05, 0.02};
        std::vector<json> runs = runs_of(key, quiet);
        for (size_t i = 0; i < runs.size(); ++i)
            runs[i]["counters"] = counters({{"voluntary_context_switches", ok(voluntary)},
                                            {"involuntary_context_switches", ok(involuntary[i])}});
        if (with_counted) {
            json counted = run_record(key, 6, 100.0);
            counted["counted"] = true;
            counted["counters"] = counters(
                {{"cpu_migrations", ok(0.004)},
                 {"context_switches", {{"status", "user only"}, {"total", 0}, {"per_call", 0.0}}}});
            runs.push_back(counted);
        }
        for (json &r : runs) doc["runs"].push_back(r);
        return dravik::results_file{path, 3, dravik::model_of(doc)};
    };
    const dravik::results_file base = file_of("base.json", 1.0, false),
                               next = file_of("new.json", 0.5, true);
    dravik::comparison c = dravik::compare_files(base, {next}, dravik::compare_options{});
    ASSERT_EQ(c.sections.size(), 1u);
    ASSERT_EQ(c.sections[0].rows.size(), 1u);
    const dravik::compare_row &r = c.sections[0].rows[0];
    EXPECT_EQ(r.outcome, verdict::same);
    EXPECT_EQ(r.next.repetitions, 5);
    EXPECT_NEAR(*r.ratio, 1, 1e-9);
    using counts = std::map<std::string, double>;
    EXPECT_EQ(r.base.counters, (counts{{"voluntary_context_switches", 1.0},
                                       {"involuntary_context_switches", 0.02}}));
    EXPECT_EQ(r.next.counters, (counts{{"voluntary_context_switches", 0.5},
                                       {"involuntary_context_switches", 0.02},
                                       {"cpu_migrations", 0.004}}));

    std::ostringstream as_json, as_csv;
    dravik::render_json(c, as_json);
    json row = json::parse(as_json.str())["sections"][0]["rows"][0];
    EXPECT_EQ(row["new"]["counters"], json(r.next.counters));
    EXPECT_EQ(row["base"]["counters"], json(r.base.counters));
    dravik::render_csv(c, as_csv);
    std::string text = as_csv.str();
    EXPECT_NE(text.find(",same,,1,1,0.5,0.02,0.02,,0.004,1,0.01\n"), std::string::npos) << text;
}

// The rows of one comparison are judged together at alpha / m (Bonferroni
// over the m rows with an interval): a row that would be "slower" alone
// (p 0.003, estimate +8 %) is unsure among 24 and says why; a row that
// failed or has no interval does not count towards m.
TEST(CompareRowsTogether, EachRowAtAlphaOverTheRowsJudged) {
    auto row_with = [](double p) {
        dravik::compare_row r;
        r.key = "k";
        dravik::ratio_interval i;
        i.low = 1.02;
        i.ratio = 1.08;
        i.high = 1.14;
        i.p_value = p;
        r.interval = i;
        return r;
    };
    const struct {
        size_t rows;
        double p;
        verdict expected;
        const char *tag;  // "" for none
    } cases[] = {
        {1, 0.003, verdict::slower, ""},
        {24, 0.003, verdict::unsure, "not significant over 24 rows: p 0.003 > 0.01/24"},
        {24, 0.0004, verdict::slower, ""},
    };
    for (const auto &c : cases) {
        dravik::compare_section s;
        for (size_t i = 0; i < c.rows; ++i) s.rows.push_back(row_with(c.p));
        dravik::compare_row failed = row_with(c.p);
        failed.outcome = verdict::failed;
        s.rows.push_back(failed);
        dravik::compare_row no_interval;
        s.rows.push_back(no_interval);
        dravik::judge_among(s, dravik::compare_options{});
        EXPECT_EQ(s.rows_judged, c.rows);
        EXPECT_DOUBLE_EQ(s.row_alpha, 0.01 / double(c.rows));
        EXPECT_EQ(dravik::verdict_name(s.rows[0].outcome), dravik::verdict_name(c.expected));
        if (*c.tag == 0) {
            EXPECT_TRUE(s.rows[0].tags.empty());
        } else {
            EXPECT_EQ(s.rows[0].tags, std::vector<std::string>{c.tag});
        }
        EXPECT_EQ(s.rows[c.rows].outcome, verdict::failed);
    }
}

// An unsure row says what in its figures left it so: separate modes on a
// side, else how far the repetitions spread (MAD over median), or, paired,
// the rounds' ratios.
TEST(CompareRowsTogether, AnUnsureRowSaysWhy) {
    using dravik::repetition_pairing;
    const struct {
        const char *what;
        figures base, next;
        repetition_pairing pairing;
        const char *tag;
    } cases[] = {
        {"two modes",
         {3.78, 71.06, 4.06, 3.9, 3.8},
         {3.8, 4.0, 70.2, 3.85, 3.7},
         repetition_pairing::independent,
         "two modes (3.8 and 70 us)"},
        // MAD 0.5 of 10 (5 %) and 0.6 of 10.2 (5.9 %): the wider is named.
        {"spread",
         {10, 11, 9, 10.5, 9.5},
         {10.2, 11.1, 9.2, 10.4, 9.6},
         repetition_pairing::independent,
         "spread 5.9 % between repetitions"},
        // The same base, each round's ratio 1.00, 1.06, 0.94, 1.03, 0.97:
        // MAD 0.03 of 1, however far the sides spread.
        {"paired spread",
         {10, 11, 9, 10.5, 9.5},
         {10, 11.66, 8.46, 10.815, 9.215},
         repetition_pairing::by_round,
         "spread 3 % between rounds"},
    };
    const std::string key = "relay_tlock -P 1 -T 2";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dravik::compare_section s;
        s.rows.push_back(
            compare_key(key, runs_of(key, c.base), runs_of(key, c.next), {}, c.pairing));
        dravik::judge_among(s, dravik::compare_options{});
        EXPECT_EQ(s.rows[0].paired, c.pairing == repetition_pairing::by_round);
        EXPECT_EQ(s.rows[0].outcome, verdict::unsure);
        EXPECT_NE(std::find(s.rows[0].tags.begin(), s.rows[0].tags.end(), c.tag),
                  s.rows[0].tags.end())
            << ::testing::PrintToString(s.rows[0].tags);
    }
    // A decided row carries no such tag.
    dravik::compare_section s;
    s.rows.push_back(compare_key(key, runs_of(key, quiet), runs_of(key, quiet), {}));
    dravik::judge_among(s, dravik::compare_options{});
    EXPECT_EQ(s.rows[0].outcome, verdict::same);
    EXPECT_TRUE(s.rows[0].tags.empty()) << ::testing::PrintToString(s.rows[0].tags);
}

// Unsure ring rows with cross-CPU hand-offs (relay_* at N > 1) whose
// rounds spread above a few percent, on a virtual machine: one line under
// the table (text, markdown and a JSON field) names --pin-one.  Any other
// row, a quiet or decided ring, or a machine without a hypervisor: none.
TEST(CompareRowsTogether, UnsureRingsOnAVirtualMachineNamePinOne) {
    const figures spread = {10, 11, 9, 10.5, 9.5}, spread_new = {10.2, 11.1, 9.2, 10.4, 9.6},
                  modes = {3.78, 71.06, 4.06, 3.9, 3.8}, modes_new = {3.8, 4.0, 70.2, 3.85, 3.7},
                  // 1 % apart, straddling the threshold: unsure, but quiet.
        narrow = {10, 10.1, 9.9, 10.05, 9.95}, narrow_new = {10.4, 10.6, 10.3, 10.55, 10.45};
    const struct {
        const char *what;
        const char *key;
        figures base, next;
        json hypervisor;
        bool hint;
        json pin_one = nullptr;  // context.pin_one of both files
    } cases[] = {
        {"spread ring on KVM", "relay_tlock -P 1 -T 2", spread, spread_new, "KVM", true},
        {"ring in two modes", "relay_wakeup -o -P 2 -T 1", modes, modes_new, "KVM", true},
        {"no hypervisor", "relay_tlock -P 1 -T 2", spread, spread_new, nullptr, false},
        {"one participant", "relay_tlock -P 1 -T 1", spread, spread_new, "KVM", false},
        {"not a ring", "nbio_toggle -P 1 -T 2", spread, spread_new, "KVM", false},
        // flock locks belong to the shared open file: nothing is handed on.
        {"a ring that hands nothing on", "relay_wholelock -P 2 -T 1", spread, spread_new, "KVM",
         false},
        {"quiet ring", "relay_tlock -P 1 -T 2", narrow, narrow_new, "KVM", false},
        {"decided ring", "relay_tlock -P 1 -T 2", quiet, quiet, "KVM", false},
        {"already on one CPU", "relay_tlock -P 1 -T 2", spread, spread_new, "KVM", false, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto file = [&](const figures &f) {
            json doc = context_doc();
            doc["context"]["hypervisor"] = c.hypervisor;
            doc["context"]["pin_one"] = c.pin_one;
            doc["runs"] = runs_of(c.key, f);
            return dravik::results_file{"f.json", 4, dravik::model_of(doc)};
        };
        dravik::comparison cmp = dravik::compare_files(file(c.base), {file(c.next)}, {});
        const dravik::compare_section &s = cmp.sections.at(0);
        if (std::string(c.what) != "decided ring") {
            EXPECT_EQ(s.rows.at(0).outcome, verdict::unsure);
        }
        EXPECT_EQ(!s.pin_one_hint.empty(), c.hint) << s.pin_one_hint;
        std::ostringstream table, markdown, json_text;
        dravik::render_table(cmp, table);
        dravik::render_markdown(cmp, markdown);
        dravik::render_json(cmp, json_text);
        json doc = json::parse(json_text.str());
        if (!c.hint) {
            EXPECT_TRUE(doc["sections"][0]["pin_one_hint"].is_null());
            EXPECT_EQ(table.str().find("--pin-one"), std::string::npos);
            continue;
        }
        const std::string hint = s.pin_one_hint;
        EXPECT_NE(hint.find("--pin-one CPU measures the same-CPU hand-off, which is stable there"),
                  std::string::npos)
            << hint;
        EXPECT_NE(hint.find("(KVM)"), std::string::npos) << hint;
        // The verdict words stay in the verdict column.
        EXPECT_EQ(hint.find("slower"), std::string::npos);
        EXPECT_EQ(hint.find("faster"), std::string::npos);
        EXPECT_NE(table.str().find(hint), std::string::npos) << table.str();
        EXPECT_NE(markdown.str().find("--pin-one CPU"), std::string::npos) << markdown.str();
        EXPECT_EQ(doc["sections"][0]["pin_one_hint"], hint);
        if (std::string(c.what) == "spread ring on KVM") {
            EXPECT_EQ(hint,
                      "1 unsure ring row(s) spread above 3 % on a virtual machine (KVM), where a "
                      "wake-up across CPUs costs the hypervisor's time: --pin-one CPU measures the "
                      "same-CPU hand-off, which is stable there.");
        }
    }
}
