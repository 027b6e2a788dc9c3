// SPDX-License-Identifier: Apache-2.0
// The detailed report fed with made-up run records: exact text for the
// worked examples, and records that would divide by zero, index outside the
// bucket table or convert an infinity to an integer without the guards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "internal.h"
#include "report_parse.h"
#include "run.h"

namespace {

// Infinity and NaN stand in the width, warning and guarded tables as inputs that ordinary
// arithmetic would pass on. NaN compares false with every number, itself included, so a guard
// phrased as "too large" lets it through while one phrased as "within range" stops it.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// printf goes to file descriptor 1, so the capture swaps the descriptor.
std::string capture_stdout(const std::function<void()> &print) {
    // Text already waiting in the stdio buffer belongs to the real output. Flushed after the swap
    // it would land in the sink and turn up at the front of the captured text.
    std::fflush(stdout);
    FILE *sink = std::tmpfile();
    // The placeholder is returned instead of failing here, so the caller's comparison fails and
    // shows the reason in its message.
    if (sink == nullptr) return "<tmpfile failed>";
    // The duplicate keeps the real output open while descriptor 1 points at the temporary file;
    // without it there would be nothing to restore.
    int saved = dup(1);
    dup2(fileno(sink), 1);
    print();
    // This flush has to come before descriptor 1 is restored. When output goes to a file the
    // printed text may still sit in the stdio buffer, and it would otherwise go to the real output
    // and leave the capture empty or cut short.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    // Descriptor 1 was a duplicate of the sink's descriptor and shared its file offset, which now
    // stands at the end of the printed text. Reading has to start again from the beginning.
    std::rewind(sink);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, sink)) > 0) text.append(chunk, got);
    // Closing a file made by tmpfile also removes it, so nothing is left on disk.
    std::fclose(sink);
    return text;
}

// Names the instances of a table after its cases.
struct case_name {
    // A template, so that one functor serves the golden, warning and guarded tables; it needs a
    // name member in the parameter type. GoogleTest accepts letters, digits and underscores in
    // these names and wants them unique within a table, so a new case has to keep to that.
    template <typename Info>
    std::string operator()(const Info &info) const {
        return info.param.name;
    }
};

// Ends the last line with a newline too, as the report does, so the result can be compared with
// captured text byte for byte.
std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// A record as trim_samples leaves it: the kept samples at the front, in µs.
struct made_up_record {
    // Owns the memory that record points into. A copy of the whole object would still point at the
    // original's samples, so tests build one in place and pass the address of its record.
    std::vector<double> samples;
    run_barrier record{};

    // Takes the values by copy and moves them in, which leaves the constant case tables untouched
    // whatever the report does to the buffer. The pointer is taken in the body, once the member
    // vector holds the data.
    explicit made_up_record(std::vector<double> values) : samples(std::move(values)) {
        record.samples = samples.data();
        record.nsamples = int(samples.size());
        record.capacity = int(samples.size());
        // A nonzero total is what lets print_report go past its "zero samples" exit;
        // ZeroSamplesEndsTheReport sets it to 0 to take that exit.
        record.count_total = 1000;
    }
};

// Gives the tests derived from it known values for the four globals that the report depends on,
// and puts the old ones back, so that a test changing the batch size or the warning switch does
// not affect the tests after it.
class Report : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_overhead = nsecs_overhead;
        saved_resolution = nsecs_resolution;
        saved_b = dv_optB;
        saved_w = dv_optW;
        nsecs_overhead = 0;
        // One microsecond, as the value is in nanoseconds while samples and medians are in
        // microseconds. The factors expected in the warning texts depend on this and on the batch
        // of 20 below.
        nsecs_resolution = 1000;
        dv_optB = 20;
        // Warnings are off by default, so a test that wants them from print_report has to set this
        // itself.
        dv_optW = 0;
    }
    void TearDown() override {
        nsecs_overhead = saved_overhead;
        nsecs_resolution = saved_resolution;
        dv_optB = saved_b;
        dv_optW = saved_w;
    }
    int64_t saved_overhead = 0, saved_resolution = 0;
    int saved_b = 0, saved_w = 0;
};

