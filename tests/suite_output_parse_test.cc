// SPDX-License-Identifier: Apache-2.0
// The parser of the programs' -W output, on real captured outputs
// (tests/fixtures/output) and on outputs broken on purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "output_parse.h"

using namespace dravik;

namespace {

// A fixture that can't be opened marks the test failed, names the file and yields an empty string,
// so the caller runs on into its own checks. EXPECT is used because gtest's ASSERT macros return
// void and can't stand in a function that returns a value.
std::string fixture(const std::string &name) {
    std::ifstream in(std::string(FIXTURES_DIR) + "/output/" + name);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The instantiation below fills these fields by position, so a change in their order must be made
// in its rows too.
struct program_case {
    const char *file;
    // The name printed in the result line, which may differ from the fixture's: relay_tlock.txt
    // holds a result named "cscd_mutex".
    const char *name;
    int prc, thr;
    // Serves twice: as the result line's usecs/call and as the median of the trimmed column, which
    // have to be the same number.
    double usecs;
    long long samples, errors, cnt;
    size_t buckets;
    double tail_mean;
    double p95;
};

class ProgramOutput : public testing::TestWithParam<program_case> {};

// Every program's output reads whole: result line, both statistics columns,
// every distribution row (the counts add up to the samples kept) and the
// summary lines.
TEST_P(ProgramOutput, ReadsEveryPart) {
    const program_case &c = GetParam();
    parse_result r = parse_output(fixture(c.file), true);
    // Fatal, because the checks below dereference optional parts; the message shows where the
    // parser stopped and why.
    ASSERT_TRUE(r.ok) << "line " << r.line_number << ": " << r.why << ": " << r.line;
    const program_output &o = r.output;
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->name, c.name);
    EXPECT_EQ(o.result->prc, c.prc);
    EXPECT_EQ(o.result->thr, c.thr);
    EXPECT_DOUBLE_EQ(o.result->usecs_per_call, c.usecs);
    EXPECT_EQ(o.result->samples, c.samples);
    EXPECT_EQ(o.result->errors, c.errors);
    EXPECT_EQ(o.result->cnt_per_samp, c.cnt);
    EXPECT_EQ(o.result->module, "");
    ASSERT_TRUE(o.report);
    EXPECT_FALSE(o.zero_samples);
    ASSERT_TRUE(o.stats && o.distribution);
    EXPECT_EQ(o.stats->samples, c.samples);
    EXPECT_DOUBLE_EQ(o.stats->trimmed.median, c.usecs);
    EXPECT_LE(o.stats->raw.min, o.stats->raw.max);
    EXPECT_GT(o.stats->elapsed_s, 0);
    const report_distribution &d = *o.distribution;
    EXPECT_EQ(d.buckets.size(), c.buckets);
    // The tail row and the "not finite" row, which may be absent, hold samples outside the
    // buckets. The sum starts from them and must reach the sample count, 12 in these captures, so
    // a distribution row lost in parsing shows up as a shortfall.
    long long counted = d.tail_count + d.not_finite.value_or(0);
    for (size_t i = 0; i < d.buckets.size(); ++i) {
        counted += d.buckets[i].count;
        // An empty bucket has no mean at all, rather than a mean of zero, and a filled one must
        // have it.
        EXPECT_EQ(d.buckets[i].mean.has_value(), d.buckets[i].count > 0) << "bucket " << i;
        // Lower bounds must strictly rise. The first row has no neighbour to compare with, and i -
        // 1 would wrap around there, as i is unsigned.
        if (i > 0) {
            EXPECT_GT(d.buckets[i].lower, d.buckets[i - 1].lower);
        }
    }
    EXPECT_EQ(counted, c.samples);
    ASSERT_TRUE(d.tail_mean && d.p95);
    EXPECT_DOUBLE_EQ(*d.tail_mean, c.tail_mean);
    EXPECT_DOUBLE_EQ(*d.p95, c.p95);
    // Tests that the optional is absent, not that it is zero: a present count of 0 would fail here
    // as well.
    EXPECT_FALSE(d.data_dropped);
}

INSTANTIATE_TEST_SUITE_P(Captured, ProgramOutput,
                         testing::Values(program_case{"nbio_toggle.txt", "nbio_toggle", 1, 1,
                                                      0.09075, 12, 0, 20000, 1, 0.09416, 0.09416},
                                         program_case{"relay_tlock.txt", "cscd_mutex", 1, 2,
                                                      70.68160, 12, 0, 50, 15, 86.62016, 86.62016},
                                         program_case{"relay_wakeup.txt", "cscd_cond", 2, 1,
                                                      55.76192, 12, 0, 50, 9, 57.12384, 57.12384},
                                         program_case{"relay_wakeup_o.txt", "cscd_cond", 1, 2,
                                                      56.96000, 12, 0, 50, 8, 59.39712, 59.39712},
                                         program_case{"relay_rangelock.txt", "cscd_fcntl", 2, 1,
                                                      57.64096, 12, 0, 50, 10, 73.00096, 73.00096},
                                         program_case{"relay_seclock.txt", "cscd_lockf", 2, 1,
                                                      63.38048, 12, 0, 50, 19, 83.00032, 83.00032},
                                         program_case{"relay_wholelock.txt", "cscd_flock", 2, 1,
                                                      1.27181, 12, 0, 500, 1, 1.41005, 1.41005},
                                         program_case{"conn_teardown.txt", "conn_teardown", 1, 1,
                                                      2.90048, 12, 0, 100, 2, 3.33056, 3.33056}),
                         [](const testing::TestParamInfo<program_case> &i) {
                             // Test names come from the file name up to its first dot, so
                             // "relay_tlock.txt" gives "relay_tlock". gtest needs them unique,
                             // which the printed name is not: "cscd_cond" belongs to two captures.
                             std::string n = i.param.file;
                             return n.substr(0, n.find('.'));
                         });

// The result line is still there when nothing was measured, with placeholders that have to get
// through: a usecs/call that is not a number and a count of -1. Statistics and distribution are
// absent instead of being filled with zeros.
TEST(ProgramOutputEdges, ZeroSamplesHasNoStatistics) {
    parse_result r = parse_output(fixture("zero_samples.txt"), true);
    ASSERT_TRUE(r.ok) << r.why << ": " << r.line;
    EXPECT_TRUE(r.output.zero_samples);
    EXPECT_FALSE(r.output.stats);
    EXPECT_FALSE(r.output.distribution);
    ASSERT_TRUE(r.output.result);
    EXPECT_TRUE(std::isnan(r.output.result->usecs_per_call));  // printed "-nan"
    EXPECT_EQ(r.output.result->cnt_per_samp, -1);
}

// Warnings are compared letter for letter and in order, the factor (49X, 13X) and the spelling
// "occured" included. Tidying the text here would break the match with what the programs print.
TEST(ProgramOutputEdges, WarningsAsPrinted) {
    parse_result q = parse_output(fixture("quantization.txt"), true);
    ASSERT_TRUE(q.ok) << q.why << ": " << q.line;
    EXPECT_EQ(q.output.warnings, std::vector<std::string>{"Quantization error likely;increase "
                                                          "batch size (-B option) 49X to avoid."});
    parse_result e = parse_output(fixture("errors.txt"), true);
    ASSERT_TRUE(e.ok) << e.why << ": " << e.line;
    EXPECT_EQ(e.output.result->errors, 7392);
    EXPECT_EQ(e.output.warnings,
              (std::vector<std::string>{
                  "Quantization error likely;increase batch size (-B option) 13X to avoid.",
                  "Errors occured during benchmark."}));
}

TEST(ProgramOutputEdges, DataDroppedAndTheWarningWithoutFactor) {
    parse_result r = parse_output(fixture("data_dropped.txt"), true);
    ASSERT_TRUE(r.ok) << r.why << ": " << r.line;
    ASSERT_TRUE(r.output.distribution);
    // An empty optional compares unequal to a number, so a missing count fails this line without
    // being dereferenced.
    EXPECT_EQ(r.output.distribution->data_dropped, 252);
    EXPECT_EQ(r.output.distribution->buckets.size(), 1u);
    EXPECT_EQ(r.output.stats->samples, 99963);
    EXPECT_DOUBLE_EQ(r.output.stats->raw.kurtosis, 2569.52925);
    EXPECT_EQ(r.output.warnings, std::vector<std::string>{"Quantization error likely;increase "
                                                          "batch size (-B option) to avoid."});
}

TEST(ProgramOutputEdges, SingleSampleNotANumber) {
    parse_result r = parse_output(fixture("single_sample.txt"), true);
    ASSERT_TRUE(r.ok) << r.why << ": " << r.line;
    const report_stats &s = *r.output.stats;
    // Picks from both the raw and the trimmed column, so that "not a number" is accepted in
    // either, while the mean below must still read as an ordinary number.
    for (double v :
         {s.raw.stddev, s.trimmed.std_error, s.raw.confidence99, s.trimmed.skew, s.raw.kurtosis})
        EXPECT_TRUE(std::isnan(v));
    EXPECT_DOUBLE_EQ(s.raw.mean, 0.11265);
    EXPECT_FALSE(r.output.distribution->mean_of_95);  // printed "-"
    EXPECT_EQ(r.output.distribution->buckets.size(), 1u);
    // The one bucket row is kept although it has no mean; the sample is counted in the tail row.
    EXPECT_FALSE(r.output.distribution->buckets[0].mean);
    EXPECT_EQ(r.output.distribution->tail_count, 1);
}

// Values of 100000 and more fill their column: the mean then follows a full
// bar with no blank between.
TEST(ProgramOutputEdges, WideValuesTouchTheirNeighbours) {
    // The mean column is 12 characters wide. "0.11265" leaves five blanks after a full bar, but
    // "250355.39782" takes all 12 and follows the last star at once, so splitting the row at
    // blanks would not separate the two.
    parse_result r = parse_output(fixture("wide_values.txt"), true);
    ASSERT_TRUE(r.ok) << r.why << ": " << r.line;
    EXPECT_DOUBLE_EQ(r.output.result->usecs_per_call, 250376.064);
    EXPECT_DOUBLE_EQ(r.output.stats->raw.max, 500716.416);
    const report_distribution &d = *r.output.distribution;
    // Fatal, since the lines below index the first and last bucket.
    ASSERT_EQ(d.buckets.size(), 29u);
    EXPECT_DOUBLE_EQ(d.buckets[0].lower, 243000);
    EXPECT_EQ(d.buckets[0].count, 11);
    EXPECT_DOUBLE_EQ(*d.buckets[0].mean, 250355.39782);
    EXPECT_DOUBLE_EQ(*d.buckets.back().mean, 500670.592);
    EXPECT_DOUBLE_EQ(*d.mean_of_95, 279238.45908);
}

TEST(ProgramOutputEdges, UsageTextIsAFault) {
    parse_result r = parse_output(fixture("usage.txt"), true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.line_number, 1);
    EXPECT_EQ(r.line, "usage: relay_tlock");
    // Looks for a part of the reason, so the rest of its wording is free to change.
    EXPECT_NE(r.why.find("usage text"), std::string::npos);
}

// Rows the captures do not show: a bar past 32 columns (a tail that holds
// more samples than the fullest bucket), a "not finite" row, infinities.
TEST(ProgramOutputEdges, LongBarsNotFiniteRowsAndInfinities) {
    std::string text = fixture("single_sample.txt");
    std::string tail =
        "#                  1        > 95% |********************************     0.11265\n";
    size_t at = text.find(tail);
    // Without this check a changed fixture would give npos, and the replace below would throw
    // instead of failing with a clear message.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, tail.size(),
                 "#                  6   not finite |********************************           -\n"
                 "#\n"
                 "#                  5        > 95% |****************************************      "
                 "   inf\n");
    parse_result r = parse_output(text, true);
    ASSERT_TRUE(r.ok) << r.why << ": " << r.line;
    const report_distribution &d = *r.output.distribution;
    EXPECT_EQ(d.not_finite, 6);
    EXPECT_EQ(d.tail_count, 5);
    // An infinite mean is a value that was read, unlike a "-", which leaves the optional empty.
    ASSERT_TRUE(d.tail_mean);
    EXPECT_TRUE(std::isinf(*d.tail_mean));
}

