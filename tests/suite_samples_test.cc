// SPDX-License-Identifier: Apache-2.0
// The samples file as `dravik run` reads it back, and what a record keeps of
// it: the documents it takes and those it leaves out, the file never read
// through a link, and the cap on the kept series.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "files.h"
#include "samples_read.h"

using namespace dravik;

namespace {

// One row of the table that drives the parameterised test: a document and whether parse_samples
// should return a value for it.
struct parse_case {
    // Becomes part of the test's name, so it must be unique in the table and use only characters
    // googletest accepts there.
    const char *name;
    const char *text;
    bool taken;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name on a
// failure; without it the struct would be dumped as raw bytes.
void PrintTo(const parse_case &c, std::ostream *os) {
    *os << c.name;
}

class SamplesDocument : public testing::TestWithParam<parse_case> {};

// The first row must stay first: other tests take its text by index and rely on its two samples,
// 1.5 and null. It also carries batch, participants and calls, which the Empty row leaves out and
// is still taken, so those keys are optional. Each refused row is meant to break one thing, such
// as lists of unequal length or 0 in place of a boolean.
const parse_case parse_cases[] = {
    {"Taken",
     R"({"format": "dravik-samples", "version": 1, "batch": 4, "participants": 1,
         "samples": [1.5, null], "t_us": [10, 20.5], "outlier": [false, true], "calls": 8})",
     true},
    {"Empty", R"({"format": "dravik-samples", "version": 1, "samples": [], "t_us": [],
                  "outlier": []})",
     true},
    {"NotJson", R"({"format": "dravik-samples", "version": 1, "samples": [1)", false},
    {"OtherFormat", R"({"format": "other", "version": 1, "samples": [], "t_us": [],
                        "outlier": []})",
     false},
    {"LaterVersion", R"({"format": "dravik-samples", "version": 2, "samples": [], "t_us": [],
                         "outlier": []})",
     false},
    {"ListsDiffer", R"({"format": "dravik-samples", "version": 1, "samples": [1, 2],
                        "t_us": [1], "outlier": [false, false]})",
     false},
    {"OutlierNotBoolean", R"({"format": "dravik-samples", "version": 1, "samples": [1],
                              "t_us": [1], "outlier": [0]})",
     false},
    {"SampleAString", R"({"format": "dravik-samples", "version": 1, "samples": ["1"],
                          "t_us": [1], "outlier": [false]})",
     false},
    {"NoTimes", R"({"format": "dravik-samples", "version": 1, "samples": [1],
                    "outlier": [false]})",
     false},
};

TEST_P(SamplesDocument, TakenOnlyWhenWhole) {
    const parse_case &c = GetParam();
    std::optional<program_samples> s = parse_samples(c.text);
    EXPECT_EQ(s.has_value(), c.taken);
}

INSTANTIATE_TEST_SUITE_P(Table, SamplesDocument, testing::ValuesIn(parse_cases),
                         [](const testing::TestParamInfo<parse_case> &i) {
                             return std::string(i.param.name);
                         });

// A plain TEST has no GetParam, so the document comes from the table directly.
TEST(SamplesDocument, NullIsNotANumber) {
    std::optional<program_samples> s = parse_samples(parse_cases[0].text);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->usecs_per_call.size(), 2u);
    EXPECT_EQ(s->usecs_per_call[0], 1.5);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(s->usecs_per_call[1]));
    EXPECT_EQ(s->t_us[1], 20.5);
    EXPECT_EQ(s->outlier, (std::vector<bool>{false, true}));
}

