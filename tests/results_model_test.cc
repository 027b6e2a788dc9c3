// SPDX-License-Identifier: Apache-2.0
// The model of a results file: every results fixture read, written and read
// again is the same model; what `dravik run` writes reads into a model that
// writes back byte for byte; a key parses back into what formatted it; and
// what a hand-made file holds that this dravik does not know survives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "record.h"
#include "results_json.h"
#include "results_key.h"
#include "results_read.h"
#include "results_write.h"
#include "run_facts.h"

namespace fs = std::filesystem;
using namespace dravik;

namespace {

// A text written to a file of its own, read with every check of the reader.
results_model read_text(const std::string &text) {
    std::string path = temporary_file(text);
    struct remover {
        std::string path;
        ~remover() { unlink(path.c_str()); }
    } removing{path};
    return read_results(path).model;
}

std::string written(const results_model &model) {
    return results_text(document_json(model));
}

TEST(ResultsModel, EveryFixtureReadWrittenAndReadAgainIsTheSameModel) {
    std::set<std::string> read;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(FIXTURES_DIR)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        results_file file;
        try {
            file = read_results(entry.path().string());
        } catch (const results_error &) {
            continue;  // a fixture of a file the reader refuses
        }
        std::string name = fs::relative(entry.path(), FIXTURES_DIR).string();
        read.insert(name);
        std::string text = written(file.model);
        results_model again = read_text(text);
        EXPECT_TRUE(again == file.model) << name << ":\n"
                                         << text << "\nread back as\n"
                                         << written(again);
        EXPECT_EQ(written(again), text) << name;
        EXPECT_EQ(again.runs.size(), nlohmann::json::parse(read_file(entry.path()))["runs"].size())
            << name;
    }
    // Not a loop over nothing: the fixtures of both versions were among them.
    for (const char *name :
         {"compare/base.json", "compare/base_v1.json", "compare/new.json",
          "compare/new_failed.json", "compare/hostile_text.json", "report/results.json"})
        EXPECT_TRUE(read.count(name)) << name << " was not read";
}

// Records as the runner fills them (a report through add_output, every
// figure finite or not available), with every part a record can have.
std::vector<run_entry> full_records() {
    run_entry ok;
    ok.key = "relay_wakeup -o -P 2 -T 1";
    ok.repetition = 2;
    ok.program = "relay_wakeup";
    ok.module_options = {"-o"};
    ok.processes = 2;
    ok.batch = 137;
    ok.batch_source = batch_origin::capped;
    ok.batch_note = "N x B <= 20000";
    ok.pilot = {{4, 0.5, 0.4, 7, 1.6, std::nullopt, "short"},
                {40, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt, "no figure"},
                {160, 0.3, 0.31, 7, 49.6, -0.02, "unsettled"},
                {137, 0.2, 0.2, 101, 27.4, std::nullopt, "resized"}};
    ok.argv = {"/bin/relay_wakeup", "-o", "-P", "2", "-T", "1", "-B", "137", "-W"};
    ok.exit_code = 0;
    ok.wall_s = 0.312346;  // record_of keeps the microsecond
    program_output o;
    o.result = result_line{"cscd_cond", 2, 1, 14.61, 101, 0, 137, "extra"};
    o.stats.emplace();
    o.stats->raw = {1, 2, 1.5, 1.5, 0.0, 0.1, 0.2, -0.3, INFINITY, 0.01};
    o.stats->trimmed.mean = 14.62;
    o.stats->samples = 101;
    o.stats->outliers = 2;
    o.distribution.emplace();
    o.distribution->buckets = {{14.0, 50, 14.3}, {15.0, 0, std::nullopt}};
    o.distribution->not_finite = 1;
    o.distribution->tail_count = 5;
    o.distribution->p95 = 15.9;
    o.distribution->data_dropped = 3;
    o.warnings = {"Quantization error likely;increase batch size (-B option) 3X to avoid."};
    add_output(ok, o);
    ok.series =
        series_record{{1.5, std::nullopt, 2.25}, {1000, 2000.5, 3000}, {false, true, false}, 5, 2};
    ok.percentiles = percentiles_record{1.875, 2.175, std::nullopt, 2.2493, 2.25, 2, 1};
    ok.drift = drift_record{-3.5, std::nullopt, 1.25, 2, false};
    ok.out = "bad \xff utf-8\n";
    ok.err = "x";
    ok.out_dropped = 7;

    run_entry failed;
    failed.key = "nbio_toggle -P 1 -T 1";
    failed.program = "nbio_toggle";
    failed.batch_source = batch_origin::fixed;
    failed.status = run_status::parse_error;
    failed.message = "line 3 does not parse";
    failed.exit_signal = 9;
    return {ok, failed};
}