// Each of these is a real output with one line spoiled; the parser must name
// the line, never skip it.
TEST(ProgramOutputFaults, NamesTheLineAtFault) {
    const std::string good = fixture("relay_wakeup.txt");
    struct spoil {
        const char *what, *from, *to;
        int line;  // 0: a part is missing
    } cases[] = {
        {"garbage before the result", "             prc", "hello garbage\n             prc", 1},
        {"result field not a number", "     55.76192           12", "     55,76192           12",
         2},
        {"statistics row with one number",
         "#                 median     55.76192                55.76192",
         "#                 median     55.76192", 8},
        {"unknown report line", "#     number of outliers", "#     number of outlaws", 18},
        {"bucket count not a number", "#                  1     48.00000",
         "#                  x     48.00000", 23},
        {"mean of a bucket spoiled", "    51.37920\n", "    51.3792x\n", 26},
        {"summary line spoiled", "#        mean of 95%", "#        mean of 96%", 35},
        {"a line after the report", "#          95th %ile     57.12384\n",
         "#          95th %ile     57.12384\nextra\n", 37},
        {"warning without a WARNINGS block", "#          95th %ile     57.12384\n",
         "#          95th %ile     57.12384\n#     Errors occured during benchmark.\n", 37},
        {"statistics block cut short", "#           elasped time",
         "# DISTRIBUTION\n#           elasped time", 16},
        {"truncated report", "#\n#                  1        > 95%", "#\n", 0},
    };
    for (const spoil &c : cases) {
        std::string text = good;
        size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, std::strlen(c.from), c.to);
        // Cuts the text right after the replacement. Otherwise the rest of the tail row would stay
        // behind as a broken line of its own, and the fault would have a line number instead of 0.
        if (c.line == 0) text = text.substr(0, at + std::strlen(c.to));
        parse_result r = parse_output(text, true);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.line_number, c.line) << c.what << ": " << r.why << ": " << r.line;
        EXPECT_FALSE(r.why.empty()) << c.what;
    }
}

