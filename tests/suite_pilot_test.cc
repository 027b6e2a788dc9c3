// SPDX-License-Identifier: Apache-2.0
// Where `dravik run` takes each batch from, on fake programs that log their
// arguments: the batches of an earlier results file (--batch-from).  The
// pilot's steps, the first run's check and conn_teardown's load are
// suite_engine_test.cc's, in process; the rule itself is pilot_rule_test.cc's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "results_read.h"
#include "run.h"
#include "suite_run_support.h"

namespace fs = std::filesystem;
using namespace suite_test;
using json = nlohmann::json;

namespace {

// A fake that logs its arguments to log, writes samples of per_call us a
// call when asked, and prints the nbio_toggle fixture with its usecs/call
// replaced by figure (a shell word, which may use $b).
std::string logging_fake(const std::string &log, const std::string &per_call,
                         const std::string &figure, const std::string &fixture_name,
                         const std::string &fixture_figure) {
    return "echo \"$*\" >> '" + log + "'\n" + samples_writer(per_call) + "fig=" + figure +
           "\n"
           "sed \"2s/" +
           fixture_figure + "/$fig/\" '" + fixture(fixture_name) + "'\n";
}

std::vector<std::string> starts_with(const std::vector<std::string> &starts,
                                     const std::string &prefix) {
    std::vector<std::string> found;
    for (const std::string &s : starts)
        if (s.rfind(prefix, 0) == 0) found.push_back(s);
    return found;
}

class SuitePilot : public ::testing::Test {
  protected:
    test_dir work;
    std::string bin = work.sub("bin"), tmp = work.sub("tmp");
    std::string log = work.path() + "/starts.log";
    std::string out = work.path() + "/out.json";

    program_output dravik(std::vector<std::string> args) {
        args.insert(args.begin(), {"run", "--bin", bin});
        return run_program(dravik_launch(args, work.path(), tmp), 120);
    }
};

// A file of an earlier session: three repetitions of -P 1 -T 1 whose
// figures' median, 2.0, is the one at -B 50; -P 1 -T 2 failed without a
// batch; -P 2 -T 1 is not there.  The first is taken as it is (the fake's
// 5 usecs/call at -B 50 make 250 us a cycle, which would resize a piloted
// batch), the other two are piloted.
TEST_F(SuitePilot, BatchFromTakesEachKeysMedianRepetitionsBatch) {
    std::string first = work.path() + "/first.json";
    std::ofstream(first) << R"({"schema": "dravik-results", "schema_version": 2, "runs": [
        {"key": "nbio_toggle -P 1 -T 1", "repetition": 1, "status": "ok", "batch": 70,
         "result": {"name": "nbio_toggle", "usecs_per_call": 3.0, "samples": 9, "errors": 0}},
        {"key": "nbio_toggle -P 1 -T 1", "repetition": 2, "status": "ok", "batch": 30,
         "result": {"name": "nbio_toggle", "usecs_per_call": 1.0, "samples": 9, "errors": 0}},
        {"key": "nbio_toggle -P 1 -T 1", "repetition": 3, "status": "ok", "batch": 50,
         "result": {"name": "nbio_toggle", "usecs_per_call": 2.0, "samples": 9, "errors": 0}},
        {"key": "nbio_toggle -P 1 -T 2", "repetition": 1, "status": "error", "batch": null,
         "message": "pilot failed", "result": null}]})";
    write_script(
        bin + "/nbio_toggle",
        logging_fake(log, "10", "$(if [ \"$b\" = 50 ]; then echo 5.00000; else echo 10.00000; fi)",
                     "nbio_toggle.txt", "0\\.09075"));
    program_output o = dravik(
        {"--participants", "1,2", "--only", "nbio_toggle", "--batch-from", first, "--out", out});
    EXPECT_EQ(o.exit_code(), 0) << o.err;

    std::vector<std::string> starts = split_lines(slurp(log));
    EXPECT_EQ(starts_with(starts, "-P 1 -T 1 "),
              (std::vector<std::string>{"-P 1 -T 1 -B 50 -C 30 -W"}));
    EXPECT_EQ(starts_with(starts, "-P 1 -T 2 ").size(), 5u);  // four steps and the run
    EXPECT_EQ(starts_with(starts, "-P 2 -T 1 ").size(), 5u);

    EXPECT_EQ(schema_faults(out), "");
    dravik::results_file f = dravik::read_results(out);
    ASSERT_TRUE(f.model.options);
    EXPECT_EQ(f.model.options->batch_from, first);
    ASSERT_EQ(f.model.runs.size(), 3u);
    const struct {
        const char *key;
        long long batch;
        dravik::batch_origin source;
        size_t steps;
    } expected[] = {
        {"nbio_toggle -P 1 -T 1", 50, dravik::batch_origin::batch_from, 0},
        {"nbio_toggle -P 1 -T 2", 200, dravik::batch_origin::pilot, 4},
        {"nbio_toggle -P 2 -T 1", 200, dravik::batch_origin::pilot, 4},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.key);
        const dravik::run_entry *r = nullptr;
        for (const dravik::run_entry &run : f.model.runs)
            if (run.key == e.key) r = &run;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->status, dravik::run_status::ok) << r->message.value_or("");
        EXPECT_EQ(r->batch, e.batch);
        EXPECT_EQ(r->batch_source, e.source);
        EXPECT_EQ(r->pilot.size(), e.steps);
    }
    EXPECT_EQ(dravik::batch_source_text_of(f.model.runs[0]), "batch-from");
}

