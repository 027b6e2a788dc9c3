// SPDX-License-Identifier: Apache-2.0
// `dravik compare` as a user runs it, on small results files under
// fixtures/compare: which keys match, what every format says about them,
// and the exit status a CI job gates on.
//
// base.json and new.json hold three repetitions of each key.  new.json
// lists its runs in another order, with other batch sizes and another -d
// directory; relay_tlock -P 1 -T 2 got 15 % slower, relay_tlock -P 2 -T 1
// 17 % faster, and relay_seclock ran with 4 threads instead of 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run.h"

namespace {

using nlohmann::json;

std::string fixture(const std::string &name) {
    return std::string(DRAVIK_COMPARE_FIXTURES) + "/" + name;
}

program_output compare(const std::vector<std::string> &args) {
    std::vector<std::string> all{"compare"};
    all.insert(all.end(), args.begin(), args.end());
    return run(DRAVIK_PATH, all, 30);
}

// What the matching must find between base.json and new.json, in BASE order.
const std::vector<std::pair<std::string, std::string>> expected_rows = {
    {"nbio_toggle -P 1 -T 1", "same"},   {"relay_tlock -P 1 -T 2", "slower"},
    {"relay_tlock -P 2 -T 1", "faster"}, {"relay_rangelock -P 1 -T 1", "same"},
    {"conn_teardown -P 1 -T 1", "same"},
};
const std::vector<std::string> expected_only_base = {"relay_seclock -P 1 -T 2"};
const std::vector<std::string> expected_only_new = {"relay_seclock -P 1 -T 4",
                                                    "relay_wholelock -P 1 -T 1"};

size_t occurrences(const std::string &text, const std::string &word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

// RFC 4180 fields of one line (no line breaks inside fields here).
std::vector<std::string> csv_fields(const std::string &line) {
    std::vector<std::string> fields{""};
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        if (quoted) {
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                fields.back() += ch;
            }
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            fields.emplace_back();
        } else {
            fields.back() += ch;
        }
    }
    return fields;
}

std::vector<std::string> tags_of(const json &row) {
    return row["tags"].get<std::vector<std::string>>();
}