// ---- the worked distributions, line for line ----

struct golden_case {
    const char *name;
    std::vector<double> samples;
    std::vector<std::string> expected;
};

std::vector<double> one_to_hundred() {
    std::vector<double> v;
    for (int i = 100; i >= 1; --i) v.push_back(i);  // reversed: the report must sort
    return v;
}

// Has to stay above golden_cases. Both are initialized at run time in the order they are written,
// and with_head reads this vector while the table is being built.
const std::vector<std::string> distribution_head = {
    "#",
    "# DISTRIBUTION",
    "#\t      counts   usecs/call                                         means",
};

std::vector<std::string> with_head(std::vector<std::string> rows) {
    std::vector<std::string> all = distribution_head;
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
}

// The split is at index n * 95 / 100 of the sorted samples. For 1 to 100 that is index 95, so the
// 95th percentile is 96, the 95 values below it average 48, and the tail holds 96 to 100 with mean
// 98. Bars are scaled to the largest bucket: 3 of 4 gives 24 stars, and the tail's 5 of 4 gives
// 40, wider than the column. In the second case 19 of 20 samples are in buckets, and 4 of 15 gives
// 8 stars, as the fraction is cut off.
const golden_case golden_cases[] = {
    {"one_to_hundred", one_to_hundred(),
     with_head({
         "#                  3      0.00000 |************************             2.00000",
         "#                  4      4.00000 |********************************     5.50000",
         "#                  4      8.00000 |********************************     9.50000",
         "#                  4     12.00000 |********************************    13.50000",
         "#                  4     16.00000 |********************************    17.50000",
         "#                  4     20.00000 |********************************    21.50000",
         "#                  4     24.00000 |********************************    25.50000",
         "#                  4     28.00000 |********************************    29.50000",
         "#                  4     32.00000 |********************************    33.50000",
         "#                  4     36.00000 |********************************    37.50000",
         "#                  4     40.00000 |********************************    41.50000",
         "#                  4     44.00000 |********************************    45.50000",
         "#                  4     48.00000 |********************************    49.50000",
         "#                  4     52.00000 |********************************    53.50000",
         "#                  4     56.00000 |********************************    57.50000",
         "#                  4     60.00000 |********************************    61.50000",
         "#                  4     64.00000 |********************************    65.50000",
         "#                  4     68.00000 |********************************    69.50000",
         "#                  4     72.00000 |********************************    73.50000",
         "#                  4     76.00000 |********************************    77.50000",
         "#                  4     80.00000 |********************************    81.50000",
         "#                  4     84.00000 |********************************    85.50000",
         "#                  4     88.00000 |********************************    89.50000",
         "#                  4     92.00000 |********************************    93.50000",
         "#",
         "#                  5        > 95% |****************************************    98.00000",
         "#",
         "#        mean of 95%     48.00000",
         "#          95th %ile     96.00000",
     })},
    {"gap_of_empty_buckets",
     {3.2, 0.5, 0.7, 0.5, 3.2, 0.5, 0.7, 0.5, 3.2, 0.5,
      0.5, 0.7, 0.5, 3.2, 0.5, 0.7, 0.5, 3.2, 0.5, 0.7},
     with_head({
         "#                 15      0.00000 |********************************     0.56667",
         "#                  0      1.00000 |                                           -",
         "#                  0      2.00000 |                                           -",
         "#                  4      3.00000 |********                             3.20000",
         "#",
         "#                  1        > 95% |**                                   3.20000",
         "#",
         "#        mean of 95%      1.12105",
         "#          95th %ile      3.20000",
     })},
    {"two_samples",
     {7.25, 1.5},
     with_head({
         "#                  1      1.00000 |********************************     1.50000",
         "#",
         "#                  1        > 95% |********************************     7.25000",
         "#",
         "#        mean of 95%      1.50000",
         "#          95th %ile      7.25000",
     })},
};

// GoogleTest finds this by the argument's type and uses it when it shows the parameter; otherwise
// it would dump the bytes of the struct.
void PrintTo(const golden_case &c, std::ostream *os) {
    *os << c.name;
}

