// SPDX-License-Identifier: Apache-2.0
// The pilot's rule on tables of readings: each case lists what every pilot
// step read, at the batch the rule asked for, and the decision it must end
// in; the expected B is worked out by hand beside it.  Then the check of the
// first real run, the load batch of conn_teardown, and the samples document
// as the harness writes it.
#include "pilot_rule.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "run.h"
#include "test_dir.h"

using namespace dravik;
using namespace dravik::pilot_rule;

namespace {

constexpr std::nullopt_t none = std::nullopt;
using kind = decision::kind;

// Eight cycles that all read `value`.
cycle_samples flat(long long batch, double value) {
    return {batch, std::vector<std::optional<double>>(8, value)};
}

struct pilot_case {
    const char *what;
    std::vector<cycle_samples> steps;
    kind end;
    long long batch;  // the chosen B; unused when the pilot fails
    std::vector<mark> marks;
    batch_cap cap = {};
    const char *note = "";  // a part of the decision's note
};

batch_cap cap_at(long long largest) {
    return {largest, "the cap's reason"};
}

void PrintTo(const pilot_case &c, std::ostream *os) {
    *os << c.what;
}

class PilotRuleTable : public ::testing::TestWithParam<pilot_case> {};

// The rule asks, step by step, for exactly the batches the table lists, and
// the last decision is the expected one with every step judged.
TEST_P(PilotRuleTable, AsksForEachStepThenDecides) {
    const pilot_case &c = GetParam();
    std::vector<cycle_samples> so_far;
    for (const cycle_samples &step : c.steps) {
        decision d = decide(so_far, c.cap);
        ASSERT_EQ(d.what, kind::run_pilot) << "before -B " << step.batch << ": " << d.note;
        ASSERT_EQ(d.batch, step.batch);
        ASSERT_EQ(d.seen.size(), so_far.size());
        so_far.push_back(step);
    }
    decision d = decide(so_far, c.cap);
    ASSERT_EQ(d.what, c.end) << d.note;
    if (c.end != kind::failed) {
        EXPECT_EQ(d.batch, c.batch);
    }
    EXPECT_EQ(d.capped, c.end == kind::chosen && c.cap.largest == d.batch);
    EXPECT_NE(d.note.find(c.note), std::string::npos) << d.note;
    std::vector<mark> marks;
    for (const step_record &r : d.seen) marks.push_back(r.judged);
    EXPECT_EQ(marks, c.marks);
    ASSERT_EQ(d.seen.size(), c.steps.size());
    for (size_t i = 0; i < d.seen.size(); ++i) EXPECT_EQ(d.seen[i].batch, c.steps[i].batch) << i;
}

constexpr mark S = mark::short_cycle, R = mark::reached, A = mark::agrees, D = mark::differs;

const pilot_case pilot_cases[] = {
    // 15 processes at B = 4: the first cycles are the slow ones.  The step at
    // 4 drops 11.5 and takes the median of 10 9 7.5 6 5 4.5 4.5, 6.0 (24 us);
    // at 40 the median after 6.0 is 2.5 (100 us); at 400 2.5 x 400 = 1000 us
    // is enough; at 1600 the median of 2.5 2.4 2.45 2.45 2.5 2.4 2.45 is
    // 2.45, -2 %: B = ceil(2000 / 2.45) = ceil(816.3) = 817.  (The mean at 4,
    // 7.25, would have given 276.)
    {"start-up transient",
     {{4, {11.5, 10.0, 9.0, 7.5, 6.0, 5.0, 4.5, 4.5}},
      {40, {6.0, 2.6, 2.5, 2.5, 2.4, 2.5, 2.6, 2.5}},
      {400, {3.4, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5}},
      {1600, {2.9, 2.5, 2.4, 2.45, 2.45, 2.5, 2.4, 2.45}}},
     kind::chosen,
     817,
     {S, S, R, A}},
    // Two cycles a step: only the second counts.  300 x 4 = 1200 us (the
    // mean, 600, would also count the first); 310 is +3.3 %: ceil(6.45) = 7.
    {"two cycles, the first dropped",
     {{4, {900.0, 300.0}}, {16, {320.0, 310.0}}},
     kind::chosen,
     7,
     {R, A}},
    // nbio_toggle at 0.118 us: 0.472, 4.72, 47.2, 472 us short, 4720 us at
    // 40000, confirmed at 160000: ceil(2000 / 0.118) = ceil(16949.15) = 16950.
    {"clean series",
     {flat(4, 0.118), flat(40, 0.118), flat(400, 0.118), flat(4000, 0.118), flat(40000, 0.118),
      flat(160000, 0.118)},
     kind::chosen,
     16950,
     {S, S, S, S, R, A}},
    // 3.0 reaches 1200 us at 400; 2.5 is -16.7 %, so 4x again; 2.55 is +2 %:
    // ceil(2000 / 2.55) = ceil(784.3) = 785.
    {"settles one fourfold step later",
     {flat(4, 3.0), flat(40, 3.0), flat(400, 3.0), flat(1600, 2.5), flat(6400, 2.55)},
     kind::chosen,
     785,
     {S, S, R, D, A}},
    // 275 against 250 is exactly +10 %: it agrees; ceil(2000 / 275) = ceil(7.27) = 8.
    {"exactly 10 % agrees", {flat(4, 250.0), flat(16, 275.0)}, kind::chosen, 8, {R, A}},
    // 275.5 is +10.2 %: one more step, which agrees; ceil(2000 / 275.5) = 8.
    {"just over 10 % differs",
     {flat(4, 250.0), flat(16, 275.5), flat(64, 275.5)},
     kind::chosen,
     8,
     {R, D, A}},
    // A ring of two, unpinned, reads 47 or 2.5 by where its ends land: the
    // confirmation differs, and so does 640 x 47 = 30080 us, whose fourfold
    // step would last 120 ms a cycle, over 32 ms: the last estimate, 47,
    // sizes B = ceil(2000 / 47) = ceil(42.55) = 43.
    {"never settles, its cycles grown long",
     {flat(4, 47.0), flat(40, 47.0), flat(160, 2.5), flat(640, 47.0)},
     kind::unsettled,
     43,
     {S, R, D, D},
     {},
     "32000 us"},
    // Each fourfold step reads faster (-50 %, -40 %, -60 %, -60 %) and its
    // cycle stays under 8 ms (2000, 4800, 7680, 12288 us): after the
    // confirmation and three more the last estimate, 0.12, sizes
    // B = ceil(2000 / 0.12) = ceil(16666.7) = 16667.
    {"never settles in four fourfold steps",
     {flat(4, 2.5), flat(40, 2.5), flat(400, 2.5), flat(1600, 1.25), flat(6400, 0.75),
      flat(25600, 0.3), flat(102400, 0.12)},
     kind::unsettled,
     16667,
     {S, S, R, D, D, D, D},
     {},
     "fourfold"},
    // Cycles without a call are left out.  At 400: after the first (null),
    // 3.0 3.1 2.9 give 3.0, 1200 us.  At 1600: after 5.0, 3.05 3.0 2.95 3.1
    // give (3.0 + 3.05) / 2 = 3.025, +0.8 %: ceil(2000 / 3.025) =
    // ceil(661.2) = 662 (the upper middle would give 656, the lower 667).
    {"nulls",
     {flat(4, 3.0),
      flat(40, 3.0),
      {400, {none, 3.0, none, 3.1, 2.9}},
      {1600, {5.0, none, 3.05, 3.0, none, 2.95, 3.1}}},
     kind::chosen,
     662,
     {S, S, R, A}},
    {"no call after the first cycle",
     {{4, {2.0, none, none}}},
     kind::failed,
     0,
     {mark::no_figure},
     {},
     "-B 4"},
    {"a single cycle", {{4, {2.0}}}, kind::failed, 0, {mark::no_figure}, {}, "-B 4"},
    // Reading 0 at every step: eight tenfold growths, to 400000000, then no more.
    {"never reaches 1 ms",
     {flat(4, 0), flat(40, 0), flat(400, 0), flat(4000, 0), flat(40000, 0), flat(400000, 0),
      flat(4000000, 0), flat(40000000, 0), flat(400000000, 0)},
     kind::failed,
     0,
     {S, S, S, S, S, S, S, S, S},
     {},
     "400000000"},
    // 1 us a call under a cap of 100: 4, 40, then 100 (not 400) is still
    // 100 us, and the cap is as far as it goes.
    {"capped while growing",
     {flat(4, 1.0), flat(40, 1.0), flat(100, 1.0)},
     kind::chosen,
     100,
     {S, S, S},
     cap_at(100),
     "the cap's reason"},
    // 5 us: 2000 us at 400, confirmed at the cap of 1000 (not 1600):
    // B = 2000 / 5 = 400, under the cap.
    {"confirmed at the cap",
     {flat(4, 5.0), flat(40, 5.0), flat(400, 5.0), flat(1000, 5.0)},
     kind::chosen,
     400,
     {S, S, R, A},
     cap_at(1000)},
    // 10 us reaches 4000 us at 400, the cap: nothing left to confirm with,
    // B = 2000 / 10 = 200 unconfirmed.
    {"reached at the cap, B under it",
     {flat(4, 10.0), flat(40, 10.0), flat(400, 10.0)},
     kind::unsettled,
     200,
     {S, S, R},
     cap_at(400),
     "no room"},
    // 1.5 us reaches 1500 us at the cap of 1000; ceil(2000 / 1.5) = 1334
    // would exceed it, so the cap's batch needs no confirmation.
    {"reached at the cap, B over it",
     {flat(4, 1.5), flat(40, 1.5), flat(400, 1.5), flat(1000, 1.5)},
     kind::chosen,
     1000,
     {S, S, S, R},
     cap_at(1000),
     "the cap's reason"},
    {"a cap that allows nothing", {}, kind::failed, 0, {}, {0, "no descriptors"}, "cannot run"},
};

INSTANTIATE_TEST_SUITE_P(Readings, PilotRuleTable, ::testing::ValuesIn(pilot_cases),
                         [](const ::testing::TestParamInfo<pilot_case> &case_info) {
                             std::string name;
                             for (const char *p = case_info.param.what; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// What the record of each step holds: the median, the cycles it is of, the
// cycle's length, and the change at a fourfold step.
TEST(PilotRuleRecord, EachStepKeepsWhatItSaw) {
    decision d = decide({{4, {900.0, 300.0, 320.0, 280.0}}, {16, {400.0, 330.0, none, 330.0}}}, {});
    ASSERT_EQ(d.what, kind::chosen) << d.note;
    ASSERT_EQ(d.seen.size(), 2u);
    EXPECT_EQ(d.seen[0].median_us, 300.0);
    EXPECT_EQ(d.seen[0].cycles, 3);
    EXPECT_EQ(d.seen[0].cycle_us, 1200.0);
    EXPECT_FALSE(d.seen[0].change);
    EXPECT_EQ(d.seen[1].cycles, 2);
    EXPECT_EQ(d.seen[1].cycle_us, 330.0 * 16);
    ASSERT_TRUE(d.seen[1].change);
    EXPECT_NEAR(*d.seen[1].change, 0.10, 1e-12);
    EXPECT_EQ(d.estimate_us, 330.0);
    // ceil(2000 / 330) = ceil(6.06) = 7
    EXPECT_EQ(d.batch, 7);
    EXPECT_STREQ(mark_name(d.seen[0].judged), "reached");
    EXPECT_STREQ(mark_name(d.seen[1].judged), "agrees");
}

struct first_run_case {
    const char *what;
    long long batch;
    std::optional<double> median;
    first_run::kind end;
    long long next;
    batch_cap cap = {};
    bool load = false;
    bool capped = false;
};

TEST(PilotRuleFirstRun, KeptWithinHalfToEightMsElseResized) {
    using fk = first_run::kind;
    const first_run_case cases[] = {
        {"2042.5 us", 817, 2.5, fk::keep, 817},
        {"exactly 500 us", 200, 2.5, fk::keep, 200},
        {"exactly 8000 us", 3200, 2.5, fk::keep, 3200},
        // 534 x 7.843 = 4188 us: a loaded minute at 15 processes, kept
        {"twice the cycle aimed at", 534, 7.843, fk::keep, 534},
        // 408.5 us: ceil(2000 / 0.5) = 4000
        {"under 0.5 ms", 817, 0.5, fk::resize, 4000},
        // 8170 us: ceil(2000 / 10.0) = 200
        {"over 8 ms", 817, 10.0, fk::resize, 200},
        // 9 ms a call: ceil(2000 / 9000) = 1, the batch it ran with
        {"one call is over 8 ms", 1, 9000.0, fk::keep, 1},
        {"resized to the cap", 300, 1.0, fk::resize, 500, cap_at(500), false, true},
        {"under 0.5 ms at the cap", 300, 1.0, fk::keep, 300, cap_at(300), false, true},
        // 256 x 50 us = 12.8 ms, but the batch is the load
        {"the load is exempt", 256, 50.0, fk::keep, 256, {}, true},
        {"no median", 817, none, fk::keep, 817},
    };
    for (const first_run_case &c : cases) {
        SCOPED_TRACE(c.what);
        first_run f = check_first_run(c.batch, c.median, c.cap, c.load);
        EXPECT_EQ(f.what, c.end) << f.note;
        EXPECT_EQ(f.batch, c.next);
        EXPECT_EQ(f.ran_batch, c.batch);
        EXPECT_EQ(f.capped, c.capped);
        if (c.median) {
            EXPECT_EQ(f.cycle_us, *c.median * double(c.batch));
        }
    }
    // From the run's own cycles: the slow first one is dropped, 0.5 remains.
    first_run f = check_first_run(cycle_samples{817, {9.0, 0.5, 0.5, 0.55}}, {}, false);
    EXPECT_EQ(f.what, first_run::kind::resize);
    EXPECT_EQ(f.batch, 4000);
    EXPECT_STREQ(first_run_mark(f.what), "resized");
}

TEST(PilotRuleLoad, ConnTeardownRunsItsDefaultLoweredOnlyByTheCaps) {
    // The catalogue marks the one program whose batch is its load.
    const dravik::batch_load *load = dravik::load_of("conn_teardown");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(dravik::load_of("nbio_toggle"), nullptr);
    struct {
        const char *what;
        int processes, threads;
        fd_limits limits;
        kind end;
        long long batch;
        bool capped;
    } cases[] = {
        // (20000 - 10) / 3 = 6663 descriptors' worth: 256 fits
        {"room for the load", 1, 1, {20000, 1048576, false}, kind::chosen, 256, false},
        // (400 - 10) / 3 = 130
        {"descriptors", 1, 1, {400, 1048576, false}, kind::chosen, 130, true},
        // 20000 ports / 225 participants = 88
        {"ports", 15, 15, {-1, -1, false}, kind::chosen, 88, true},
        // (20000 - 10) / 30000 = 0
        {"nothing fits", 1, 10000, {20000, 1048576, false}, kind::failed, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        decision d = load_batch(*load, load_cap(*load, c.processes, c.threads, c.limits));
        ASSERT_EQ(d.what, c.end) << d.note;
        EXPECT_TRUE(d.seen.empty());
        if (c.end == kind::chosen) {
            EXPECT_EQ(d.batch, c.batch);
            EXPECT_EQ(d.capped, c.capped);
            EXPECT_EQ(d.note.empty(), !c.capped) << d.note;
        }
    }
}

TEST(PilotRuleText, ReadsTheDocumentAndRefusesWhatItCannotUse) {
    samples_read ok = parse_samples(
        R"({"format": "dravik-samples", "version": 1, "batch": 10, "participants": 2,)"
        R"( "samples": [1.5, null, 2], "t_us": [3, 6, 9], "outlier": [false, false, true]})");
    ASSERT_TRUE(ok.samples) << ok.why;
    EXPECT_EQ(ok.samples->batch, 10);
    EXPECT_EQ(ok.samples->usecs_per_call, (std::vector<std::optional<double>>{1.5, none, 2.0}));

    const std::string head = R"({"format": "dravik-samples", "version": 1, )";
    struct {
        std::string text;
        const char *why;  // a part of the reason
    } refused[] = {
        {"not json", "JSON"},
        {"[1, 2]", "object"},
        {R"({"version": 1, "batch": 1, "samples": []})", "format"},
        {R"({"format": "other", "version": 1, "batch": 1, "samples": []})", "format"},
        {R"({"format": "dravik-samples", "version": 2, "batch": 1, "samples": []})", "version"},
        {R"({"format": "dravik-samples", "version": "1", "batch": 1, "samples": []})", "version"},
        {head + R"("samples": []})", "batch"},
        {head + R"("batch": 0, "samples": []})", "batch"},
        {head + R"("batch": 2.5, "samples": []})", "batch"},
        {head + R"("batch": 1})", "samples"},
        {head + R"("batch": 1, "samples": "1 2"})", "samples"},
        {head + R"("batch": 1, "samples": [1, "2"]})", "string"},
        {head + R"("batch": 1, "samples": [true]})", "boolean"},
    };
    for (const auto &c : refused) {
        samples_read r = parse_samples(c.text);
        EXPECT_FALSE(r.samples) << c.text;
        EXPECT_NE(r.why.find(c.why), std::string::npos) << c.text << ": " << r.why;
    }
    samples_read missing = read_samples_file("/nonexistent/samples.json");
    EXPECT_FALSE(missing.samples);
    EXPECT_NE(missing.why.find("/nonexistent/samples.json"), std::string::npos) << missing.why;
}

// The documents real programs write, read back and fed to the rule.
class PilotSamplesFromPrograms : public ::testing::Test {
  protected:
    cycle_samples run_for_samples(const std::string &program,
                                  const std::vector<std::string> &args) {
        std::string path = dir + "/" + std::to_string(++made) + ".json";
        program_launch launch;
        launch.path = program;
        launch.argv = {program};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.in_child = [path] { setenv("DRAVIK_SAMPLES", path.c_str(), 1); };
        program_output o = run_program(launch, 60);
        EXPECT_EQ(o.exit_code(), 0) << o.err;
        samples_read r = read_samples_file(path);
        EXPECT_TRUE(r.samples) << r.why;
        return r.samples.value_or(cycle_samples{});
    }
    test_dir scratch{"pilot"};
    std::string dir = scratch.path();
    int made = 0;
};

// Ten calls of nbio_toggle last far under 1 ms: the rule asks for 100.
TEST_F(PilotSamplesFromPrograms, NbioToggleStepAsksForTenfold) {
    cycle_samples s = run_for_samples(NBIO_TOGGLE_PATH, {"-B", "10", "-C", "5", "-D", "20"});
    EXPECT_EQ(s.batch, 10);
    ASSERT_GE(s.usecs_per_call.size(), 5u);
    for (const std::optional<double> &v : s.usecs_per_call) EXPECT_TRUE(v);
    cycle_median m = median_after_first(s);
    EXPECT_EQ(m.cycles, int(s.usecs_per_call.size()) - 1);
    ASSERT_TRUE(m.usecs_per_call);
    EXPECT_GT(*m.usecs_per_call, 0);
    decision d = decide({s}, {});
    EXPECT_EQ(d.what, kind::run_pilot) << d.note;
    EXPECT_EQ(d.batch, 100);
    ASSERT_EQ(d.seen.size(), 1u);
    EXPECT_EQ(d.seen[0].judged, mark::short_cycle);
}

// The probe's cycle 0 makes no call and every fourth cycle spins 5 ms
// instead of 100 us: the null is the dropped first cycle, and the median of
// the rest is a usual cycle.
TEST_F(PilotSamplesFromPrograms, NullFirstCycleAndSlowCyclesLeaveTheUsualMedian) {
    cycle_samples s =
        run_for_samples(SAMPLES_PROBE_PATH, {"-n", "0", "-o", "4", "-C", "12", "-D", "1"});
    ASSERT_GE(s.usecs_per_call.size(), 12u);
    EXPECT_FALSE(s.usecs_per_call[0]);
    cycle_median m = median_after_first(s);
    EXPECT_EQ(m.cycles, int(s.usecs_per_call.size()) - 1);
    ASSERT_TRUE(m.usecs_per_call);
    EXPECT_GE(*m.usecs_per_call, 100.0);
    EXPECT_LT(*m.usecs_per_call, 2500.0);
}

// The load the plan gives conn_teardown is the program's own default -B.
TEST_F(PilotSamplesFromPrograms, ConnTeardownDefaultIsTheLoad) {
    cycle_samples s = run_for_samples(CONN_TEARDOWN_PATH, {"-C", "2", "-D", "1"});
    const dravik::batch_load *load = dravik::load_of("conn_teardown");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(s.batch, load->default_batch);
}

}  // namespace