results_model full_header() {
    results_model h;
    h.started = rfc3339_utc(1798711200);
    h.ended = rfc3339_utc(1798711241);
    h.command_line = {"dravik", "run", "--repeat", "2"};
    options_record &o = h.options.emplace();
    o.profile = "quick";
    o.participants = {1, 2};
    o.batch = {{"nbio_toggle", 20000}};
    o.timeout_s = 120;
    o.bin = "";
    o.repeat = 2;
    o.pin = "0-1";
    o.batch_from = "results/first.json";
    o.ab = ab_record{"new", "/old/bin", "/new/bin", "ab/base.json", "ab/new.json"};
    o.pin_one = 1;
    o.ab_rounds = ab_rounds_record{{10, 15, 20}, 20, 41.5};
    context_record &c = h.context.emplace();
    c.host = "bench";
    c.cpus_allowed = 2;
    c.smt = false;
    c.loadavg = std::vector<std::optional<double>>{0.1, std::nullopt, 0.3};
    c.pin_each = true;
    c.pin_one = 1;
    h.warnings = {"a warning"};
    return h;
}

// What dravik run writes, read into the model and written from it, is the
// same text: one writer, and a model that holds all of it.
TEST(ResultsModel, WhatRunWritesIsWrittenAgainByteForByte) {
    for (bool interrupted : {false, true}) {
        std::string text =
            results_text(results_document(full_header(), full_records(), interrupted));
        results_model model = read_text(text);
        EXPECT_EQ(written(model), text);
        // The same model but for output that is not UTF-8, which the text holds replaced.
        results_model records = results_model_of(full_header(), full_records(), interrupted);
        ASSERT_EQ(model.runs.size(), 2u);
        EXPECT_EQ(model.runs[0].out, "bad \xef\xbf\xbd utf-8\n");
        records.runs[0].out = model.runs[0].out;
        EXPECT_TRUE(model == records) << "the records and the file they wrote are different models";
    }
}

// The text is dump(2)'s but for the lists of a series, one line each; a
// model of an earlier version is written without the fields of version 3.
TEST(ResultsModel, SeriesOnOneLineAndOnlyFromVersionThree) {
    results_json doc = results_document(full_header(), full_records(), false);
    std::string text = results_text(doc);
    for (const char *line : {"\n        \"usecs_per_call\": [1.5, null, 2.25],\n",
                             "\n        \"t_us\": [1000.0, 2000.5, 3000.0],\n",
                             "\n        \"outlier\": [false, true, false],\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    const auto replace = results_json::error_handler_t::replace;
    EXPECT_TRUE(results_json::parse(text) ==
                results_json::parse(doc.dump(-1, ' ', false, replace)));
    for (results_json &run : doc["runs"]) run.erase("series");
    EXPECT_EQ(results_text(doc), doc.dump(2, ' ', false, replace) + "\n");

    results_model model = results_model_of(full_header(), full_records(), false);
    for (int version : {1, 2}) {
        model.schema_version = version;
        nlohmann::json older = nlohmann::json::parse(written(model));
        for (const char *field : {"series", "percentiles", "drift", "counters", "counted"})
            EXPECT_FALSE(older["runs"][0].contains(field)) << version << ": " << field;
    }
}

// A hand-made or later file: what this dravik does not know stays as it was,
// and what the file lacks stays lacking.
TEST(ResultsModel, WhatThisDravikDoesNotKnowSurvives) {
    std::string text = R"({"schema": "dravik-results", "schema_version": 1,
        "build": {"type": "Release"}, "options": {"timeout_s": 120},
        "context": {"host": "h", "later_field": {"deep": [1, "x"]}},
        "runs": [
          {"key": "odd -P 1 -T 1", "status": "waiting", "batch_source": "guessed",
           "batch": 137.0, "processes": 1, "threads": 1,
           "pilot": [{"batch": 4, "raw_mean": 1.5}]},
          {"key": "bare"}
        ]})";
    results_model m = read_text(text);
    ASSERT_EQ(m.runs.size(), 2u);
    EXPECT_EQ(m.runs[0].status, run_status::other);
    EXPECT_EQ(status_text_of(m.runs[0]), "waiting");
    EXPECT_EQ(batch_source_text_of(m.runs[0]), "guessed");
    EXPECT_EQ(m.runs[0].batch, 137);
    EXPECT_EQ(m.runs[0].repetition, 1);
    EXPECT_FALSE(m.runs[1].status_text);
    EXPECT_FALSE(m.runs[1].processes);
    EXPECT_TRUE(m.recorded("context.host"));
    EXPECT_FALSE(m.recorded("context.pin"));
    EXPECT_FALSE(m.recorded("build.commit"));
    EXPECT_FALSE(m.recorded("started"));

    std::string again = written(m);
    nlohmann::json doc = nlohmann::json::parse(again);
    EXPECT_EQ(doc["context"]["later_field"], nlohmann::json::parse(R"({"deep": [1, "x"]})"));
    EXPECT_FALSE(doc["context"].contains("pin"));
    EXPECT_FALSE(doc["build"].contains("commit"));
    EXPECT_FALSE(doc.contains("started"));
    EXPECT_EQ(doc["runs"][0]["status"], "waiting");
    EXPECT_FALSE(doc["runs"][1].contains("status")) << "an absent status became one";
    EXPECT_FALSE(doc["runs"][1].contains("processes"));
    // A version 1 file's options and pilot steps gain none of version 3's fields.
    EXPECT_FALSE(m.recorded("options.batch_from"));
    EXPECT_FALSE(doc["options"].contains("batch_from"));
    // Nor version 4's.
    for (const char *part : {"options", "context"}) {
        EXPECT_FALSE(m.recorded(std::string(part) + ".pin_one")) << part;
        EXPECT_FALSE(doc[part].contains("pin_one")) << part;
    }
    EXPECT_EQ(doc["runs"][0]["pilot"], nlohmann::json::parse(R"([{"batch": 4, "raw_mean": 1.5}])"));
    EXPECT_TRUE(read_text(again) == m);
}

