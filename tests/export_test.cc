// SPDX-License-Identifier: Apache-2.0
// dravik export: the gbench file read back as the charting tools read it
// (support/read_gbench.py), and the Bencher Metric Format's fields.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files.h"
#include "history_fixture.h"
#include "run.h"

namespace {

class Export : public ::testing::Test {
  protected:
    scratch_folder dir;
    std::string results;

    void SetUp() override {
        made_file f;
        f.started = "2026-02-03T04:05:06Z";
        f.label = "glibc 2.36";
        f.keys = {{"nbio_toggle -P 1 -T 1", {2.0, 4.0, 3.0}}, {"relay_tlock -P 2 -T 1", {10.0}}};
        nlohmann::json doc = nlohmann::json::parse(text_of_made(f));
        // A failed run and a run with perf counters on: neither is charted.
        nlohmann::json failed = doc["runs"][0];
        failed["key"] = "relay_wakeup -P 1 -T 1";
        failed["status"] = "timeout";
        doc["runs"].push_back(failed);
        nlohmann::json counted = doc["runs"][0];
        counted["key"] = "relay_seclock -P 1 -T 1";
        counted["counted"] = true;
        doc["runs"].push_back(counted);
        results = dir.write("r.json", doc.dump());
    }

    program_output export_as(std::vector<std::string> args) {
        args.insert(args.begin(), {"export", results});
        return run(DRAVIK_PATH, args, 60);
    }

    std::vector<std::string> read_back(const std::string &gbench) {
        program_output o = run("/usr/bin/python3", {READ_GBENCH_SCRIPT, gbench}, 60);
        EXPECT_EQ(o.exit_code(), 0) << o.out << o.err;
        return split_lines(o.out);
    }
};

TEST_F(Export, GbenchRowsAsTheChartingToolsReadThem) {
    std::string out = dir.path + "/g.json";
    program_output o = export_as({"--format", "gbench", "-o", out});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_EQ(read_back(out), (std::vector<std::string>{
                                  "nbio_toggle -P 1 -T 1\titeration\t2\tus",
                                  "nbio_toggle -P 1 -T 1\titeration\t4\tus",
                                  "nbio_toggle -P 1 -T 1\titeration\t3\tus",
                                  "nbio_toggle -P 1 -T 1_median\taggregate\t3\tus",
                                  "nbio_toggle -P 1 -T 1_mean\taggregate\t3\tus",
                                  "relay_tlock -P 2 -T 1\titeration\t10\tus",
                              }));
    nlohmann::json doc = nlohmann::json::parse(read_file(out));
    EXPECT_EQ(doc["context"]["date"], "2026-02-03T04:05:06Z");
    EXPECT_EQ(doc["context"]["host_name"], "bench1");
    EXPECT_EQ(doc["context"]["num_cpus"], 4);
    EXPECT_EQ(doc["context"]["cpu_scaling_enabled"], false);  // the performance governor
    const nlohmann::json &second = doc["benchmarks"][1];
    EXPECT_EQ(second["repetition_index"], 1);
    EXPECT_EQ(second["repetitions"], 3);
    EXPECT_EQ(second["iterations"], 50 * 100);  // samples times calls per sample
    EXPECT_EQ(doc["benchmarks"][5]["threads"], 2);
}

TEST_F(Export, GbenchAggregatesOnlyGivesEveryKeyOnePair) {
    program_output o = export_as({"--format", "gbench", "--aggregates-only"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::string out = dir.write("g.json", o.out);
    EXPECT_EQ(read_back(out), (std::vector<std::string>{
                                  "nbio_toggle -P 1 -T 1_median\taggregate\t3\tus",
                                  "nbio_toggle -P 1 -T 1_mean\taggregate\t3\tus",
                                  "relay_tlock -P 2 -T 1_median\taggregate\t10\tus",
                                  "relay_tlock -P 2 -T 1_mean\taggregate\t10\tus",
                              }));
}

TEST_F(Export, BmfLatencyInNanosecondsWithTheRepetitionsRange) {
    program_output o = export_as({"--format", "bmf"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    nlohmann::json doc = nlohmann::json::parse(o.out);
    ASSERT_EQ(doc.size(), 2u) << doc.dump();  // neither the failed nor the counted run
    const nlohmann::json &l = doc["nbio_toggle -P 1 -T 1"]["latency"];
    EXPECT_DOUBLE_EQ(l["value"].get<double>(), 3000);
    EXPECT_DOUBLE_EQ(l["lower_value"].get<double>(), 2000);
    EXPECT_DOUBLE_EQ(l["upper_value"].get<double>(), 4000);
    EXPECT_DOUBLE_EQ(doc["relay_tlock -P 2 -T 1"]["latency"]["value"].get<double>(), 10000);
}

TEST_F(Export, RefusesWhatItCannotUse) {
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"export", "/nonexistent.json", "--format", "bmf"}, "/nonexistent.json"},
        {{"export", results, "--format", "csv"}, "--format"},
        {{"export", results, "--format", "bmf", "--aggregates-only"}, "--aggregates-only"},
    };
    for (const auto &c : cases) {
        program_output o = run(DRAVIK_PATH, c.args, 60);
        EXPECT_EQ(o.exit_code(), 2) << c.args[3];
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
}

}  // namespace