// Not built on the Report fixture, so these cases run with the report's globals as they happen to
// be. The expected text must therefore not come to depend on them.
class Distribution : public ::testing::TestWithParam<golden_case> {};

TEST_P(Distribution, PrintsTheWholeHistogram) {
    made_up_record r(GetParam().samples);
    std::string out = capture_stdout([&] { print_distribution(&r.record); });
    // Comparing whole lines pins the column widths and blanks as well as the numbers, which the
    // parser used by later tests would partly trim away.
    EXPECT_EQ(split_lines(out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, Distribution, ::testing::ValuesIn(golden_cases),
                         case_name());

// ---- bucket width ----

struct width_case {
    double w;
    // 0 means that no bucket rows can be printed for this w; a usable width is at least 1.
    int64_t width;
};

void PrintTo(const width_case &c, std::ostream *os) {
    *os << "w " << c.w;
}

class BucketWidth : public ::testing::TestWithParam<width_case> {};

TEST_P(BucketWidth, RoundsUpToOneSignificantDigit) {
    EXPECT_EQ(bucket_width(GetParam().w), GetParam().width) << "w " << GetParam().w;
}

// The leading digit is rounded up and the rest become zeros: 12.3 gives 20 and 100.5 gives 200,
// while 100 stays 100. The tolerance absorbs rounding noise: 30.0000000005 is 3.00000000005 after
// one division by ten, and its fraction of 5e-11 is dropped, giving 30. With 1.0000001 the
// fraction is 1e-7, too large to drop, so the result is 2.
INSTANTIATE_TEST_SUITE_P(
    Table, BucketWidth,
    ::testing::Values(width_case{3.1, 4}, width_case{4.0, 4}, width_case{9.5, 10},
                      width_case{10.0, 10}, width_case{12.3, 20}, width_case{95, 100},
                      width_case{9.99, 10}, width_case{10.00001, 20}, width_case{99.99, 100},
                      width_case{100, 100}, width_case{100.5, 200}, width_case{1000, 1000},
                      // a fraction of at most 1e-10, after the divisions, is dropped
                      width_case{1.00000000005, 1}, width_case{30.0000000005, 30},
                      width_case{1.0000001, 2},
                      // never 0: it divides the integer base
                      width_case{0.5, 1}, width_case{1e-12, 1}, width_case{0, 1},
                      width_case{-3e-8, 1}, width_case{-1e300, 1},
                      // the largest w that still gets rows, and what gets none
                      width_case{1e15, 1000000000000000}, width_case{1.0000001e15, 0},
                      width_case{inf, 0}, width_case{-inf, 0}, width_case{nan, 0}));

// ---- bars ----

struct bar_case {
    // The largest count is the scale, not a limit: the tail may hold more than the fullest bucket,
    // as in the case of 5 with a largest of 4.
    int64_t count, largest;
    std::string bar;
};

void PrintTo(const bar_case &c, std::ostream *os) {
    *os << c.count << " of " << c.largest;
}

class Bar : public ::testing::TestWithParam<bar_case> {};

TEST_P(Bar, ScalesToTheLargestBucket) {
    // The lambda needs no capture because GetParam is a static member. print_bar ends no line, so
    // the captured text is the bar with its padding and nothing else.
    std::string out = capture_stdout([] { print_bar(GetParam().count, GetParam().largest); });
    EXPECT_EQ(out, GetParam().bar) << GetParam().count << " of " << GetParam().largest;
}

// Neither argument may be negative, since the conversion to size_t would turn it into an enormous
// length.
std::string stars(int n, int blanks) {
    return std::string(size_t(n), '*') + std::string(size_t(blanks), ' ');
}

// The length is count * 32 / largest with the fraction cut off: 1 of 15 is 2.13 and shows 2 stars.
// A bar shorter than 32 is padded with blanks to keep the mean column aligned; one that is longer,
// such as 5 of 4 with 40 stars, gets no padding.
INSTANTIATE_TEST_SUITE_P(
    Table, Bar,
    ::testing::Values(bar_case{0, 4, stars(0, 32)}, bar_case{4, 4, stars(32, 0)},
                      bar_case{2, 4, stars(16, 16)}, bar_case{5, 4, stars(40, 0)},
                      bar_case{3, 4, stars(24, 8)}, bar_case{1, 15, stars(2, 30)},
                      // length 0 and 1 both show one '*' and 31 blanks
                      bar_case{1, 100, stars(1, 31)}, bar_case{1, 32, stars(1, 31)},
                      bar_case{31, 32, stars(31, 1)},
                      // nothing was placed in a bucket: the count is its own scale
                      bar_case{0, 0, stars(0, 32)}, bar_case{1, 0, stars(32, 0)}));

// ---- warnings ----

struct warning_case {
    const char *name;
    int32_t quantized;
    int64_t errors;
    int64_t resolution;
    int batch;
    double median;
    // The complete output, heading included. An empty string means that not even the heading may
    // appear.
    std::string text;
};

// The factor fits 100 clock steps divided by the length of a batch, cut to an integer, plus one.
// With a step of 1000 ns and 20 calls of 0.5 µs that is 100000 / 10000 = 10, hence 11. These
// strings have to stand above warning_cases, which copies them during initialization.
const std::string quantization_11 =
    "#\n# WARNINGS\n"
    "#     Quantization error likely;increase batch size (-B option) 11X to avoid.\n";
const std::string quantization_unknown =
    "#\n# WARNINGS\n"
    "#     Quantization error likely;increase batch size (-B option) to avoid.\n";
const std::string errors_line = "#     Errors occured during benchmark.\n";

// The one is added even to an exact quotient: 10 calls of 1 µs also give 10 and print 11X. With
// 2000 calls of 5 µs the quotient is 0.01, cut to 0, so 1X is shown. A median of 1e-9 with a batch
// of 1 gives 1e11, more than an int can hold, so the text has no factor.
const warning_case warning_cases[] = {
    {"factor", 1, 0, 1000, 20, 0.5, quantization_11},
    {"factor_and_errors", 7, 3, 1000, 20, 0.5, quantization_11 + errors_line},
    {"errors_only", 0, 3, 1000, 20, 0.5, "#\n# WARNINGS\n" + errors_line},
    {"neither", 0, 0, 1000, 20, 0.5, ""},
    {"exact_quotient", 1, 0, 1000, 10, 1.0, quantization_11},
    {"batch_already_long_enough", 1, 0, 1000, 2000, 5.0,
     "#\n# WARNINGS\n"
     "#     Quantization error likely;increase batch size (-B option) 1X to avoid.\n"},
    // the quotient is infinite, negative or beyond an int: no factor is shown
    {"median_zero", 1, 0, 1000, 20, 0.0, quantization_unknown},
    {"median_zero_with_errors", 1, 2, 1000, 20, 0.0, quantization_unknown + errors_line},
    {"median_negative", 1, 0, 1000, 20, -0.5, quantization_unknown},
    {"median_nan", 1, 0, 1000, 20, nan, quantization_unknown},
    {"factor_beyond_int", 1, 0, 1000, 1, 1e-9, quantization_unknown},
};

void PrintTo(const warning_case &c, std::ostream *os) {
    *os << c.name;
}

// Report is already a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class Warnings : public Report, public ::testing::WithParamInterface<warning_case> {};

TEST_P(Warnings, NameTheFaultAndTheRemedy) {
    const warning_case &c = GetParam();
    made_up_record r({1.0});
    r.record.quantized = c.quantized;
    r.record.errors_total = c.errors;
    r.record.trimmed.median = c.median;
    // Overrides what SetUp chose for this one case; TearDown restores the values from before the
    // test.
    nsecs_resolution = c.resolution;
    dv_optB = c.batch;
    // dv_optW is still 0 here and the text is expected all the same: print_warnings does not look
    // at the switch, which takes effect in print_report.
    EXPECT_EQ(capture_stdout([&] { print_warnings(&r.record); }), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, Warnings, ::testing::ValuesIn(warning_cases), case_name());

// ---- the whole report ----

TEST_F(Report, WholeReportInOrder) {
    made_up_record r({7.25, 1.5});
    // The initializers are positional and follow the order of the printed rows, from min to time
    // correlation. The figures do not have to agree with the two samples, since the report prints
    // the stored statistics as they are and uses the samples for the distribution.
    r.record.raw = run_stats{1.5, 7.25, 4.375, 7.25, 4.06586, 2.875, 6.68725, 0, -2.75, 5.75};
    // Nearly every figure differs from its raw counterpart, so a row that took its value from the
    // wrong column or field would show. The median of 0.5 also feeds the warning factor of 11.
    r.record.trimmed = run_stats{1.5, 7.0, 4.25, 0.5, 0.125, 0.0625, -0.25, 1.0, -1.5, 12.34567};
    r.record.start_ns = 1e9;
    // 3501234567 ns after the start, printed in seconds as 3.50123.
    r.record.end_ns = 1e9 + 3.5e9 + 1234567;
    r.record.outliers = 9;
    r.record.quantized = 2;
    r.record.errors_total = 4;
    nsecs_overhead = 87;
    dv_optW = 1;
    // 252 samples were recorded and the record keeps 2, which gives the 250 in the "data dropped"
    // line.
    std::string out = capture_stdout([&] { print_report(&r.record, 252); });
    EXPECT_EQ(out,
              joined({
                  "#",
                  "# STATISTICS         usecs/call (raw)          usecs/call (outliers removed)",
                  "#                    min      1.50000                 1.50000",
                  "#                    max      7.25000                 7.00000",
                  "#                   mean      4.37500                 4.25000",
                  "#                 median      7.25000                 0.50000",
                  "#                 stddev      4.06586                 0.12500",
                  "#         standard error      2.87500                 0.06250",
                  "#   99% confidence level      6.68725                -0.25000",
                  "#                   skew      0.00000                 1.00000",
                  "#               kurtosis     -2.75000                -1.50000",
                  "#       time correlation      5.75000                12.34567",
                  "#",
                  "#           elasped time      3.50123",
                  "#      number of samples            2",
                  "#     number of outliers            9",
                  "#      getnsecs overhead           87",
                  "#",
                  "# DISTRIBUTION",
                  "#\t      counts   usecs/call                                         means",
                  "#                  1      1.00000 |********************************     1.50000",
                  "#",
                  "#                  1        > 95% |********************************     7.25000",
                  "#",
                  "#        mean of 95%      1.50000",
                  "#          95th %ile      7.25000",
                  "#       data dropped          250",
                  "#",
                  "# WARNINGS",
                  "#     Quantization error likely;increase batch size (-B option) 11X to avoid.",
                  "#     Errors occured during benchmark.",
              }));
}

// The record is loaded with everything that would print more: infinite samples, quantized cycles,
// errors, warnings switched on and a large recorded count. The total of 0 has to win over them and
// end the output right after the block header.
TEST_F(Report, ZeroSamplesEndsTheReport) {
    made_up_record r({inf, inf});
    r.record.count_total = 0;
    r.record.quantized = 2;
    r.record.errors_total = 1;
    r.record.nsamples = 2;
    dv_optW = 1;
    std::string out = capture_stdout([&] { print_report(&r.record, 500000); });
    EXPECT_EQ(
        out,
        joined({"#", "# STATISTICS         usecs/call (raw)          usecs/call (outliers removed)",
                "zero samples"}));
}

TEST_F(Report, WithoutWNoWarnings) {
    made_up_record r({1.0, 2.0, 3.0});
    r.record.quantized = 3;
    r.record.errors_total = 3;
    std::string out = capture_stdout([&] { print_report(&r.record, 3); });
    EXPECT_EQ(out.find("WARNINGS"), std::string::npos);
    // Three samples split at index 3 * 95 / 100 = 2, so the percentile is 3. It is the last line
    // because nothing was dropped and the quantized and error counts stay silent without the
    // switch.
    EXPECT_EQ(split_lines(out).back(), "#          95th %ile      3.00000");
}

struct dropped_case {
    // How many samples were recorded in total, against the 100 that the record in the test keeps.
    int recorded;
    std::string line;  // empty: no line
};

void PrintTo(const dropped_case &c, std::ostream *os) {
    *os << c.recorded << " recorded";
}

class DataDropped : public Report, public ::testing::WithParamInterface<dropped_case> {};

TEST_P(DataDropped, CountsWhatTheFullRingOverwrote) {
    std::vector<double> samples(100);
    // Small finite values from 1 to 7, so the distribution is printed in full and the parser gets
    // as far as the lines after it.
    for (int i = 0; i < 100; ++i) samples[size_t(i)] = 1 + i % 7;
    made_up_record r(samples);
    std::vector<std::string> lines =
        split_lines(capture_stdout([&] { print_report(&r.record, GetParam().recorded); }));
    report_distribution d = parse_distribution(lines);
    ASSERT_TRUE(d.found);
    std::vector<std::string> expected;
    if (!GetParam().line.empty()) expected.push_back(GetParam().line);
    // Warnings are off, so the dropped line is the one thing that may follow the percentile. 350
    // recorded less 100 kept gives 250; 100 and 60 leave nothing positive to report and must print
    // no line.
    EXPECT_EQ(d.after, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DataDropped,
                         ::testing::Values(dropped_case{350, "#       data dropped          250"},
                                           dropped_case{101, "#       data dropped            1"},
                                           dropped_case{100, ""}, dropped_case{60, ""}));

// ---- records the guards exist for ----

struct guarded_case {
    const char *name;
    std::vector<double> samples;
    int bucket_rows;       // -1: any number
    // -1 leaves this count unchecked as well, for samples whose order after sorting cannot be
    // foretold.
    long long not_finite;  // the count in the "not finite" row, 0 when it has none
    std::string mean95;    // empty: not checked
    std::string p95;
    bool sorted;  // NaN makes the sort order unspecified
};

// Ten samples split at index 9, which is an infinity. Of the nine below it three are finite, with
// mean 2, and six go to the "not finite" row; the tenth is the tail.
std::vector<double> ints_then_infs() {
    std::vector<double> v = {1, 2, 3};
    v.insert(v.end(), 7, inf);
    return v;
}

// Rows need a finite range that is not too large; otherwise the buckets are left out while the
// mean and the percentile are still printed. With {3, -inf, 1, 4, 2} the split is at index 4: the
// percentile is 4, the mean of 1, 2 and 3 is 2, and the one infinity is counted apart. In
// "negative_spread" the four lowest values sum to -8.25, giving -2.06250.
const guarded_case guarded_cases[] = {
    // one sample: nothing is placed, bucket 0 shows empty and the tail has it all
    {"single_sample", {5.0}, 1, 0, "-", "5.00000", true},
    {"no_samples", {}, 0, 0, "-", "-", true},
    {"p95_is_inf", ints_then_infs(), 0, 6, "2.00000", "inf", true},
    {"smallest_is_minus_inf", {3, -inf, 1, 4, 2}, 0, 1, "2.00000", "4.00000", true},
    {"p95_is_nan", {1, 2, nan}, 0, 0, "1.50000", "nan", true},
    {"all_nan", {nan, nan, nan}, 0, 2, "-", "nan", false},
    {"nan_and_infs_among_numbers",
     {1, nan, 2, inf, -inf, 3, nan, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     -1,
     -1,
     "",
     "",
     false},
    // the integer base lies above a negative smallest sample
    {"negative_spread", {-5.5, -2.25, -1.0, 0.5, 3.0}, 6, 0, "-2.06250", "3.00000", true},
    // w just below 0 (bucket width 0 by the plain rule), index -1 by plain truncation
    {"negative_just_below_integer",
     {-3.0000005, -3.0000005, -3.0000005, -3.0000005, -3.0000005},
     1,
     0,
     "-3.00000",
     "-3.00000",
     true},
    {"w_just_within_limit", {1, 3e16}, 1, 0, "1.00000", "30000000000000000.00000", true},
    {"w_beyond_limit", {1, 1e17}, 0, 0, "1.00000", "100000000000000000.00000", true},
    {"smallest_beyond_limit",
     {2e16, 2e16},
     0,
     0,
     "20000000000000000.00000",
     "20000000000000000.00000",
     true},
};

void PrintTo(const guarded_case &c, std::ostream *os) {
    *os << c.name;
}

class Guarded : public Report, public ::testing::WithParamInterface<guarded_case> {};

TEST_P(Guarded, PrintsACompleteReport) {
    const guarded_case &c = GetParam();
    made_up_record r(c.samples);
    // Passing the kept count as the recorded count rules out a "data dropped" line, so nothing may
    // follow the percentile.
    std::vector<std::string> lines =
        split_lines(capture_stdout([&] { print_report(&r.record, r.record.nsamples); }));
    // Has to stop the test, since the next check reads index 17. Before that index come the
    // opening line and the header, ten statistics rows, a separator and four lines of counts and
    // times.
    ASSERT_GE(lines.size(), 18u);
    EXPECT_EQ(lines[17], "#") << "the statistics block is incomplete";
    report_distribution d = parse_distribution(lines);
    ASSERT_TRUE(d.found) << joined(lines);
    EXPECT_TRUE(d.after.empty());

    int buckets = 0;
    // The tail is counted from the start because the parser keeps it apart from the rows.
    long long counted = d.tail.count, not_finite = 0;
    for (const report_row &row : d.rows) {
        EXPECT_TRUE(row.well_formed) << joined(lines);
        // The parser puts this row among the bucket rows, so it is told apart by its label and
        // kept out of both the bucket number and the width check on the bars.
        if (row.label == "not finite") {
            not_finite = row.count;
        } else {
            EXPECT_EQ(row.bar.size(), 32u) << "a bucket never outgrows the largest";
            ++buckets;
            counted += row.count;
        }
    }
    EXPECT_TRUE(d.tail.well_formed) << joined(lines);
    EXPECT_EQ(d.tail.label, "> 95%");
    // The multiplication comes before the integer division: 20 samples give 20 - 19 = 1, a single
    // one gives 1 - 0 = 1, and none gives 0. The casts keep the arithmetic signed, like the parsed
    // count.
    EXPECT_EQ(d.tail.count, long(c.samples.size()) - long(c.samples.size()) * 95 / 100);
    // Without bucket rows the finite samples below the percentile appear in no count. For {1,
    // 1e17} the tail holds one sample and the other is not listed, so the sum would be 1 instead
    // of 2.
    if (buckets > 0) {
        EXPECT_EQ(counted + not_finite, long(c.samples.size())) << joined(lines);
    }
    if (c.bucket_rows >= 0) {
        EXPECT_EQ(buckets, c.bucket_rows) << joined(lines);
    }
    if (c.not_finite >= 0) {
        EXPECT_EQ(not_finite, c.not_finite) << joined(lines);
    }
    if (!c.mean95.empty()) {
        EXPECT_EQ(d.mean95, c.mean95);
    }
    if (!c.p95.empty()) {
        EXPECT_EQ(d.p95, c.p95);
    }
    // The "panic!" line is ruled out for orderable samples; with several NaN values the order is
    // unspecified and the line is left unchecked.
    if (c.sorted) {
        for (const std::string &line : lines) EXPECT_NE(line, "panic!");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Guarded, ::testing::ValuesIn(guarded_cases), case_name());

// The split index is 1 * 95 / 100 = 0, so the sample belongs to the tail and the bucket at 5 stays
// empty, with a blank bar and "-" for its mean. As the largest bucket count is 0, the tail's count
// of 1 is its own scale and fills 32 stars.
TEST_F(Report, SingleSampleRows) {
    made_up_record r({5.0});
    report_distribution d =
        parse_distribution(split_lines(capture_stdout([&] { print_report(&r.record, 1); })));
    // Has to stop the test when it fails, because the checks below index the first row.
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.rows[0].count, 0);
    EXPECT_EQ(d.rows[0].label, "5.00000");
    EXPECT_EQ(d.rows[0].bar, std::string(32, ' '));
    EXPECT_EQ(d.rows[0].mean, "-");
    EXPECT_EQ(d.tail.bar, std::string(32, '*'));
    EXPECT_EQ(d.tail.mean, "5.00000");
}

}  // namespace
