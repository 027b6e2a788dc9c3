// SPDX-License-Identifier: Apache-2.0
// The detailed report of real nbio_toggle runs: the report follows the result
// line, accounts for every kept sample, and stops early when no call was made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "report_parse.h"
#include "result_line.h"
#include "run.h"

namespace {

const std::string block_header =
    "# STATISTICS         usecs/call (raw)          usecs/call (outliers removed)";

TEST(ReportRun, NoCallMadeStopsAtZeroSamples) {
    // A negative batch makes nbio_toggle do no call at all; 0 would derive one.
    program_output o = run(NBIO_TOGGLE_PATH, {"-B", "-1", "-W", "-C", "5", "-D", "1"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::vector<std::string> lines = split_lines(o.out);
    ASSERT_EQ(lines.size(), 5u) << o.out;
    EXPECT_EQ(split_fields(lines[0])[0], "prc");
    std::optional<result_line> r = parse_result_line(lines[1]);
    ASSERT_TRUE(r) << lines[1];
    EXPECT_EQ(r->name, "nbio_toggle");
    EXPECT_EQ(lines[2], "#");
    EXPECT_EQ(lines[3], block_header);
    EXPECT_EQ(lines[4], "zero samples");
}

// The quantization warning with a factor of one or more digits.
bool is_quantization_line(const std::string &line) {
    const std::string head = "#     Quantization error likely;increase batch size (-B option) ";
    const std::string tail = "X to avoid.";
    if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string factor = line.substr(head.size(), line.size() - head.size() - tail.size());
    return factor.find_first_not_of("0123456789") == std::string::npos;
}

struct option_name {
    std::string operator()(const ::testing::TestParamInfo<const char *> &info) const {
        return info.param + 1;
    }
};

class ReportRunOption : public ::testing::TestWithParam<const char *> {};

TEST_P(ReportRunOption, BucketsAccountForEverySample) {
    bool warnings = std::string(GetParam()) == "-W";
    program_output o = run(NBIO_TOGGLE_PATH, {GetParam(), "-B", "20", "-C", "5", "-D", "1"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::vector<std::string> lines = split_lines(o.out);
    ASSERT_GE(lines.size(), 4u) << o.out;
    std::optional<result_line> result = parse_result_line(lines[1]);
    ASSERT_TRUE(result) << lines[1];
    long long samples = result->samples;
    EXPECT_EQ(lines[2], "#");
    EXPECT_EQ(lines[3], block_header);
    char samples_line[64];
    std::snprintf(samples_line, sizeof samples_line, "#      number of samples %12lld\n", samples);
    EXPECT_NE(o.out.find(samples_line), std::string::npos) << o.out;

    report_distribution d = parse_distribution(lines);
    ASSERT_TRUE(d.found) << o.out;
    ASSERT_FALSE(d.rows.empty()) << o.out;
    long long counted = d.tail.count, largest = 0;
    for (const report_row &row : d.rows) {
        ASSERT_TRUE(row.well_formed) << o.out;
        EXPECT_EQ(row.bar.size(), 32u) << o.out;
        counted += row.count;
        if (row.count > largest) largest = row.count;
    }
    EXPECT_EQ(counted, samples) << o.out;
    EXPECT_GT(d.rows.back().count, 0) << "rows stop at the last non-empty bucket\n" << o.out;
    for (const report_row &row : d.rows)
        if (row.count == largest) {
            EXPECT_EQ(row.bar, std::string(32, '*')) << o.out;
        }

    double origin = std::atof(d.rows[0].label.c_str());
    double width = d.rows.size() > 1 ? std::atof(d.rows[1].label.c_str()) - origin : 1;
    EXPECT_GE(width, 1) << o.out;
    for (size_t k = 0; k < d.rows.size(); ++k)
        EXPECT_NEAR(std::atof(d.rows[k].label.c_str()), origin + double(k) * width, 1e-5) << o.out;

    // The run is too short to drop data; what follows is the warnings block or nothing.
    if (warnings && !d.after.empty()) {
        ASSERT_GE(d.after.size(), 3u) << o.out;
        EXPECT_EQ(d.after[0], "#");
        EXPECT_EQ(d.after[1], "# WARNINGS");
        EXPECT_TRUE(is_quantization_line(d.after[2])) << o.out;
        EXPECT_EQ(d.after.size(), 3u) << "nbio_toggle counts no errors here\n" << o.out;
    } else {
        EXPECT_TRUE(d.after.empty()) << o.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Options, ReportRunOption, ::testing::Values("-S", "-W"), option_name());

// A batch of one toggle cycle (four fcntl calls, a microsecond or so) spans
// far fewer than 100 steps of the clock: the run record counts such cycles,
// and -W names the fault with the factor that would cure it.
TEST(ReportRun, QuantizedCyclesRaiseTheWarning) {
    program_output o = run(NBIO_TOGGLE_PATH, {"-W", "-B", "1", "-C", "5", "-D", "1"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::vector<std::string> lines = split_lines(o.out);
    std::optional<result_line> result =
        lines.size() > 1 ? parse_result_line(lines[1]) : std::nullopt;
    ASSERT_TRUE(result) << o.out;
    EXPECT_EQ(result->errors, 0);
    report_distribution d = parse_distribution(lines);
    ASSERT_TRUE(d.found) << o.out;
    ASSERT_EQ(d.after.size(), 3u) << o.out;
    EXPECT_EQ(d.after[0], "#");
    EXPECT_EQ(d.after[1], "# WARNINGS");
    // With a fast enough call most batches read 0 on a microsecond clock and
    // the median drops to 0 or below it: then no factor can be given.
    if (result->usecs > 0.001)
        EXPECT_TRUE(is_quantization_line(d.after[2])) << o.out;
    else
        EXPECT_TRUE(is_quantization_line(d.after[2]) ||
                    d.after[2] ==
                        "#     Quantization error likely;increase batch size (-B option) to avoid.")
            << o.out;
}

}  // namespace
