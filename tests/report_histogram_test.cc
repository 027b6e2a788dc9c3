// SPDX-License-Identifier: Apache-2.0
// The report's histograms: the bins chosen from a run's samples, worked by
// hand; which runs are drawn from their samples and which from their
// buckets; and where the tail's bar stands, read from the data gnuplot is
// given (no picture is drawn).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "report_plot.h"
#include "report_sections.h"
#include "sample_bins.h"

namespace {

using dravik::bins_of;
using dravik::sample_bins;

// Two modes under a microsecond and a tail: 160 samples from 0.300 in steps
// of 0.0005 (to 0.3795), 38 from 0.600 in steps of 0.001 (to 0.637), and
// 1.2 and 1.4, 200 in all.
std::vector<double> two_modes() {
    std::vector<double> v;
    for (int k = 0; k < 160; ++k) v.push_back(0.300 + 0.0005 * k);
    for (int k = 0; k < 38; ++k) v.push_back(0.600 + 0.001 * k);
    v.push_back(1.4);  // out of order: the rule sorts
    v.push_back(1.2);
    return v;
}

long long sum(const std::vector<long long> &counts, size_t from, size_t to) {
    return std::accumulate(counts.begin() + long(from), counts.begin() + long(to), 0LL);
}

TEST(SampleBins, TwoModesUnderAMicrosecond) {
    // By hand, with x[0..199] sorted and the quantile p at h = 199 p:
    // p99 at h = 197.01: x[197] + 0.01 (x[198] - x[197]) = 0.637 + 0.01 *
    // 0.563 = 0.64263, so 1.2 and 1.4 are the tail, mean 1.3.
    // q25 at h = 49.75: 0.3245 + 0.75 * 0.0005 = 0.324875; q75 at h = 149.25:
    // 0.3745 + 0.25 * 0.0005 = 0.374625; IQR 0.04975.
    // Width 2 * 0.04975 / cbrt(200) = 0.0995 / 5.84804 = 0.0170143; the span
    // 0.64263 - 0.3 = 0.34263 is 20.14 of them: 21 bins of 0.34263 / 21 =
    // 0.0163157.  The first mode fills bins 0 to 4 (0.0795 / 0.0163157 =
    // 4.87), the second bins 18 to 20 (0.3 / 0.0163157 = 18.39 to
    // 0.337 / 0.0163157 = 20.65), none between.
    std::optional<sample_bins> b = bins_of(two_modes());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->samples, 200);
    EXPECT_NEAR(b->p99, 0.64263, 1e-12);
    EXPECT_EQ(b->tail_count, 2);
    EXPECT_NEAR(b->tail_mean, 1.3, 1e-12);
    ASSERT_EQ(b->counts.size(), 21u);
    EXPECT_GE(b->counts.size(), dravik::fewest_bins);
    EXPECT_LE(b->counts.size(), dravik::most_bins);
    EXPECT_NEAR(b->lower, 0.3, 1e-12);
    EXPECT_NEAR(b->width, 0.34263 / 21, 1e-12);
    EXPECT_EQ(sum(b->counts, 0, 5), 160);
    EXPECT_EQ(sum(b->counts, 5, 18), 0);
    EXPECT_EQ(sum(b->counts, 18, 21), 38);
    // 0.0005 k < 0.0163157 for k up to 32: 33 samples in the first bin.
    EXPECT_EQ(b->counts[0], 33);
}

