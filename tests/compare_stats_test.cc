// The statistics of `dravik compare` on cases worked out by hand, and the
// parts of the matching that decide what goes into them: which run stands
// for a side, the tags of a row, and which context differences make the
// comparison doubtful.
#include "compare_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "compare_match.h"
#include "results_json.h"

namespace {

using dravik::side_estimate;
using dravik::verdict;
using nlohmann::json;

struct interval_case {
    const char *name;
    side_estimate base, next;
    double alpha;
    verdict expected;
    std::optional<double> nu, t, low, high;
    double tolerance;  // half the last digit of nu and the bounds
};

std::ostream &operator<<(std::ostream &out, const interval_case &c) {
    return out << c.name;
}

class WelchInterval : public ::testing::TestWithParam<interval_case> {};

TEST_P(WelchInterval, MatchesTheHandWorkedFigures) {
    const interval_case &c = GetParam();
    dravik::judgement j = dravik::judge(c.base, c.next, c.alpha, 5);
    EXPECT_EQ(dravik::verdict_name(j.outcome), std::string(dravik::verdict_name(c.expected)));
    if (c.expected == verdict::unsure) {
        EXPECT_FALSE(j.interval.has_value());
        return;
    }
    ASSERT_TRUE(j.interval.has_value());
    const dravik::difference_interval &i = *j.interval;
    EXPECT_NEAR(i.d, *c.next.mean - *c.base.mean, 1e-12);
    EXPECT_NEAR(i.low + i.high, 2 * i.d, 1e-9) << "the interval is symmetric about d";
    if (c.nu) {
        EXPECT_NEAR(i.nu, *c.nu, c.tolerance);
    }
    if (c.t) {
        EXPECT_NEAR(i.t, *c.t, 5e-5);  // t is given to four decimals everywhere
    }
    if (c.low) {
        EXPECT_NEAR(i.low, *c.low, c.tolerance);
    }
    if (c.high) {
        EXPECT_NEAR(i.high, *c.high, c.tolerance);
    }
}

const std::nullopt_t none = std::nullopt;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    HandChecked, WelchInterval,
    ::testing::Values(
        interval_case{"EqualSides", {10, 1, 10}, {10, 1, 10}, 0.01, verdict::same, 18, none, -1.2873, 1.2873, 5e-5},
        interval_case{"TwiceTheMean", {10, 1, 10}, {20, 1, 10}, 0.01, verdict::slower, 18, 2.8784, 8.7127, 11.2873, 5e-5},
        interval_case{"HalfTheMean", {20, 1, 10}, {10, 1, 10}, 0.01, verdict::faster, 18, 2.8784, -11.2873, -8.7127, 5e-5},
        interval_case{"ThreeNoisyRepetitions", {10, 10, 3}, {20, 10, 3}, 0.01, verdict::same, 4, 4.6041, -27.592, 47.592, 5e-4},
        // Significant, but 3 % is under the 5 % threshold.
        interval_case{"SignificantButSmall", {10, 0.1, 1000}, {10.3, 0.1, 1000}, 0.01, verdict::same, none, none, 0.2885, 0.3115, 5e-5},
        interval_case{"UnequalSpreads", {10, 1, 10}, {11, 2, 10}, 0.01, verdict::same, 13.235, 3.0034, -1.1237, 3.1237, 5e-4},
        // A change of exactly the threshold does not exceed it.
        interval_case{"ExactlyTheThreshold", {100, 1, 10}, {105, 1, 10}, 0.01, verdict::same, none, none, 3.7127, 6.2873, 5e-5},
        interval_case{"JustOverTheThreshold", {100, 1, 10}, {105.01, 1, 10}, 0.01, verdict::slower, none, none, 3.7227, 6.2973, 5e-5},
        // --alpha 0.05: t(0.975, 18).
        interval_case{"NinetyFivePercent", {10, 1, 10}, {10, 1, 10}, 0.05, verdict::same, 18, 2.1009, -0.9396, 0.9396, 5e-5},
        // Both stddevs printed as 0: each is taken as 0.000005.
        interval_case{"ZeroSpreadsEqualMeans", {10, 0, 10}, {10, 0, 10}, 0.01, verdict::same, 18, 2.8784, -6.436e-6, 6.436e-6, 5e-10},
        interval_case{"ZeroSpreadsDifferentMeans", {10, 0, 10}, {11, 0, 10}, 0.01, verdict::slower, 18, none, none, none, 0},
        interval_case{"NullStddev", {10, std::nullopt, 10}, {10, 1, 10}, 0.01, verdict::unsure, none, none, none, none, 0},
        interval_case{"NullMean", {10, 1, 10}, {std::nullopt, 1, 10}, 0.01, verdict::unsure, none, none, none, none, 0},
        interval_case{"OneValue", {10, 1, 1}, {10, 1, 10}, 0.01, verdict::unsure, none, none, none, none, 0},
        interval_case{"NotFinite", {10, 1, 10}, {INFINITY, 1, 10}, 0.01, verdict::unsure, none, none, none, none, 0},
        // No percentage of a base mean of 0.
        interval_case{"ZeroBaseMean", {0, 1, 10}, {10, 1, 10}, 0.01, verdict::unsure, none, none, none, none, 0}),
    [](const ::testing::TestParamInfo<interval_case> &p) { return p.param.name; });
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