bool has_tag(const std::vector<std::string> &tags, const std::string &tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

class CompareFormat : public ::testing::TestWithParam<std::string> {};

// Every format lists the same rows with the same verdicts; "slower" is
// printed in the verdict column only, so it occurs once.
TEST_P(CompareFormat, ListsEveryKeyWithItsVerdict) {
    const std::string format = GetParam();
    program_output o = compare({fixture("base.json"), fixture("new.json"), "--format", format});
    ASSERT_EQ(o.exit_code(), 1) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(occurrences(o.out, "slower"), 1u) << o.out;

    if (format == "json") {
        json doc = json::parse(o.out);
        EXPECT_EQ(doc["schema"], "dravik-compare");
        EXPECT_EQ(doc["schema_version"], 1);
        EXPECT_EQ(doc["base"]["path"], fixture("base.json"));
        EXPECT_EQ(doc["exit_status"], 1);
        ASSERT_EQ(doc["sections"].size(), 1u);
        const json &s = doc["sections"][0];
        EXPECT_EQ(s["new"]["path"], fixture("new.json"));
        EXPECT_EQ(s["context_diff"]["doubtful"], false);
        EXPECT_EQ(s["context_diff"]["compared"],
                  json::array({"context.release", "context.version"}));
        ASSERT_EQ(s["rows"].size(), expected_rows.size()) << s["rows"].dump(1);
        for (size_t i = 0; i < expected_rows.size(); ++i) {
            const json &row = s["rows"][i];
            EXPECT_EQ(row["key"], expected_rows[i].first);
            EXPECT_EQ(row["verdict"], expected_rows[i].second) << row["key"];
            EXPECT_EQ(row["base"]["repetitions"], 3);
            EXPECT_EQ(row["new"]["repetitions"], 3);
            for (const char *field :
                 {"base_median", "new_median", "ratio", "ci_low_pct", "ci_high_pct"})
                EXPECT_TRUE(row[field].is_number()) << row["key"] << " " << field;
            EXPECT_FALSE(has_tag(tags_of(row), "single run: run-to-run drift not included"));
        }
        EXPECT_TRUE(has_tag(tags_of(s["rows"][0]), "(quantized)"));
        EXPECT_TRUE(has_tag(tags_of(s["rows"][3]), "(errors)"));
        EXPECT_TRUE(has_tag(tags_of(s["rows"][4]), "(batch 40 vs 400)"));
        // Batches of the median repetitions more than 25 % apart, any program.
        EXPECT_TRUE(has_tag(tags_of(s["rows"][1]), "(batch 200 vs 900)"));
        for (size_t i : {0, 2, 3})
            for (const std::string &tag : tags_of(s["rows"][i]))
                EXPECT_EQ(tag.rfind("(batch ", 0), std::string::npos) << s["rows"][i]["key"];
        for (const json &row : s["rows"]) {
            EXPECT_TRUE(row["p_value"].is_number()) << row["key"];
            EXPECT_EQ(row["p_value"].get<double>() < 0.01,
                      row["verdict"] == "slower" || row["verdict"] == "faster")
                << row["key"];
        }
        EXPECT_NEAR(s["rows"][1]["ratio"].get<double>(), 11.5 / 10.0, 0.001);
        EXPECT_EQ(s["only_base"], json(expected_only_base));
        EXPECT_EQ(s["only_new"], json(expected_only_new));
        EXPECT_EQ(s["geometric_mean"]["rows"], 5);
        // Every row with an interval is one of the rows judged together.
        EXPECT_EQ(s["rows_judged"], 5);
        EXPECT_DOUBLE_EQ(s["row_alpha"].get<double>(), 0.01 / 5);
        EXPECT_EQ(s["fails"], true);
    } else if (format == "csv") {
        std::vector<std::string> lines = split_lines(o.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0],
                  "section,key,base_median,new_median,ratio,ci_low_pct,ci_high_pct,verdict,tags,"
                  "p_value,base_voluntary_context_switches_per_call,"
                  "new_voluntary_context_switches_per_call,"
                  "base_involuntary_context_switches_per_call,"
                  "new_involuntary_context_switches_per_call,"
                  "base_cpu_migrations_per_call,new_cpu_migrations_per_call,rows_judged,"
                  "row_alpha");
        std::map<std::string, std::vector<std::string>> by_key;
        for (size_t i = 1; i < lines.size(); ++i) {
            std::vector<std::string> f = csv_fields(lines[i]);
            ASSERT_EQ(f.size(), 18u) << lines[i];
            EXPECT_EQ(f[0], fixture("new.json"));
            by_key[f[1]] = f;
        }
        EXPECT_EQ(lines.size(), 1 + expected_rows.size() + 1 + expected_only_base.size() +
                                    expected_only_new.size());
        for (const auto &[key, verdict] : expected_rows) {
            ASSERT_TRUE(by_key.count(key)) << key;
            EXPECT_EQ(by_key[key][7], verdict) << key;
            for (int column : {2, 3, 4, 5, 6, 9})
                EXPECT_FALSE(by_key[key][column].empty()) << key << " column " << column;
        }
        // The geometric mean of five rows has an interval and a verdict:
        // 1.15 and 0.83 among them leave it unsure.
        EXPECT_EQ(by_key["geometric mean"][7], "unsure");
        for (int column : {4, 5, 6, 9})
            EXPECT_FALSE(by_key["geometric mean"][column].empty()) << "column " << column;
        for (const std::string &k : expected_only_base) EXPECT_EQ(by_key[k][8], "only in base");
        for (const std::string &k : expected_only_new) EXPECT_EQ(by_key[k][8], "only in new");
    } else {
        // table and markdown: a line per row holding its key and verdict,
        // and the keys of one file only listed after the rows.
        std::vector<std::string> lines = split_lines(o.out);
        for (const auto &[key, verdict] : expected_rows) {
            bool found = false;
            for (const std::string &l : lines) {
                std::string::size_type at = l.find(" " + verdict);
                std::string::size_type end = at + 1 + verdict.size();
                found = found || (l.find(key) != std::string::npos && at != std::string::npos &&
                                  (end == l.size() || l[end] == ' '));
            }
            EXPECT_TRUE(found) << key << " " << verdict << "\n" << o.out;
        }
        std::string::size_type only_base = o.out.find("Only in base");
        std::string::size_type only_new = o.out.find("Only in new");
        ASSERT_NE(only_base, std::string::npos) << o.out;
        ASSERT_NE(only_new, std::string::npos) << o.out;
        for (const std::string &k : expected_only_base)
            EXPECT_NE(o.out.find(k, only_base), std::string::npos) << k;
        for (const std::string &k : expected_only_new)
            EXPECT_NE(o.out.find(k, only_new), std::string::npos) << k;
        EXPECT_NE(o.out.find("geometric mean"), std::string::npos);
        EXPECT_NE(o.out.find("differs: what is being compared"), std::string::npos);
        if (format == "markdown") {
            EXPECT_NE(o.out.find("| key | runs |"), std::string::npos) << o.out;
            EXPECT_NE(o.out.find("- context.release: "), std::string::npos) << o.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CompareFormat,
                         ::testing::Values("table", "markdown", "csv", "json"));

json compare_json(const std::vector<std::string> &args, int expected_status) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--format", "json"});
    program_output o = compare(all);
    EXPECT_EQ(o.exit_code(), expected_status) << o.err;
    return json::parse(o.out);
}

// Same or unsure on every row, never slower or faster, and exit 0: the
// gate finds slower, it does not prove the same.  One run a side gives no
// verdict at all.
TEST(CompareMatching, AFileWithItselfIsNeverSlowerOrFaster) {
    for (const char *file : {"base.json", "base_v1.json"}) {
        const bool single = std::string(file) == "base_v1.json";
        json doc = compare_json({fixture(file), fixture(file)}, 0);
        const json &s = doc["sections"][0];
        EXPECT_EQ(s["rows"].size(), 6u) << file;
        for (const json &row : s["rows"]) {
            EXPECT_EQ(row["verdict"], single ? "unsure" : "same") << file << " " << row["key"];
            EXPECT_NEAR(row["ratio"].get<double>(), 1, 1e-12);
            // Version 1 files hold one run per key: no repetitions to draw on.
            EXPECT_EQ(has_tag(tags_of(row), "too few repetitions"), single);
            EXPECT_EQ(has_tag(tags_of(row), "single run: run-to-run drift not included"), single);
            EXPECT_EQ(row["p_value"].is_null(), single);
        }
        EXPECT_TRUE(s["only_base"].empty());
        EXPECT_TRUE(s["only_new"].empty());
        EXPECT_EQ(s["context_diff"]["doubtful"], false);
        EXPECT_NEAR(s["geometric_mean"]["ratio"].get<double>(), 1, 1e-12);
        EXPECT_EQ(s["geometric_mean"]["verdict"], single ? "unsure" : "same");
        EXPECT_EQ(s["too_few_repetitions"], single ? 6 : 0);
        EXPECT_EQ(s["fails"], false);
    }
}

// One run against three: unsure, whatever the figures say (here relay_tlock
// -P 1 -T 2 is 15 % slower), exit 0, and the table says how to get a verdict.
TEST(CompareMatching, OneRunAgainstThreeIsUnsureAndPasses) {
    json doc = compare_json({fixture("base_v1.json"), fixture("new.json"), "--only", "tlock"}, 0);
    const json &rows = doc["sections"][0]["rows"];
    ASSERT_EQ(rows.size(), 2u);
    for (const json &row : rows) {
        EXPECT_EQ(row["verdict"], "unsure");
        EXPECT_EQ(row["no_verdict"], "too few repetitions");
        EXPECT_EQ(row["base"]["repetitions"], 1);
        EXPECT_EQ(row["new"]["repetitions"], 3);
        EXPECT_EQ(row["base"]["single_run"], 1);
        // new.json lists repetition 2 first; repetition 1 has the median figure.
        EXPECT_EQ(row["new"]["single_run"], 1);
        EXPECT_TRUE(row["ratio"].is_number()) << "the point estimate is still shown";
        EXPECT_TRUE(row["ci_low_pct"].is_null());
        EXPECT_TRUE(has_tag(tags_of(row), "too few repetitions"));
        EXPECT_TRUE(has_tag(tags_of(row), "single run: run-to-run drift not included"));
    }
    EXPECT_NEAR(rows[0]["ratio"].get<double>(), 11.5 / 10.0, 0.001);
    for (const char *format : {"table", "markdown"}) {
        program_output o = compare(
            {fixture("base_v1.json"), fixture("new.json"), "--only", "tlock", "--format", format});
        EXPECT_EQ(o.exit_code(), 0) << format;
        EXPECT_NE(o.out.find("2 of 2 rows have too few repetitions for a verdict"),
                  std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("--repeat 5, or use dravik ab"), std::string::npos) << o.out;
    }
    program_output enough = compare({fixture("base.json"), fixture("new.json")});
    EXPECT_EQ(enough.out.find("too few repetitions"), std::string::npos) << enough.out;
}

// --verbose adds the p-value column to the table and markdown, and nothing else.
TEST(CompareMatching, VerboseShowsThePValues) {
    for (const char *format : {"table", "markdown"}) {
        program_output plain =
            compare({fixture("base.json"), fixture("base.json"), "--format", format});
        program_output verbose =
            compare({fixture("base.json"), fixture("base.json"), "--format", format, "--verbose"});
        ASSERT_EQ(verbose.exit_code(), 0) << verbose.err;
        std::vector<std::string> a = split_lines(plain.out), b = split_lines(verbose.out);
        ASSERT_EQ(a.size(), b.size()) << format;
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
        EXPECT_EQ(differing, 6 + 1 + 1 + (std::string(format) == "markdown")) << verbose.out;
        EXPECT_NE(verbose.out.find(" p "), std::string::npos) << verbose.out;
    }
}

TEST(CompareMatching, EachNewFileIsASectionOfItsOwn) {
    json doc = compare_json({fixture("base.json"), fixture("base.json"), fixture("new.json")}, 1);
    ASSERT_EQ(doc["sections"].size(), 2u);
    EXPECT_EQ(doc["sections"][0]["new"]["path"], fixture("base.json"));
    EXPECT_EQ(doc["sections"][0]["fails"], false);
    EXPECT_EQ(doc["sections"][1]["new"]["path"], fixture("new.json"));
    EXPECT_EQ(doc["sections"][1]["fails"], true);

    program_output table =
        compare({fixture("base.json"), fixture("base.json"), fixture("new.json")});
    EXPECT_EQ(occurrences(table.out, " compared with "), 2u) << table.out;
}

TEST(CompareMatching, AFailedRepetitionFailsItsRow) {
    json doc = compare_json({fixture("base.json"), fixture("new_failed.json")}, 1);
    const json &rows = doc["sections"][0]["rows"];
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0]["key"], "nbio_toggle -P 1 -T 1");
    EXPECT_EQ(rows[0]["verdict"], "failed");
    EXPECT_TRUE(has_tag(tags_of(rows[0]), "new repetition 2: timeout"));
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i]["verdict"], "same");
    EXPECT_EQ(doc["sections"][0]["geometric_mean"]["rows"], 5) << "failed rows left out";
}