TEST(SampleBins, DegenerateSamples) {
    const double nan = std::nan(""), inf = INFINITY, tiny = 5e-324;
    const struct {
        const char *name;
        std::vector<double> samples;
        size_t bins;  // 0: no histogram
        double lower, width;
        std::vector<std::pair<size_t, long long>> filled;  // bin, count; the others empty
        long long tail;
        double tail_mean, p99;
    } cases[] = {
        {"none", {}, 0, 0, 0, {}, 0, 0, 0},
        {"noneFinite", {nan, inf, -inf}, 0, 0, 0, {}, 0, 0, 0},
        // One bar at the value, a tenth of it wide.
        {"allEqual", std::vector<double>(50, 0.25), 1, 0.2375, 0.025, {{0, 50}}, 0, 0, 0.25},
        {"oneSample", {0.42}, 1, 0.399, 0.042, {{0, 1}}, 0, 0, 0.42},
        {"allZero", {0, 0, 0}, 1, -0.5, 1, {{0, 3}}, 0, 0, 0},
        {"allTiny", {tiny, tiny}, 1, -0.5, 1, {{0, 2}}, 0, 0, tiny},
        // 98 alike, 0.41 and 0.9: p99 = 0.41 + 0.01 * 0.49 = 0.4149 and an
        // IQR of 0: the most bins, 100 of 0.000149; 0.41 is in bin
        // 0.01 / 0.000149 = 67.1.
        {"iqrZero",
         [] {
             std::vector<double> v(98, 0.4);
             v.push_back(0.9);
             v.push_back(0.41);
             return v;
         }(),
         100,
         0.4,
         0.000149,
         {{0, 98}, {67, 1}},
         1,
         0.9,
         0.4149},
        // Two: p99 = 0.2 + 0.99 * 0.1 = 0.299, the IQR 0.05, a width of
        // 0.1 / cbrt(2) = 0.0794 gives 2 bins, held at 10.
        {"two", {0.3, 0.2}, 10, 0.2, 0.0099, {{0, 1}}, 1, 0.3, 0.299},
        // Three: p99 = 0.2 + 0.98 * 0.1 = 0.298, the IQR 0.1, 2 bins held
        // at 10 of 0.0198; 0.2 in bin 0.1 / 0.0198 = 5.05.
        {"three", {0.3, nan, 0.1, 0.2}, 10, 0.1, 0.0198, {{0, 1}, {5, 1}}, 1, 0.3, 0.298},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<sample_bins> b = bins_of(c.samples);
        ASSERT_EQ(b.has_value(), c.bins > 0);
        if (!b) continue;
        ASSERT_EQ(b->counts.size(), c.bins);
        EXPECT_NEAR(b->lower, c.lower, 1e-12);
        EXPECT_NEAR(b->width, c.width, 1e-12);
        EXPECT_GT(b->width, 0);
        std::vector<long long> want(c.bins, 0);
        for (const auto &[bin, count] : c.filled) want[bin] = count;
        EXPECT_EQ(b->counts, want);
        EXPECT_EQ(b->tail_count, c.tail);
        EXPECT_NEAR(b->tail_mean, c.tail_mean, 1e-12);
        EXPECT_NEAR(b->p99, c.p99, 1e-12);
        EXPECT_EQ(b->samples, sum(b->counts, 0, b->counts.size()) + b->tail_count);
    }
}

// ---- which histogram a run gets, and where its tail stands ----

dravik::run_entry run_of(std::optional<std::vector<double>> samples) {
    dravik::run_entry run;
    run.key = "nbio_toggle -P 1 -T 2";
    run.repetition = 1;
    run.status = dravik::run_status::ok;
    // The buckets of a figure under a microsecond: one of 1 usec; the tail
    // beyond the 95th percentile 0.14 has a mean of 0.155.
    dravik::distribution_record d;
    dravik::bucket_record b;
    b.lower = 0;
    b.count = 95;
    d.buckets.push_back(b);
    d.tail.emplace();
    d.tail->count = 6;
    d.tail->mean = 0.155;
    d.p95 = 0.14;
    run.distribution = d;
    if (samples) {
        dravik::series_record s;
        for (double v : *samples) {
            s.usecs_per_call.push_back(v);
            s.t_us.push_back(double(s.t_us.size()));
            s.outlier.push_back(false);
        }
        run.series = s;
    }
    return run;
}