// A batch in the file that no program can run is piloted, with one warning
// naming the key and what the file has; a file of other programs gives one
// warning for the whole plan.  Said on standard error and kept in the
// results file's warnings.
TEST_F(SuitePilot, BatchFromWarnsOfEachBatchItPilots) {
    write_script(bin + "/nbio_toggle",
                 logging_fake(log, "10", "10.00000", "nbio_toggle.txt", "0\\.09075"));
    const std::string first = work.path() + "/first.json";
    const std::string key = "nbio_toggle -P 1 -T 1";
    const struct {
        const char *batch;  // as the file has it
        const char *file_key;
        const char *warning;  // after "--batch-from <file>: "; nullptr: none
    } cases[] = {
        {"0", key.c_str(), "nbio_toggle -P 1 -T 1: batch 0 is not 1..2147483647; piloted"},
        {"-5", key.c_str(), "nbio_toggle -P 1 -T 1: batch -5 is not 1..2147483647; piloted"},
        {"2.5", key.c_str(), "nbio_toggle -P 1 -T 1: batch 2.5 is not 1..2147483647; piloted"},
        {"1e12", key.c_str(),
         "nbio_toggle -P 1 -T 1: batch 1000000000000 is not 1..2147483647; piloted"},
        {"2147483648", key.c_str(),
         "nbio_toggle -P 1 -T 1: batch 2147483648 is not 1..2147483647; piloted"},
        {"null", key.c_str(), "nbio_toggle -P 1 -T 1: batch null is not 1..2147483647; piloted"},
        {"70", "relay_tlock -P 1 -T 1",
         "no key of the plan is in it (a file of other programs?); every batch piloted"},
        {"70", key.c_str(), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.batch + std::string(" ") + c.file_key);
        fs::remove(log);
        fs::remove(out);
        std::ofstream(first) << R"({"schema": "dravik-results", "schema_version": 2, "runs": [
            {"key": ")" << c.file_key
                             << R"(", "repetition": 1, "status": "ok", "batch": )" << c.batch
                             << R"(, "result": {"name": "nbio_toggle", "usecs_per_call": 3.0,
             "samples": 9, "errors": 0}}]})";
        program_output o = dravik({"--participants", "1", "--only", "nbio_toggle -P 1 -T 1$",
                                   "--batch-from", first, "--out", out});
        ASSERT_EQ(o.exit_code(), 0) << o.err;
        dravik::results_file f = dravik::read_results(out);
        ASSERT_EQ(f.model.runs.size(), 1u);
        const std::string prefix = "--batch-from " + first + ": ";
        std::vector<std::string> said;
        for (const std::string &w : f.model.warnings)
            if (w.rfind(prefix, 0) == 0) said.push_back(w.substr(prefix.size()));
        if (c.warning == nullptr) {
            EXPECT_EQ(said, std::vector<std::string>{});
            EXPECT_EQ(f.model.runs[0].batch, 70);
            EXPECT_EQ(f.model.runs[0].batch_source, dravik::batch_origin::batch_from);
            continue;
        }
        EXPECT_EQ(said, std::vector<std::string>{c.warning});
        EXPECT_NE(o.err.find("warning: " + prefix + c.warning), std::string::npos) << o.err;
        EXPECT_EQ(f.model.runs[0].batch_source, dravik::batch_origin::pilot);
        EXPECT_EQ(f.model.runs[0].pilot.size(), 4u);
    }
}

// What is not a results file is refused before anything runs.
TEST_F(SuitePilot, BatchFromRefusesWhatIsNotAResultsFile) {
    write_script(bin + "/nbio_toggle",
                 logging_fake(log, "10", "10.00000", "nbio_toggle.txt", "0\\.09075"));
    const struct {
        const char *what;
        const char *text;  // nullptr: no file at all
        const char *said;
    } cases[] = {
        {"no file", nullptr, "first.json"},
        {"not JSON", "{not json", "first.json"},
        {"another kind of file", R"({"format": "dravik-samples", "version": 1})",
         "not a dravik results file"},
        {"a later version", R"({"schema": "dravik-results", "schema_version": 99, "runs": []})",
         "schema version 99"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string first = work.path() + "/first.json";
        fs::remove(first);
        if (c.text) std::ofstream(first) << c.text;
        program_output o =
            dravik({"--participants", "1", "--only", "nbio_toggle", "--batch-from", first});
        EXPECT_EQ(o.exit_code(), 2) << o.err;
        EXPECT_NE(o.err.find("--batch-from"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(log)) << "a program ran";
        EXPECT_FALSE(fs::exists(work.path() + "/results"));
    }
}

}  // namespace