// A run record with what the comparison reads of it.
json run_record(const std::string &key, int repetition, std::optional<double> figure,
                std::optional<double> trimmed_mean = 10, double sd = 1, int samples = 100,
                const char *status = "ok", int batch = 100, int errors = 0,
                bool quantized = false) {
    json r = {{"key", key}, {"repetition", repetition}, {"status", status}, {"batch", batch}};
    r["result"] = {{"usecs_per_call", figure ? json(*figure) : json()}, {"errors", errors}};
    r["stats"] = {
        {"samples", samples},
        {"trimmed", {{"mean", trimmed_mean ? json(*trimmed_mean) : json()}, {"stddev", sd}}}};
    r["warnings"] = json::array();
    if (quantized)
        r["warnings"].push_back(
            "Quantization error likely;increase batch size (-B option) 3X to avoid.");
    return r;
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

dravik::compare_row compare_key(const std::string &key, const std::vector<json> &base,
                                const std::vector<json> &next,
                                const dravik::compare_options &options) {
    std::vector<dravik::run_entry> b = entries(base), n = entries(next);
    return dravik::compare_key(key, pointers(b), pointers(n), options);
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

TEST(CompareMatch, RowsOfOneKey) {
    dravik::compare_options options;
    const std::string key = "relay_tlock -P 1 -T 2";
    auto three = [&](double mean) {
        return std::vector<json>{run_record(key, 1, mean, mean),
                                 run_record(key, 2, mean + 0.1, mean + 0.1),
                                 run_record(key, 3, mean - 0.1, mean - 0.1)};
    };

    {  // Three repetitions a side: the repetitions' trimmed means.
        std::vector<json> b = three(10), n = three(10);
        dravik::compare_row r = compare_key(key, b, n, options);
        EXPECT_EQ(r.outcome, verdict::same);
        EXPECT_EQ(r.base.estimate.n, 3);
        EXPECT_NEAR(*r.base.estimate.sd, 0.1, 1e-12);
        EXPECT_FALSE(r.base.single_run.has_value());
        EXPECT_TRUE(r.tags.empty());
    }
    {  // Two on one side: one run each, its samples, and the tag.
        std::vector<json> b = {run_record(key, 1, 10, 10, 0.5, 77),
                               run_record(key, 2, 11, 11, 0.5, 88)};
        std::vector<json> n = three(10);
        dravik::compare_row r = compare_key(key, b, n, options);
        EXPECT_EQ(r.base.single_run, 1);
        EXPECT_EQ(r.next.single_run, 1);
        EXPECT_EQ(r.base.estimate.n, 77);
        EXPECT_EQ(r.base.repetitions, 2);
        EXPECT_DOUBLE_EQ(*r.base.median, 10.5);
        EXPECT_EQ(r.tags, std::vector<std::string>{"single run: run-to-run drift not included"});
    }
    {  // A repetition that timed out fails the row, whatever the others say.
        std::vector<json> b = three(10), n = three(10);
        n[1] = run_record(key, 2, std::nullopt, std::nullopt, 0, 0, "timeout");
        dravik::compare_row r = compare_key(key, b, n, options);
        EXPECT_EQ(r.outcome, verdict::failed);
        EXPECT_FALSE(r.ratio.has_value());
        EXPECT_EQ(r.tags, std::vector<std::string>{"new repetition 2: timeout"});
    }
    {  // A null trimmed mean among the repetitions: unsure, not a guess.
        std::vector<json> b = three(10), n = three(10);
        b[2]["stats"]["trimmed"]["mean"] = nullptr;
        EXPECT_EQ(compare_key(key, b, n, options).outcome, verdict::unsure);
    }
    {  // Errors and quantization tag the row and keep its verdict.
        std::vector<json> b = three(10), n = three(20);
        b[0] = run_record(key, 1, 10, 10, 1, 100, "ok", 100, 2);
        n[2] = run_record(key, 3, 19.9, 19.9, 1, 100, "ok", 100, 0, true);
        dravik::compare_row r = compare_key(key, b, n, options);
        EXPECT_EQ(r.outcome, verdict::slower);
        EXPECT_EQ(r.tags, (std::vector<std::string>{"(errors)", "(quantized)"}));
        EXPECT_NEAR(*r.ratio, 2, 1e-12);
    }
}

TEST(CompareMatch, ConnTeardownBatchesMoreThanTwiceApart) {
    struct batches {
        const char *key;
        int base, next;
        bool tagged;
    };
    const batches cases[] = {
        {"conn_teardown -P 1 -T 1", 40, 80, false}, {"conn_teardown -P 1 -T 1", 80, 40, false},
        {"conn_teardown -P 1 -T 1", 40, 81, true},  {"conn_teardown -P 2 -T 1", 400, 40, true},
        {"relay_tlock -P 1 -T 1", 40, 400, false},  // only conn_teardown holds sockets per call
    };
    for (const batches &c : cases) {
        std::vector<json> b = {run_record(c.key, 1, 10, 10, 1, 100, "ok", c.base)};
        std::vector<json> n = {run_record(c.key, 1, 10, 10, 1, 100, "ok", c.next)};
        dravik::compare_row r = compare_key(c.key, b, n, {});
        bool tagged = false;
        for (const std::string &t : r.tags) tagged = tagged || t.rfind("(batch ", 0) == 0;
        EXPECT_EQ(tagged, c.tagged) << c.key << " " << c.base << " vs " << c.next;
    }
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

}  // namespace