TEST(ReportHistogram, FromTheSamplesElseFromTheBuckets) {
    std::optional<dravik::histogram_plot> from_samples =
        dravik::report_parts::histogram_of(run_of(two_modes()));
    ASSERT_TRUE(from_samples);
    EXPECT_EQ(from_samples->buckets.size(), 21u);
    EXPECT_NEAR(from_samples->width, 0.34263 / 21, 1e-12);
    EXPECT_NEAR(from_samples->buckets.front().lower, 0.3, 1e-12);
    EXPECT_EQ(from_samples->buckets.front().count, 33);
    EXPECT_EQ(from_samples->tail_count, 2);
    EXPECT_NEAR(from_samples->tail_mean.value_or(0), 1.3, 1e-12);
    EXPECT_NEAR(from_samples->p99.value_or(0), 0.64263, 1e-12);
    EXPECT_FALSE(from_samples->p95);

    // No samples (a file of an earlier version), or a series of cycles that
    // made no call: the buckets, as the program wrote them.
    for (const auto &samples :
         {std::optional<std::vector<double>>(), std::optional(std::vector<double>{NAN})}) {
        std::optional<dravik::histogram_plot> from_buckets =
            dravik::report_parts::histogram_of(run_of(samples));
        ASSERT_TRUE(from_buckets);
        ASSERT_EQ(from_buckets->buckets.size(), 1u);
        EXPECT_EQ(from_buckets->width, 1);
        EXPECT_EQ(from_buckets->tail_count, 6);
        EXPECT_EQ(from_buckets->tail_mean, 0.155);
        EXPECT_EQ(from_buckets->p95, 0.14);
        EXPECT_FALSE(from_buckets->p99);
    }
}

// The tail's data line "centre count width" and its label.
struct tail_bar {
    double centre = 0, count = 0, width = 0;
};

tail_bar tail_of(const dravik::plotter &plots, int id) {
    tail_bar t;
    std::istringstream line(plots.data("p" + std::to_string(id) + "_1.dat"));
    line >> t.centre >> t.count >> t.width;
    return t;
}

TEST(ReportHistogram, TheTailBarStandsAtTheTailsMeanWithItsCount) {
    dravik::plotter plots("/usr/bin/gnuplot", 60);
    // The buckets of 1 usec with a tail of mean 0.155: a narrow bar at
    // 0.155, in front of the bucket (it used to stand at 2 to 3.5).
    std::optional<dravik::histogram_plot> buckets =
        dravik::report_parts::histogram_of(run_of(std::nullopt));
    ASSERT_TRUE(buckets);
    int a = plots.add(*buckets);
    // The samples' bins, the tail of 1.2 and 1.4 beyond them.
    std::optional<dravik::histogram_plot> samples =
        dravik::report_parts::histogram_of(run_of(two_modes()));
    ASSERT_TRUE(samples);
    int b = plots.add(*samples);
    // Without the tail's mean the bar stands apart, as before.
    dravik::histogram_plot apart = *buckets;
    apart.tail_mean.reset();
    int c = plots.add(apart);
    ASSERT_EQ(std::vector<int>({a, b, c}), std::vector<int>({0, 1, 2}));

    tail_bar at_a = tail_of(plots, a), at_b = tail_of(plots, b), at_c = tail_of(plots, c);
    EXPECT_EQ(at_a.centre, 0.155);
    EXPECT_EQ(at_a.count, 6);
    EXPECT_EQ(at_a.width, 0.25);
    EXPECT_NE(plots.script(a).find("set label 1 \"tail: 6\" at 0.155, 6 "), std::string::npos)
        << plots.script(a);
    EXPECT_NE(plots.script(a).find("title \"p95\""), std::string::npos);

    EXPECT_NEAR(at_b.centre, 1.3, 1e-9);
    EXPECT_EQ(at_b.count, 2);
    EXPECT_NE(plots.script(b).find("set label 1 \"tail: 2\" at 1.3, 2 "), std::string::npos)
        << plots.script(b);
    EXPECT_NE(plots.script(b).find("title \"p99\""), std::string::npos);
    EXPECT_EQ(plots.script(b).find("title \"p95\""), std::string::npos);
    // The bar and its label within the x range.
    double from = 0, to = 0;
    const std::string &script = plots.script(b);
    ASSERT_EQ(std::sscanf(script.c_str() + script.find("set xrange ["), "set xrange [%lf:%lf]",
                          &from, &to),
              2);
    EXPECT_LT(from, 0.3);
    EXPECT_GT(to, at_b.centre + at_b.width / 2);

    // Apart: a gap of the tail's width after the bucket's end at 1.
    EXPECT_EQ(at_c.centre, 1 + 0.5 + 1);
    EXPECT_EQ(at_c.count, 6);
}

}  // namespace