TEST(ProgramOutputFaults, MissingParts) {
    const std::string good = fixture("relay_tlock.txt");
    // Keeps what stands before the first bare "#" line, which leaves the result without its
    // report. The second argument of parse_output decides whether that is enough: false accepts
    // it, true makes the missing report a fault with no line to name, hence 0.
    std::string result_only = good.substr(0, good.find("#\n"));
    EXPECT_TRUE(parse_output(result_only, false).ok);
    parse_result without_report = parse_output(result_only, true);
    EXPECT_FALSE(without_report.ok);
    EXPECT_EQ(without_report.line_number, 0);
    EXPECT_FALSE(parse_output("", true).ok);
    EXPECT_FALSE(parse_output(good + good, true).ok);  // two results
    // Even a bare "#" is a fault once the "zero samples" report has ended.
    EXPECT_FALSE(parse_output(fixture("zero_samples.txt") + "#\n", true).ok);
}

// The result line's figure: a finite decimal number at or above zero, or
// the output does not parse (and the run is a parse_error, not an ok run
// with a figure of garbage).
TEST(ProgramOutputFaults, AFigureThatIsNoFigure) {
    const std::string good = fixture("relay_wakeup.txt");
    // Includes the sample count after the figure, because 55.76192 also stands in the median row;
    // the search must hit the result line.
    const std::string figure = "     55.76192           12";
    const struct {
        const char *text;
        // Out-of-range exponents count as no figure: 1e400 must not become infinity, nor 1e-400
        // zero. A negative zero is accepted and reads as plain 0.
        std::optional<double> reads;  // nullopt: not a figure
    } cases[] = {
        {"55.76192", 55.76192},     {"0.00000", 0.0},         {"0", 0.0},
        {"1.5e-3", 0.0015},         {"2E+2", 200.0},          {"-0.00000", 0.0},
        {"nan", std::nullopt},      {"-nan", std::nullopt},   {"inf", std::nullopt},
        {"1e400", std::nullopt},    {"1e-400", std::nullopt}, {"-5", std::nullopt},
        {"-0.5e-3", std::nullopt},  {"0x10", std::nullopt},   {"0x1p3", std::nullopt},
        {"infinity", std::nullopt},
    };
    for (const auto &c : cases) {
        std::string text = good;
        size_t at = text.find(figure);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, figure.size(), std::string("     ") + c.text + "           12");
        parse_result r = parse_output(text, true);
        // The same text goes straight to read_figure as well, so the helper and the whole parser
        // have to agree on each case.
        std::optional<double> read = read_figure(c.text);
        if (c.reads) {
            ASSERT_TRUE(r.ok) << c.text << ": " << r.why;
            EXPECT_EQ(r.output.result->usecs_per_call, *c.reads) << c.text;
            ASSERT_TRUE(read) << c.text;
            EXPECT_EQ(*read, *c.reads) << c.text;
            // Needed besides the comparison above, since -0.0 == 0.0 holds: "-0.00000" must also
            // lose its sign.
            EXPECT_FALSE(std::signbit(*read)) << c.text;
        } else {
            EXPECT_FALSE(read) << c.text << " read as " << read.value_or(0);
            EXPECT_FALSE(r.ok) << c.text;
            EXPECT_EQ(r.line_number, 2) << c.text;
            // Compares the whole message, so rewording it in the parser means changing it here.
            EXPECT_EQ(r.why, std::string("usecs/call '") + c.text + "' is not a figure");
        }
    }
    for (const char *text : {"1e", "e5", ".", "", "+"}) EXPECT_FALSE(read_figure(text)) << text;
    // A run that made no call prints "-nan" and says "zero samples": that
    // stays what it was, a report without figures.
    EXPECT_TRUE(parse_output(fixture("zero_samples.txt"), true).ok);
}

