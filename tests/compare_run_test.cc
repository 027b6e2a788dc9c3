// SPDX-License-Identifier: Apache-2.0
// `dravik compare` on two real runs of the same build.  Two noisy runs may
// honestly differ, so only the structure and the exit status are checked,
// never their verdicts; a file compared with itself must be "same" or
// "unsure" on every row, and pass.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "results_read.h"
#include "run.h"
#include "test_dir.h"

namespace {

using nlohmann::json;

const std::vector<std::string> verdicts = {"same", "slower", "faster", "unsure", "failed"};

program_output suite_run(const std::string &out) {
    return run(DRAVIK_PATH,
               {"run", "--profile", "quick", "--only", "nbio_toggle|relay_tlock", "--repeat", "3",
                "--quiet", "--out", out},
               300);
}

program_output compare(const std::vector<std::string> &args) {
    std::vector<std::string> all{"compare"};
    all.insert(all.end(), args.begin(), args.end());
    return run(DRAVIK_PATH, all, 60);
}

TEST(CompareRealRuns, TwoRunsOfOneBuild) {
    test_dir dir("compare-run");
    ASSERT_FALSE(dir.path().empty());
    std::string a = dir / "a.json", b = dir / "b.json";
    for (const std::string &out : {a, b}) {
        program_output o = suite_run(out);
        ASSERT_EQ(o.exit_code(), 0) << o.out << o.err;
    }

    std::vector<std::string> keys;
    for (const dravik::key_entries &k : dravik::group_by_key(dravik::read_results(a).model)) {
        keys.push_back(k.key);
        EXPECT_EQ(k.runs.size(), 3u) << k.key;
    }
    ASSERT_FALSE(keys.empty());

    program_output j = compare({a, b, "--format", "json"});
    ASSERT_TRUE(j.exit_code() == 0 || j.exit_code() == 1) << j.err;
    json doc = json::parse(j.out);
    EXPECT_EQ(doc["exit_status"], j.exit_code());
    ASSERT_EQ(doc["sections"].size(), 1u);
    const json &s = doc["sections"][0];
    EXPECT_TRUE(s["only_base"].empty()) << s["only_base"];
    EXPECT_TRUE(s["only_new"].empty()) << s["only_new"];
    std::vector<std::string> row_keys;
    bool gates = false;
    for (const json &row : s["rows"]) {
        row_keys.push_back(row["key"]);
        std::string v = row["verdict"];
        EXPECT_NE(std::find(verdicts.begin(), verdicts.end(), v), verdicts.end()) << v;
        gates = gates || v == "slower" || v == "failed";
        EXPECT_EQ(row["base"]["repetitions"], 3);
        EXPECT_EQ(row["new"]["repetitions"], 3);
        for (const json &tag : row["tags"])
            EXPECT_EQ(tag.get<std::string>().rfind("single run", 0), std::string::npos);
    }
    EXPECT_EQ(row_keys, keys) << "every key once, in the order of the base file";
    EXPECT_EQ(j.exit_code(), gates ? 1 : 0);

    for (const char *format : {"table", "markdown", "csv"}) {
        program_output o = compare({a, b, "--format", format});
        EXPECT_EQ(o.exit_code(), j.exit_code()) << format << "\n" << o.err;
        for (const std::string &k : keys)
            EXPECT_NE(o.out.find(k), std::string::npos) << format << ": " << k;
        if (std::string(format) == "csv") {
            EXPECT_EQ(split_lines(o.out).size(), 1 + keys.size() + 1) << o.out;
        }
    }

    // A file with itself: never slower or faster (a noisy row may be unsure,
    // its interval wider than the threshold), so the gate passes.
    program_output self = compare({a, a, "--format", "json"});
    EXPECT_EQ(self.exit_code(), 0) << self.err;
    json same = json::parse(self.out);
    ASSERT_EQ(same["sections"][0]["rows"].size(), keys.size());
    for (const json &row : same["sections"][0]["rows"]) {
        EXPECT_TRUE(row["verdict"] == "same" || row["verdict"] == "unsure") << row["key"];
        EXPECT_EQ(row["ratio"], 1.0) << row["key"];
    }
    EXPECT_NE(same["sections"][0]["geometric_mean"]["verdict"], "slower");
}

}  // namespace