struct status_case {
    const char *name;
    std::vector<std::string> args;  // fixture names are made paths below
    int status;
    const char *in_stderr;  // for status 2: the message names this
};

std::ostream &operator<<(std::ostream &out, const status_case &c) {
    return out << c.name;
}

class CompareStatus : public ::testing::TestWithParam<status_case> {};

TEST_P(CompareStatus, GatesOnTheVerdicts) {
    const status_case &c = GetParam();
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(a.find(".json") != std::string::npos || a.find(".txt") != std::string::npos
                           ? fixture(a)
                           : a);
    program_output o = compare(args);
    EXPECT_EQ(o.exit_code(), c.status) << o.out << o.err;
    if (c.status == 2) {
        EXPECT_EQ(o.out, "") << "nothing compared from unusable input";
        EXPECT_NE(o.err.find(c.in_stderr), std::string::npos) << o.err;
    } else {
        EXPECT_EQ(o.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareStatus,
    ::testing::Values(
        status_case{"Same", {"base.json", "base.json"}, 0, ""},
        status_case{"SlowerAndMissing", {"base.json", "new.json"}, 1, ""},
        status_case{"OnlySame", {"base.json", "new.json", "--only", "nbio|rangelock|conn"}, 0, ""},
        status_case{"OnlyFaster", {"base.json", "new.json", "--only", "relay_tlock -P 2"}, 0, ""},
        status_case{"OnlySlower", {"base.json", "new.json", "--only", "relay_tlock -P 1"}, 1, ""},
        status_case{"ThresholdAboveTheChange",
                    {"base.json", "new.json", "--only", "tlock", "--threshold", "20"},
                    0,
                    ""},
        status_case{"Missing", {"base.json", "new.json", "--only", "seclock"}, 1, ""},
        status_case{"MissingAllowed",
                    {"base.json", "new.json", "--only", "seclock", "--allow-missing"},
                    0,
                    ""},
        // Keys only in NEW are listed, and are no failure.
        status_case{"OnlyInNew", {"base.json", "new.json", "--only", "nbio|wholelock"}, 0, ""},
        // Nothing to compare passes no gate: a mistyped --only, a BASE of no runs.
        status_case{"OnlyMatchesNoKeyOfBase",
                    {"base.json", "new.json", "--only", "zzz"},
                    2,
                    "no key of BASE matches"},
        status_case{"OnlyMatchesNoKeyOfBaseMissingAllowed",
                    {"base.json", "new.json", "--only", "wholelock", "--allow-missing"},
                    2,
                    "no key of BASE matches"},
        status_case{"BaseWithoutRuns", {"no_runs.json", "base.json"}, 2, "no key of BASE matches"},
        status_case{"BaseWithoutRunsMissingAllowed",
                    {"no_runs.json", "base.json", "--allow-missing"},
                    2,
                    "no key of BASE matches"},
        status_case{"Failed", {"base.json", "new_failed.json"}, 1, ""},
        status_case{"SecondSectionFails", {"base.json", "base.json", "new.json"}, 1, ""},
        status_case{"MissingFile", {"base.json", "no_such_file.json"}, 2, "no_such_file.json"},
        status_case{"MissingBase", {"no_such_file.json", "base.json"}, 2, "no_such_file.json"},
        status_case{"NotJson", {"base.json", "not_json.txt"}, 2, "not_json.txt: not JSON"},
        status_case{"OtherSchema", {"base.json", "other_schema.json"}, 2, "other_schema.json"},
        status_case{"Version99", {"base.json", "version_99.json"}, 2, "version_99.json"},
        // 2^32 + 2 must not be read as version 2.
        status_case{"VersionBeyondInt",
                    {"base.json", "version_wrapped.json"},
                    2,
                    "version_wrapped.json: schema version 4294967298"},
        // Unusable input outranks a slower row.
        status_case{"UnusableOutranksSlower",
                    {"base.json", "new.json", "version_99.json"},
                    2,
                    "version_99.json"},
        status_case{"BadExpression", {"base.json", "new.json", "--only", "("}, 2, "--only"},
        status_case{"BadFormat", {"base.json", "new.json", "--format", "xml"}, 2, "--format"},
        status_case{"AlphaZero", {"base.json", "new.json", "--alpha", "0"}, 2, "--alpha"},
        status_case{
            "NegativeThreshold", {"base.json", "new.json", "--threshold", "-1"}, 2, "--threshold"},
        status_case{"NoNewFile", {"base.json"}, 2, "NEW"}, status_case{"Help", {"--help"}, 0, ""}),
    [](const ::testing::TestParamInfo<status_case> &p) { return p.param.name; });

// A file whose host name sets the terminal's title and whose status and key
// hold colour and erase sequences: the terminal formats show escapes, the
// machine formats keep the text as it was.
TEST(CompareText, ControlCharactersOfAFileAreShownEscaped) {
    for (const char *format : {"table", "markdown"}) {
        program_output o =
            compare({fixture("base.json"), fixture("hostile_text.json"), "--format", format});
        EXPECT_EQ(o.exit_code(), 1) << format << o.err;
        EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << format << o.out;
        EXPECT_EQ(o.out.find('\x07'), std::string::npos) << format << o.out;
        for (const char *shown : {"\\x1b]0;TITLE\\x07", "\\x1b[2J -P 1 -T 1", "31mboom"})
            EXPECT_NE(o.out.find(shown), std::string::npos) << format << " " << shown << o.out;
    }
    json doc = compare_json({fixture("base.json"), fixture("hostile_text.json")}, 1);
    const json &fields = doc["sections"][0]["context_diff"]["fields"];
    bool kept = false;
    for (const json &f : fields)
        kept = kept || (f["field"] == "context.host" && f["new"] == "\x1b]0;TITLE\x07");
    EXPECT_TRUE(kept) << fields.dump();
}

}  // namespace

// --statistic on the command line: the JSON names it; on files of version 2,
// which kept no samples, a percentile leaves every row unsure, tagged "no
// samples", and no row fails (the keys of one file only allowed here); a
// statistic dravik does not know is a usage error.
TEST(CompareStatisticOption, PercentileOfFilesWithoutSamplesAndUnknownNames) {
    // Files without samples compare nothing by a percentile: a gate that
    // passed on that would pass a build 32 times slower by its figure.
    program_output o = compare({fixture("base.json"), fixture("new.json"), "--statistic", "p99",
                                "--format", "json", "--allow-missing"});
    EXPECT_EQ(o.exit_code(), 2) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("dravik compare: --statistic p99: no row of "), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("no samples"), std::string::npos) << o.err;
    // By the figure, the same files compare.
    EXPECT_EQ(compare({fixture("base.json"), fixture("new.json"), "--allow-missing"}).exit_code(),
              1);
    for (const char *bad : {"p95", "P99", ""}) {
        program_output refused =
            compare({fixture("base.json"), fixture("new.json"), "--statistic", bad});
        EXPECT_EQ(refused.exit_code(), 2) << bad << ": " << refused.err;
        EXPECT_NE(refused.err.find("--statistic"), std::string::npos) << refused.err;
    }
}