TEST(ResultsModel, StatusAndBatchSourceNames) {
    for (run_status s : {run_status::ok, run_status::error, run_status::timeout,
                         run_status::parse_error, run_status::missing})
        EXPECT_EQ(status_named(status_name(s)), s) << status_name(s);
    for (batch_origin b : {batch_origin::pilot, batch_origin::fixed, batch_origin::capped,
                           batch_origin::batch_from, batch_origin::load})
        EXPECT_EQ(batch_origin_named(batch_origin_name(b)), b) << batch_origin_name(b);
    EXPECT_FALSE(status_named(""));
    EXPECT_FALSE(status_named("OK"));
    EXPECT_FALSE(batch_origin_named("other"));
    EXPECT_EQ(status_shown("parse_error"), "unparsed");
    EXPECT_EQ(status_shown("timeout"), "timeout");
    EXPECT_EQ(status_shown("\x1b[31m"), "\x1b[31m") << "escaping is the renderer's";
}

struct key_case {
    const char *text;
    bool parses;
    const char *variant;
    int processes, threads;
};

// clang-format off
const key_case key_cases[] = {
    {"relay_wakeup -o -P 2 -T 1",   true,  "relay_wakeup -o", 2, 1},
    {"nbio_toggle -P 1 -T 1000000", true,  "nbio_toggle",     1, 1000000},
    {"a -P 9 -T 9 -P 3 -T 4",       true,  "a -P 9 -T 9",     3, 4},
    {"nbio_toggle",                 false, "nbio_toggle",     0, 0},
    {"x -P 0 -T 1",                 false, "x",               0, 0},
    {"x -P 1 -T 1000001",           false, "x",               0, 0},
    {"x -P -1 -T 1",                false, "x",               0, 0},
    {"x -P +1 -T 1",                false, "x",               0, 0},
    {"x -P 1 -T 1 ",                false, "x",               0, 0},
    {"x -P 1 -T y",                 false, "x",               0, 0},
    {"x -T 1 -P 2",                 false, "x -T 1",          0, 0},
    {"x -P -T 3",                   false, "x",               0, 0},
    {"x -P 99999999999 -T 1",       false, "x",               0, 0},
};
// clang-format on

TEST(ResultsKey, ParsesWhatItFormatsAndNothingElse) {
    for (const key_case &c : key_cases) {
        std::optional<results_key> k = parse_key(c.text);
        EXPECT_EQ(variant_of_key(c.text), c.variant) << c.text;
        ASSERT_EQ(k.has_value(), c.parses) << c.text;
        if (!k) continue;
        EXPECT_EQ(*k, (results_key{c.variant, c.processes, c.threads})) << c.text;
        EXPECT_EQ(format_key(*k), c.text);
    }
}

struct median_case {
    std::vector<double> values;
    std::optional<double> median;
};

TEST(RunFacts, MedianAndQuantization) {
    const median_case cases[] = {
        {{}, std::nullopt},  {{3}, 3},       {{5, 1, 3}, 3},
        {{4, 1, 3, 2}, 2.5}, {{2, 2, 9}, 2}, {{-1, 1}, 0},
    };
    for (const median_case &c : cases) EXPECT_EQ(median_of(c.values), c.median);

    EXPECT_TRUE(warned_of_quantization(
        std::vector<std::string>{"x", "Quantization error likely;increase batch size"}));
    EXPECT_FALSE(warned_of_quantization(std::vector<std::string>{"# Quantization error likely"}));
    EXPECT_FALSE(warned_of_quantization(std::vector<std::string>{"Quantization error"}));
    EXPECT_FALSE(warned_of_quantization(std::vector<std::string>{}));
}

}  // namespace