// Read and removed; through a link neither read nor is the target touched.
TEST(SamplesFileRead, ReadAndRemovedNeverThroughALink) {
    std::string path = temporary_file(parse_cases[0].text);
    std::optional<program_samples> s = take_samples_file(path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->usecs_per_call.size(), 2u);
    // The first call consumes the file, which is also what makes the second call below meet a
    // missing path.
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the samples file is left";
    EXPECT_FALSE(take_samples_file(path)) << "a missing file";

    std::string target = temporary_file(parse_cases[0].text);
    std::string link = target + ".link";
    // Were the link not made, the refusal below would pass merely because the path is missing.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(take_samples_file(link));
    // The target still holds its full text, so the refusal neither removed nor emptied it.
    EXPECT_EQ(read_file(target), parse_cases[0].text);
    // unlink removes the link itself and not what it points to, so the target needs its own call.
    unlink(link.c_str());
    unlink(target.c_str());
}

// Up to the cap every sample is kept; beyond it every stride-th from the
// first, while the percentiles are of all of them.
TEST(SamplesRecord, KeptUpToTheCapThenEvenly) {
    program_samples few;
    few.usecs_per_call = {4, NAN, 1, 3, 2};
    few.t_us = {10, 20, 30, 40, 50};
    few.outlier = {true, false, false, false, false};
    run_entry r;
    add_samples(r, few);
    ASSERT_TRUE(r.series && r.percentiles && r.drift);
    // The NaN keeps its place as an empty optional, so the series stays aligned with the times and
    // outlier flags.
    EXPECT_EQ(r.series->usecs_per_call,
              (std::vector<std::optional<double>>{4, std::nullopt, 1, 3, 2}));
    EXPECT_EQ(r.series->outlier, few.outlier);
    EXPECT_EQ(r.series->recorded, 5);
    EXPECT_EQ(r.series->stride, 1);
    EXPECT_EQ(r.percentiles->finite, 4);
    EXPECT_EQ(r.percentiles->not_finite, 1);
    // With an even count the median is the mean of the middle two, (2 + 3) / 2, and the NaN is not
    // counted.
    EXPECT_EQ(r.percentiles->p50, 2.5);  // of 1 2 3 4
    EXPECT_EQ(r.percentiles->max, 4);
    EXPECT_EQ(r.drift->samples, 4);

    // 2 x cap + 1 samples, each its own index: stride 3 keeps 0, 3, ..., 2 x cap.
    const size_t n = 2 * samples_kept_at_most + 1;
    program_samples many;
    for (size_t i = 0; i < n; ++i) {
        many.usecs_per_call.push_back(double(i));
        many.t_us.push_back(double(i) * 10);
        many.outlier.push_back(i % 2 == 1);
    }
    run_entry big;
    add_samples(big, many);
    ASSERT_TRUE(big.series && big.percentiles && big.drift);
    // n / cap is just over 2 and rounds up to 3, since a stride of 2 would keep cap + 1 samples,
    // one too many.
    EXPECT_EQ(big.series->stride, 3);
    EXPECT_EQ(big.series->recorded, (long long)n);
    // n / 3 rounded up, because index 0 is kept: 7 samples would keep 0, 3 and 6.
    const size_t kept = (n + 2) / 3;
    ASSERT_EQ(big.series->usecs_per_call.size(), kept);
    ASSERT_EQ(big.series->t_us.size(), kept);
    ASSERT_EQ(big.series->outlier.size(), kept);
    // The odd step makes successive k alternate between even and odd, so both outlier values are
    // checked without visiting every entry.
    for (size_t k = 0; k < kept; k += 97) {
        EXPECT_EQ(big.series->usecs_per_call[k], double(3 * k)) << k;
        EXPECT_EQ(big.series->t_us[k], double(30 * k)) << k;
        // Entry k came from index 3k, which is odd exactly when k is.
        EXPECT_EQ(big.series->outlier[k], k % 2 == 1) << k;
    }
    EXPECT_EQ(big.percentiles->finite, (long long)n);
    EXPECT_EQ(big.percentiles->max, double(n - 1));
    EXPECT_EQ(big.percentiles->p50, double(n - 1) / 2);
    // Drift counts the kept samples, unlike the percentiles, which count all n.
    EXPECT_EQ(big.drift->samples, (long long)kept);
}

}  // namespace