// Every call failed when the errors reach the calls of every recorded
// sample: kept, outliers and dropped samples, each a batch of every
// participant.
TEST(ProgramOutputFaults, EveryCallFailed) {
    parse_result base = parse_output(fixture("errors.txt"), true);
    ASSERT_TRUE(base.ok) << base.why;
    // 87 samples kept and 1 outlier of batches of 20: 1760 calls.
    const struct {
        // The calls to reach are (87 + 1 + dropped) * 20 * prc * thr, and meeting that number is
        // enough. With one dropped sample it is 89 * 20 = 1780, so 1760 errors no longer suffice;
        // with -P 2 -T 2 it is 7040, so 3520 don't either.
        long long errors;
        int prc, thr;
        std::optional<long long> dropped;
        bool failed;
    } cases[] = {
        {7392, 1, 1, std::nullopt, true},
        {1760, 1, 1, std::nullopt, true},
        {1759, 1, 1, std::nullopt, false},
        {1760, 2, 1, std::nullopt, false},
        {3520, 1, 2, std::nullopt, true},
        {3520, 2, 2, std::nullopt, false},
        {1760, 1, 1, 1, false},
        {1780, 1, 1, 1, true},
        {0, 1, 1, std::nullopt, false},
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so that no change carries over to the next one or to the
        // check after the loop.
        program_output o = base.output;
        o.result->errors = c.errors;
        o.result->prc = c.prc;
        o.result->thr = c.thr;
        o.distribution->data_dropped = c.dropped;
        EXPECT_EQ(every_call_failed(o), c.failed)
            << c.errors << " errors, -P " << c.prc << " -T " << c.thr;
    }
    program_output no_stats = base.output;
    // Without statistics the number of recorded samples is unknown, and the answer must be false
    // however many errors the result line gives.
    no_stats.stats.reset();
    EXPECT_FALSE(every_call_failed(no_stats));
}

// read_double is laxer than read_figure: it takes "nan" and "inf" with either sign, as statistics
// may hold them. Both number readers want the whole text to be a number, so "12.5x" and "1.5" as
// an integer give nothing, and neither does an integer too large for its type.
TEST(Numbers, ReadTheWayTheProgramsPrintThem) {
    EXPECT_TRUE(std::isnan(*read_double("nan")));
    EXPECT_TRUE(std::isnan(*read_double("-nan")));
    EXPECT_TRUE(std::signbit(*read_double("-inf")));
    EXPECT_TRUE(std::isinf(*read_double("inf")));
    EXPECT_DOUBLE_EQ(*read_double("125000.00000"), 125000);
    EXPECT_FALSE(read_double("12.5x"));
    EXPECT_FALSE(read_double(""));
    EXPECT_FALSE(read_double("-"));
    EXPECT_EQ(read_integer("-1"), -1);
    EXPECT_FALSE(read_integer("1.5"));
    EXPECT_FALSE(read_integer("99999999999999999999999"));
}

}  // namespace
