// SPDX-License-Identifier: Apache-2.0
// The run engine in process, on the recorded launcher: the pilots, the
// rounds, the sides and their order, the resize of a first run, what cannot
// run, an interruption, and the records, files and progress they make.  One
// table: each row a plan and the answers of its programs, the starts it must
// make in order, the records it must write, and what else it must show.
// Supervision itself (groups, time-outs, signals, pipes) is tested on real
// children in suite_run_test.cc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ab_command.h"
#include "catalogue.h"
#include "compare_match.h"
#include "failure.h"
#include "plan.h"
#include "recorded_launcher.h"
#include "results_read.h"
#include "results_text.h"
#include "run.h"
#include "runner.h"
#include "suite_run_support.h"

using namespace suite_test;
using nlohmann::json;

namespace {

// A fixture report with its figure (the first place old stands) replaced.
std::string report(const std::string &name, const std::string &old, const std::string &figure) {
    std::string text = slurp(fixture(name));
    size_t at = text.find(old);
    if (at != std::string::npos) text.replace(at, old.size(), figure);
    return text;
}

// A samples document of eight cycles at per_call, as a fake's step writes.
std::string samples_of(const std::string &batch, const std::string &per_call) {
    std::string v = per_call;
    return R"({"format": "dravik-samples", "version": 1, "batch": )" + batch + R"(, "samples": [)" +
           v + ", " + v + ", " + v + ", " + v + ", " + v + ", " + v + ", " + v + ", " + v + "]}";
}

// What a row's run left.
struct outcome {
    int status = -1;
    std::string out, err;  // standard output and error
    std::string dir;       // the row's folder, its files in it
    std::string tmp;       // TMPDIR during the run
    std::vector<start_seen> starts;
};

// A row's settings, and the outputs its publisher writes: run's file (and
// CSV), or each side's file.
struct row_setup : dravik::run_settings {
    dravik::run_outputs outputs;
    std::vector<dravik::side_file> files;
    bool clock_follows_runs = false;  // the launcher's clock moves by each run's time
};

struct engine_case {
    const char *name;
    // The plan's counts and --only, and how the settings differ from plain.
    std::vector<int> counts;
    const char *only;
    std::function<void(row_setup &, const std::string &dir)> settings;
    std::function<reply(const start_seen &)> answer;
    std::vector<std::string> missing;  // programs (by name) not in the --bin folder
    int status;
    // Every start in order: "<side> <key> -B <batch>[ pilot]".
    std::vector<std::string> starts;
    // Every record of each file in order: "<key> #<repetition> <status> -B <batch|->".
    std::vector<std::vector<std::string>> files;
    std::function<void(const outcome &)> also;
};

void PrintTo(const engine_case &c, std::ostream *os) {
    *os << c.name;
}

const std::string bin = "/bin-of-the-row";

// The settings of a plain `dravik run --out DIR/out.json`.
row_setup plain_settings(const std::string &dir) {
    row_setup s;
    s.command = "dravik run";
    s.options.profile = "full";
    s.options.timeout_s = 120;
    s.options.repeat = 1;
    s.options.bin = bin;
    s.outputs.out = dir + "/out.json";
    s.outputs.out_target = std::make_shared<dravik::output_target>(*s.outputs.out);
    s.command_line = {"dravik", "run"};
    return s;
}

// Both sides as `dravik ab BASE NEW --out-dir DIR` sets them.
void two_sides(row_setup &s, const std::string &dir) {
    s.command = "dravik ab";
    dravik::ab_record pairing{"", bin + "/base", bin + "/new", dir + "/base.json",
                              dir + "/new.json"};
    for (const char *side : {"base", "new"}) {
        bool is_base = std::string(side) == "base";
        s.sides.push_back({side, is_base ? pairing.base_bin : pairing.new_bin});
        dravik::side_file f;
        f.name = side;
        f.path = is_base ? pairing.base_file : pairing.new_file;
        f.target = std::make_shared<dravik::output_target>(f.path);
        f.pairing = pairing;
        f.pairing.side = side;
        s.files.push_back(std::move(f));
    }
    s.options.bin = pairing.base_bin;
}

std::vector<std::string> files_of(const row_setup &s) {
    if (s.files.empty()) return {*s.outputs.out};
    return {s.files[0].path, s.files[1].path};
}

std::string side_of(const start_seen &start) {
    const std::string &path = start.argv.at(0);
    if (path.rfind(bin + "/base/", 0) == 0) return "base";
    if (path.rfind(bin + "/new/", 0) == 0) return "new";
    return "run";
}

std::string start_text(const start_seen &start) {
    return side_of(start) + " " + start.key() + " -B " + start.after("-B") +
           (start.pilot() ? " pilot" : "");
}

std::string record_text(const json &r) {
    return r["key"].get<std::string>() + " #" + std::to_string(r["repetition"].get<int>()) + " " +
           r["status"].get<std::string>() + " -B " +
           (r["batch"].is_null() ? "-" : std::to_string(r["batch"].get<long long>()));
}

// The pilot steps at 10 us a call: 4, 40, 400, 1600, B = 200.
std::vector<std::string> piloted(const std::string &side, const std::string &key) {
    std::vector<std::string> steps;
    for (const char *b : {"4", "40", "400", "1600"})
        steps.push_back(side + " " + key + " -B " + b + " pilot");
    return steps;
}

// The relay_wakeup variants at N = 1 and 2, in plan order.
const std::vector<std::string> wakeup_keys = {
    "relay_wakeup -P 1 -T 1",    "relay_wakeup -P 1 -T 2",    "relay_wakeup -P 2 -T 1",
    "relay_wakeup -o -P 1 -T 1", "relay_wakeup -o -P 1 -T 2", "relay_wakeup -o -P 2 -T 1",
};
const std::vector<std::string> ab_keys = {"relay_wakeup -P 1 -T 1", "relay_wakeup -o -P 1 -T 1"};

// A relay_wakeup whose steps read 10 us a call and whose k-th real run of a
// key (of a side) reads figure(k); the counts are kept per side and key.
std::function<reply(const start_seen &)> wakeup(std::function<std::string(int)> figure) {
    auto runs = std::make_shared<std::map<std::string, int>>();
    return [figure, runs](const start_seen &s) {
        reply r;
        r.samples = samples_of(s.after("-B"), "10");
        int k = s.pilot() ? 0 : (*runs)[side_of(s) + " " + s.key()]++;
        r.out = report("relay_wakeup.txt", "55.76192", figure(k));
        return r;
    };
}

std::vector<std::vector<std::string>> read_csv(const std::string &path) {
    program_output o = run("/usr/bin/python3", {READ_CSV_SCRIPT, path}, 30);
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    if (o.exit_code() != 0) return {};
    return json::parse(o.out).get<std::vector<std::vector<std::string>>>();
}

std::vector<std::string> rounds_after_pilots() {
    std::vector<std::string> starts;
    for (const std::string &k : wakeup_keys)
        for (const std::string &s : piloted("run", k)) starts.push_back(s);
    for (int round = 0; round < 3; ++round)
        for (const std::string &k : wakeup_keys) starts.push_back("run " + k + " -B 200");
    return starts;
}

// A file's records: every key ok at -B 200 in each of the rounds.
std::vector<std::string> every_round(const std::vector<std::string> &keys, int rounds) {
    std::vector<std::string> records;
    for (int round = 1; round <= rounds; ++round)
        for (const std::string &k : keys)
            records.push_back(k + " #" + std::to_string(round) + " ok -B 200");
    return records;
}

// Pilots on base only, then each round every key on both sides back to
// back, base first in odd rounds and new first in even ones.
std::vector<std::string> abba_starts() {
    std::vector<std::string> starts;
    for (const std::string &k : ab_keys)
        for (const std::string &s : piloted("base", k)) starts.push_back(s);
    for (int round = 1; round <= 4; ++round)
        for (const std::string &k : ab_keys)
            for (const char *side : round % 2 == 1 ? std::vector<const char *>{"base", "new"}
                                                   : std::vector<const char *>{"new", "base"})
                starts.push_back(std::string(side) + " " + k + " -B 200");
    return starts;
}

// The rounds where they decide, on ab_keys: the first one reads 10 us a
// call on both sides (new 0.3 % above and below it by turns), a row the
// first rounds decide; the second's new side reads `ratio` times base,
// `spread` above and below it by turns, each of its runs taking b_wall
// seconds (the first's 1 s).
std::function<reply(const start_seen &)> ab_rows(double ratio, double spread, double b_wall) {
    auto runs = std::make_shared<std::map<std::string, int>>();
    return [=](const start_seen &s) {
        reply r;
        r.samples = samples_of(s.after("-B"), "10");
        bool second = s.key() == ab_keys[1];
        int k = s.pilot() ? 0 : (*runs)[side_of(s) + " " + s.key()]++;
        double turn = k % 2 == 0 ? 1 : -1;
        double figure = 10;
        if (side_of(s) == "new") figure *= second ? ratio * (1 + spread * turn) : 1 + 0.003 * turn;
        char text[32];
        std::snprintf(text, sizeof text, "%.5f", figure);
        r.out = report("relay_wakeup.txt", "55.76192", text);
        r.wall_s = s.pilot() ? 0 : second ? b_wall : 1;
        return r;
    };
}

// Pilots on base, then round after round ABBA, the first of ab_keys in
// rounds 1 to first_rounds, the second in 1 to second_rounds.
std::vector<std::string> ab_rounds_starts(int first_rounds, int second_rounds) {
    std::vector<std::string> starts;
    for (const std::string &k : ab_keys)
        for (const std::string &s : piloted("base", k)) starts.push_back(s);
    for (int round = 1; round <= std::max(first_rounds, second_rounds); ++round)
        for (size_t k = 0; k < 2; ++k) {
            if (round > (k == 0 ? first_rounds : second_rounds)) continue;
            for (const char *side : round % 2 == 1 ? std::vector<const char *>{"base", "new"}
                                                   : std::vector<const char *>{"new", "base"})
                starts.push_back(std::string(side) + " " + ab_keys[k] + " -B 200");
        }
    return starts;
}

std::vector<std::string> ab_rounds_records(int first_rounds, int second_rounds) {
    std::vector<std::string> records;
    for (int round = 1; round <= std::max(first_rounds, second_rounds); ++round)
        for (size_t k = 0; k < 2; ++k)
            if (round <= (k == 0 ? first_rounds : second_rounds))
                records.push_back(ab_keys[k] + " #" + std::to_string(round) + " ok -B 200");
    return records;
}

// `dravik ab`'s settings with ten first rounds, up to most, the budget.
void ab_rounds_settings(row_setup &s, const std::string &dir, int most,
                        std::optional<double> budget_s) {
    two_sides(s, dir);
    s.options.repeat = 10;
    s.more_rounds = dravik::ab_more_rounds(dravik::ab_rounds_of(10, most, budget_s), {});
    s.clock_follows_runs = true;
}

// What `dravik compare` makes of the row's two files: the looks it read
// from them, each row's tags, and the alphas it judged at.
struct ab_judged {
    std::vector<int> looks;
    double look_alpha;
    double row_alpha;
    std::vector<std::vector<std::string>> tags;
    std::vector<std::string> verdicts;
};

ab_judged judged_files(const outcome &o) {
    dravik::results_file base = dravik::read_results(o.dir + "/base.json"),
                         next = dravik::read_results(o.dir + "/new.json");
    dravik::comparison c =
        dravik::compare_files(base, {next}, dravik::options_of(dravik::compare_settings{}));
    ab_judged j{c.looks, c.judged_options().alpha, c.sections.at(0).row_alpha, {}, {}};
    for (const dravik::compare_row &r : c.sections.at(0).rows) {
        j.tags.push_back(r.tags);
        j.verdicts.push_back(dravik::verdict_name(r.outcome));
    }
    return j;
}

// Both files record the looks, --max-repeat and the budget alike.
void expect_rounds_recorded(const outcome &o, const json &looks, int most, double budget_s) {
    for (const char *file : {"/base.json", "/new.json"}) {
        results_with_text f = read_results_text(o.dir + file);
        const json &ab = f.doc["options"]["ab"];
        EXPECT_EQ(ab["looks"], looks) << file;
        EXPECT_EQ(ab["max_repeat"], most) << file;
        EXPECT_EQ(ab["budget_s"], budget_s) << file;
    }
}

const engine_case cases[] = {
    // Three rounds over six keys after one pilot each.  The k-th real run
    // of a key reads 10 (k + 1) usecs/call: every first run lasts 2 ms a
    // cycle and is kept, every cell has the median 20 and the spread 50 %.
    {"RoundsAfterOnePilotEach",
     {1, 2},
     "relay_wakeup",
     [](row_setup &s, const std::string &dir) {
         s.options.repeat = 3;
         s.outputs.csv = dir + "/out.csv";
         s.outputs.csv_target = std::make_shared<dravik::output_target>(*s.outputs.csv);
     },
     wakeup([](int k) { return std::to_string((k + 1) * 10) + ".00000"; }),
     {},
     0,
     rounds_after_pilots(),
     {every_round(wakeup_keys, 3)},
     [](const outcome &o) {
         results_with_text f = read_results_text(o.dir + "/out.json");
         EXPECT_EQ(f.schema_version, 5);
         EXPECT_EQ(f.doc["options"]["repeat"], 3);
         const json &runs = f.doc["runs"];
         for (size_t i = 0; i < runs.size(); ++i) {
             const json &r = runs[i];
             EXPECT_EQ(r["result"]["usecs_per_call"], 10.0 * double(i / 6 + 1)) << i;
             // Every repetition carries the one pilot of its key.
             ASSERT_EQ(r["pilot"].size(), 4u) << i;
             const long long batches[] = {4, 40, 400, 1600};
             const char *marks[] = {"short", "short", "reached", "agrees"};
             for (size_t step = 0; step < 4; ++step) {
                 EXPECT_EQ(r["pilot"][step]["batch"], batches[step]) << i;
                 EXPECT_EQ(r["pilot"][step]["mark"], marks[step]) << i;
             }
             EXPECT_EQ(r["batch_source"], "pilot") << i;
         }
         for (const dravik::key_entries &k : dravik::group_by_key(f.model))
             EXPECT_EQ(k.runs.size(), 3u);
         // The summary: the medians, then the spreads (10, 20, 30: 10 / 20);
         // 10 and 20 are twice apart, so the repetitions are marked as modes.
         EXPECT_NE(o.out.find("relay_wakeup    |    20.00m  |     20.00m           |     20.00m"),
                   std::string::npos)
             << o.out;
         EXPECT_NE(o.out.find("each figure is the median of the 3 repetitions (--repeat 3)"),
                   std::string::npos)
             << o.out;
         size_t spread = o.out.find("spread: median absolute deviation / median");
         ASSERT_NE(spread, std::string::npos) << o.out;
         EXPECT_NE(
             o.out.find("relay_wakeup -o |    50.0%   |     50.0%            |     50.0%", spread),
             std::string::npos)
             << o.out;
         EXPECT_NE(o.err.find("[18/18] round 3/3 relay_wakeup -o -P 2 -T 1"), std::string::npos)
             << o.err;
         // The CSV, read back by a real CSV reader: a row per run, in file order.
         if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
         std::vector<std::vector<std::string>> rows = read_csv(o.dir + "/out.csv");
         ASSERT_EQ(rows.size(), 1 + runs.size());
         EXPECT_EQ(rows[0][0], "key");
         EXPECT_EQ(rows[0][1], "repetition");
         EXPECT_EQ(rows[0][9], "usecs_per_call");
         for (size_t i = 0; i < runs.size(); ++i) {
             ASSERT_EQ(rows[i + 1].size(), rows[0].size()) << i;
             EXPECT_EQ(rows[i + 1][0], runs[i]["key"].get<std::string>()) << i;
             EXPECT_EQ(rows[i + 1][1], std::to_string(runs[i]["repetition"].get<int>())) << i;
             EXPECT_EQ(std::stod(rows[i + 1][9]),
                       runs[i]["result"]["usecs_per_call"].get<double>());
             EXPECT_EQ(rows[i + 1][8], "ok");
         }
     }},

    // A configuration that cannot run is one record, not one per round; the
    // others still run every round, and the run fails.
    {"WhatCannotRunIsRecordedOnce",
     {1},
     "nbio_toggle|relay_tlock",
     [](row_setup &s, const std::string &) {
         s.options.repeat = 2;
         for (const std::string &p : dravik::suite_programs()) s.options.batch[p] = 10;
     },
     [](const start_seen &) {
         reply r;
         r.out = slurp(fixture("nbio_toggle.txt"));
         return r;
     },
     {"relay_tlock"},
     1,
     {"run nbio_toggle -P 1 -T 1 -B 10", "run nbio_toggle -P 1 -T 1 -B 10"},
     {{"nbio_toggle -P 1 -T 1 #1 ok -B 10", "relay_tlock -P 1 -T 1 #1 missing -B -",
       "nbio_toggle -P 1 -T 1 #2 ok -B 10"}},
     [](const outcome &o) {
         // The schema takes the same runs as a version 2 file without version
         // 3's options.batch_from and the samples' fields, and refuses one
         // with them; as a version 1 file without repetitions too, and
         // refuses a version 2 run without one.
         results_with_text f = read_results_text(o.dir + "/out.json");
         EXPECT_EQ(f.doc["runs"][1]["message"], "no program " + bin + "/relay_tlock");
         json v2_of_3 = f.doc;
         v2_of_3["schema_version"] = 2;
         std::string v2_of_3_path = o.dir + "/v2_of_3.json";
         std::ofstream(v2_of_3_path) << v2_of_3.dump();
         EXPECT_NE(schema_faults(v2_of_3_path), "");
         v2_of_3["options"].erase("batch_from");
         for (json &r : v2_of_3["runs"])
             for (const char *field : {"series", "percentiles", "drift", "counters", "counted"})
                 r.erase(field);
         std::ofstream(v2_of_3_path) << v2_of_3.dump();
         EXPECT_EQ(schema_faults(v2_of_3_path), "");
         json v1 = f.doc;
         v1["schema_version"] = 1;
         v1["options"]["repeat"] = 1;
         v1["options"].erase("batch_from");
         for (json &r : v1["runs"])
             for (const char *field :
                  {"repetition", "series", "percentiles", "drift", "counters", "counted"})
                 r.erase(field);
         std::string v1_path = o.dir + "/v1.json";
         std::ofstream(v1_path) << v1.dump();
         EXPECT_EQ(schema_faults(v1_path), "");
         json v2 = f.doc;
         v2["runs"][0].erase("repetition");
         std::string v2_path = o.dir + "/v2.json";
         std::ofstream(v2_path) << v2.dump();
         EXPECT_NE(schema_faults(v2_path), "");
     }},

    // The steps read 10 us a call: B = 200.  The first real run at 200
    // reads 1.0 usecs/call, 200 us a cycle, under 0.5 ms: B becomes 2000
    // and the run is made again.  At 2000 it reads 0.1, 200 us again, but a
    // configuration is resized once: round 2 runs at 2000 too.
    {"AFirstRunOutsideHalfToEightMsIsResizedOnce",
     {1},
     "nbio_toggle -P 1 -T 1",
     [](row_setup &s, const std::string &) { s.options.repeat = 2; },
     [](const start_seen &s) {
         reply r;
         r.samples = samples_of(s.after("-B"), "10");
         r.out = report("nbio_toggle.txt", "0.09075", s.after("-B") == "200" ? "1.0" : "0.1");
         return r;
     },
     {},
     0,
     {"run nbio_toggle -P 1 -T 1 -B 4 pilot", "run nbio_toggle -P 1 -T 1 -B 40 pilot",
      "run nbio_toggle -P 1 -T 1 -B 400 pilot", "run nbio_toggle -P 1 -T 1 -B 1600 pilot",
      "run nbio_toggle -P 1 -T 1 -B 200", "run nbio_toggle -P 1 -T 1 -B 2000",
      "run nbio_toggle -P 1 -T 1 -B 2000"},
     {{"nbio_toggle -P 1 -T 1 #1 ok -B 2000", "nbio_toggle -P 1 -T 1 #2 ok -B 2000"}},
     [](const outcome &o) {
         EXPECT_EQ(o.starts[0].argv,
                   (std::vector<std::string>{bin + "/nbio_toggle", "-P", "1", "-T", "1", "-B", "4",
                                             "-C", "8", "-D", "1", "-W"}));
         EXPECT_EQ(o.starts[4].argv, (std::vector<std::string>{bin + "/nbio_toggle", "-P", "1",
                                                               "-T", "1", "-B", "200", "-W"}));
         dravik::results_file f = dravik::read_results(o.dir + "/out.json");
         for (const dravik::run_entry &r : f.model.runs) {
             SCOPED_TRACE(r.repetition);
             EXPECT_EQ(r.batch_source, dravik::batch_origin::pilot);
             ASSERT_TRUE(r.batch_note);
             EXPECT_NE(r.batch_note->find("resized from -B 200"), std::string::npos)
                 << *r.batch_note;
             ASSERT_TRUE(r.result);
             EXPECT_EQ(r.result->usecs_per_call, 0.1);
             // The four steps, then the first run the check set aside.
             ASSERT_EQ(r.pilot.size(), 5u);
             const dravik::pilot_step &kept = r.pilot.back();
             EXPECT_EQ(kept.batch, 200);
             EXPECT_EQ(kept.mark, "resized");
             EXPECT_EQ(kept.median, 1.0);
             EXPECT_EQ(kept.cycle_us, 200.0);
             EXPECT_EQ(r.pilot[3].mark, "agrees");
             EXPECT_EQ(r.pilot[3].median, 10.0);
             EXPECT_EQ(r.pilot[3].cycles, 7);
             ASSERT_TRUE(r.pilot[3].change);
             EXPECT_EQ(*r.pilot[3].change, 0.0);
         }
         EXPECT_NE(o.err.find("resize   nbio_toggle -P 1 -T 1"), std::string::npos) << o.err;
     }},

    // Its batch is its load: 256, not piloted, and not resized although
    // 256 x 2.90048 us is 742 us a cycle.
    {"ConnTeardownRunsItsOwnLoad",
     {1},
     "conn_teardown",
     [](row_setup &s, const std::string &) { s.options.repeat = 2; },
     [](const start_seen &s) {
         reply r;
         r.samples = samples_of(s.after("-B"), "1");
         r.out = slurp(fixture("conn_teardown.txt"));
         return r;
     },
     {},
     0,
     {"run conn_teardown -P 1 -T 1 -B 256", "run conn_teardown -P 1 -T 1 -B 256"},
     {{"conn_teardown -P 1 -T 1 #1 ok -B 256", "conn_teardown -P 1 -T 1 #2 ok -B 256"}},
     [](const outcome &o) {
         dravik::results_file f = dravik::read_results(o.dir + "/out.json");
         for (const dravik::run_entry &r : f.model.runs) {
             EXPECT_EQ(r.batch_source, dravik::batch_origin::load);
             EXPECT_TRUE(r.pilot.empty());
             EXPECT_FALSE(r.batch_note);
         }
     }},

    // Whatever -B it gets, its cycles and its raw mean read 0, as if every
    // batch were shorter than a step of the clock: nine steps, then the pilot
    // fails and no real run is made.
    {"APilotThatNeverSpansTheClock",
     {1},
     "nbio",
     nullptr,
     [](const start_seen &s) {
         reply r;
         r.samples = samples_of(s.after("-B"), "0");
         r.out = report("nbio_toggle.txt", "mean      0.09068                 0.09068",
                        "mean      0.00000                 0.00000");
         return r;
     },
     {},
     1,
     {"run nbio_toggle -P 1 -T 1 -B 4 pilot", "run nbio_toggle -P 1 -T 1 -B 40 pilot",
      "run nbio_toggle -P 1 -T 1 -B 400 pilot", "run nbio_toggle -P 1 -T 1 -B 4000 pilot",
      "run nbio_toggle -P 1 -T 1 -B 40000 pilot", "run nbio_toggle -P 1 -T 1 -B 400000 pilot",
      "run nbio_toggle -P 1 -T 1 -B 4000000 pilot", "run nbio_toggle -P 1 -T 1 -B 40000000 pilot",
      "run nbio_toggle -P 1 -T 1 -B 400000000 pilot"},
     {{"nbio_toggle -P 1 -T 1 #1 error -B -"}},
     [](const outcome &o) {
         results_with_text f = read_results_text(o.dir + "/out.json");
         const json &r = f.doc["runs"][0];
         ASSERT_EQ(r["pilot"].size(), 9u);
         long long batch = 4;
         for (const json &step : r["pilot"]) {
             EXPECT_EQ(step["batch"], batch);
             EXPECT_EQ(step["raw_mean"], 0.0);
             EXPECT_EQ(step["median"], 0.0);
             EXPECT_EQ(step["cycles"], 7);
             EXPECT_EQ(step["mark"], "short");
             batch *= 10;
         }
         EXPECT_NE(r["message"].get<std::string>().find("400000000"), std::string::npos)
             << r["message"];
     }},

    // A step whose samples are not of use ends the pilot at once, the
    // message naming the samples file it was told of and why: one without
    // a batch, one that wrote none.
    {"APilotStepWithoutUsableSamples",
     {1},
     "^(nbio_toggle|relay_tlock) -P 1 -T 1$",
     nullptr,
     [](const start_seen &s) {
         reply r;
         if (s.key().rfind("nbio_toggle", 0) == 0)
             r.samples = R"({"format": "dravik-samples", "version": 1, "samples": [1, 2]})";
         r.out = slurp(fixture("nbio_toggle.txt"));
         return r;
     },
     {},
     1,
     {"run nbio_toggle -P 1 -T 1 -B 4 pilot", "run relay_tlock -P 1 -T 1 -B 4 pilot"},
     {{"nbio_toggle -P 1 -T 1 #1 error -B -", "relay_tlock -P 1 -T 1 #1 error -B -"}},
     [](const outcome &o) {
         results_with_text f = read_results_text(o.dir + "/out.json");
         const json &runs = f.doc["runs"];
         std::string told[2];
         for (size_t i = 0; i < 2; ++i)
             for (const std::string &e : o.starts[i].env)
                 if (e.rfind("DRAVIK_SAMPLES=", 0) == 0) told[i] = e.substr(15);
         EXPECT_EQ(runs[0]["message"], "pilot at -B 4: no samples to pilot by: " + told[0] +
                                           ": its \"batch\" is not a whole number of at least 1");
         EXPECT_EQ(runs[1]["message"],
                   "pilot at -B 4: no samples to pilot by: cannot open " + told[1]);
     }},

    // Four rounds over two keys on two sides: every pilot on base before
    // any real run, then the sides in turn (ABBA), every run at the batch
    // the base pilot chose; each side's records in its own file.
    {"PilotsOnBaseThenRoundsThatAlternateTheFirstSide",
     {1},
     "relay_wakeup",
     [](row_setup &s, const std::string &dir) {
         two_sides(s, dir);
         s.options.repeat = 4;
     },
     // The k-th real run of a key reads 10 + k / 100 on either side.
     wakeup([](int k) {
         char text[32];
         std::snprintf(text, sizeof text, "%.5f", 10 + k / 100.0);
         return std::string(text);
     }),
     {},
     0,
     abba_starts(),
     {every_round(ab_keys, 4), every_round(ab_keys, 4)},
     [](const outcome &o) {
         const std::string base_file = o.dir + "/base.json", new_file = o.dir + "/new.json";
         const std::string sides[][3] = {{"base", base_file, bin + "/base"},
                                         {"new", new_file, bin + "/new"}};
         std::vector<results_with_text> files;
         for (const auto &[side, file, side_bin] : sides) {
             files.push_back(read_results_text(file));
             const json &options = files.back().doc["options"];
             EXPECT_EQ(options["bin"], side_bin) << side;
             EXPECT_EQ(options["repeat"], 4) << side;
             EXPECT_EQ(options["ab"]["side"], side);
             EXPECT_EQ(options["ab"]["base_bin"], bin + "/base") << side;
             EXPECT_EQ(options["ab"]["new_bin"], bin + "/new") << side;
             EXPECT_EQ(options["ab"]["base_file"], base_file) << side;
             EXPECT_EQ(options["ab"]["new_file"], new_file) << side;
             const json &runs = files.back().doc["runs"];
             for (size_t i = 0; i < runs.size(); ++i) {
                 EXPECT_EQ(runs[i]["argv"][0], side_bin + "/relay_wakeup") << side << i;
                 EXPECT_EQ(runs[i]["result"]["usecs_per_call"], 10 + double(i / 2) / 100)
                     << side << i;
             }
         }
         // The same work on both sides: each run's batch and the one pilot.
         for (size_t i = 0; i < 8; ++i) {
             const json &b = files[0].doc["runs"][i], &n = files[1].doc["runs"][i];
             EXPECT_EQ(n["batch_source"], b["batch_source"]) << i;
             EXPECT_EQ(n["pilot"], b["pilot"]) << i;
         }
         EXPECT_NE(o.err.find("[16/16] round 4/4 relay_wakeup -o -P 1 -T 1 (base)"),
                   std::string::npos)
             << o.err;
         EXPECT_EQ(o.out, "") << "a paired run prints no summary";
     }},

    // --pin-one on both sides: every child, pilot or real run of either
    // side, gets that one CPU as its DRAVIK_CPUS, once, and both files
    // record it in their options and context.
    {"PinOneGivesEveryChildTheOneCpu",
     {1, 2},
     "relay_wakeup -P 1 -T 2",
     [](row_setup &s, const std::string &dir) {
         two_sides(s, dir);
         s.options.repeat = 2;
         s.options.pin_one = 3;
     },
     wakeup([](int) { return std::string("10.00000"); }),
     {},
     0,
     [] {
         std::vector<std::string> starts = piloted("base", "relay_wakeup -P 1 -T 2");
         for (const char *side : {"base", "new", "new", "base"})
             starts.push_back(std::string(side) + " relay_wakeup -P 1 -T 2 -B 200");
         return starts;
     }(),
     {every_round({"relay_wakeup -P 1 -T 2"}, 2), every_round({"relay_wakeup -P 1 -T 2"}, 2)},
     [](const outcome &o) {
         for (const start_seen &start : o.starts) {
             std::vector<std::string> cpus;
             for (const std::string &e : start.env)
                 if (e.rfind("DRAVIK_CPUS=", 0) == 0) cpus.push_back(e);
             EXPECT_EQ(cpus, std::vector<std::string>{"DRAVIK_CPUS=3"}) << start_text(start);
         }
         for (const char *file : {"/base.json", "/new.json"}) {
             results_with_text f = read_results_text(o.dir + file);
             EXPECT_EQ(f.doc["options"]["pin_one"], 3) << file;
             EXPECT_EQ(f.doc["context"]["pin_one"], 3) << file;
             EXPECT_TRUE(f.doc["context"]["pin"].is_null()) << file;
             EXPECT_EQ(f.doc["context"]["pin_each"], false) << file;
         }
     }},

    // Rounds where they decide: after ten rounds the first row is "same"
    // and stops; the second, 4.5 % up with 2 % between rounds, is unsure
    // but more rounds could decide it, so it alone gets blocks of five,
    // still ABBA by round, up to --max-repeat, and ends there "too few
    // rounds".  compare reads the looks and judges at alpha over them.
    {"UnsureRowsGetBlocksUpToMaxRepeat",
     {1},
     "relay_wakeup -(o -)?P 1",
     [](row_setup &s, const std::string &dir) { ab_rounds_settings(s, dir, 20, 1000); },
     ab_rows(1.045, 0.02, 1),
     {},
     0,
     ab_rounds_starts(10, 20),
     {ab_rounds_records(10, 20), ab_rounds_records(10, 20)},
     [](const outcome &o) {
         expect_rounds_recorded(o, {10, 15, 20}, 20, 1000);
         ab_judged j = judged_files(o);
         EXPECT_EQ(j.looks, (std::vector<int>{10, 15, 20}));
         EXPECT_DOUBLE_EQ(j.look_alpha, 0.01 / 3);
         EXPECT_DOUBLE_EQ(j.row_alpha, 0.01 / 3 / 2);
         EXPECT_EQ(j.verdicts, (std::vector<std::string>{"same", "unsure"}));
         ASSERT_EQ(j.tags.size(), 2u);
         EXPECT_EQ(j.tags[1].back(), "too few rounds");
         EXPECT_NE(o.err.find("round 20/20 relay_wakeup -o -P 1 -T 1 (new)"), std::string::npos)
             << o.err;
     }},

    // The default budget is the time the first rounds took by the
    // launcher's clock: 10 rounds of 2 x 1 s and 2 x 3 s, 80 s.  A block of
    // the unsure row costs 5 x 6 s: two fit (30, then 60 s), the third
    // would pass 80 s and is not started; the row ends "budget spent".
    {"ABlockThatWouldPassTheBudgetIsNotStarted",
     {1},
     "relay_wakeup -(o -)?P 1",
     [](row_setup &s, const std::string &dir) { ab_rounds_settings(s, dir, 30, std::nullopt); },
     ab_rows(1.045, 0.03, 3),
     {},
     0,
     ab_rounds_starts(10, 20),
     {ab_rounds_records(10, 20), ab_rounds_records(10, 20)},
     [](const outcome &o) {
         expect_rounds_recorded(o, {10, 15, 20, 25, 30}, 30, 80);
         ab_judged j = judged_files(o);
         EXPECT_DOUBLE_EQ(j.look_alpha, 0.01 / 5);
         EXPECT_EQ(j.verdicts[1], "unsure");
         EXPECT_EQ(j.tags[1].back(), "budget spent");
     }},

    // A budget given: 45 s fits one block of 30 s, not a second.
    {"ABudgetGiven",
     {1},
     "relay_wakeup -(o -)?P 1",
     [](row_setup &s, const std::string &dir) { ab_rounds_settings(s, dir, 30, 45); },
     ab_rows(1.045, 0.03, 3),
     {},
     0,
     ab_rounds_starts(10, 15),
     {ab_rounds_records(10, 15), ab_rounds_records(10, 15)},
     [](const outcome &o) {
         expect_rounds_recorded(o, {10, 15, 20, 25, 30}, 30, 45);
         EXPECT_EQ(judged_files(o).tags[1].back(), "budget spent");
     }},

    // A row whose rounds spread too far for any number of them to decide
    // gets none: it stops at the first look with its spread as the reason.
    // The clock stands still here: a budget of 0 s would stop nothing that
    // does not start.
    {"ARowMoreRoundsCannotDecideGetsNone",
     {1},
     "relay_wakeup -(o -)?P 1",
     [](row_setup &s, const std::string &dir) {
         ab_rounds_settings(s, dir, 30, std::nullopt);
         s.clock_follows_runs = false;
     },
     ab_rows(1.0, 0.15, 1),
     {},
     0,
     ab_rounds_starts(10, 10),
     {ab_rounds_records(10, 10), ab_rounds_records(10, 10)},
     [](const outcome &o) {
         expect_rounds_recorded(o, {10, 15, 20, 25, 30}, 30, 0);
         ab_judged j = judged_files(o);
         EXPECT_EQ(j.verdicts[1], "unsure");
         for (const std::string &tag : j.tags[1]) {
             EXPECT_NE(tag, "budget spent");
             EXPECT_NE(tag, "too few rounds");
         }
         EXPECT_EQ(j.tags[1].back().rfind("spread ", 0), 0u) << j.tags[1].back();
     }},

    // --max-repeat at --repeat: one look, no block, alpha undivided.
    {"MaxRepeatAtTheFirstRoundsAddsNone",
     {1},
     "relay_wakeup -(o -)?P 1",
     [](row_setup &s, const std::string &dir) { ab_rounds_settings(s, dir, 10, 1000); },
     ab_rows(1.045, 0.03, 1),
     {},
     0,
     ab_rounds_starts(10, 10),
     {ab_rounds_records(10, 10), ab_rounds_records(10, 10)},
     [](const outcome &o) {
         expect_rounds_recorded(o, {10}, 10, 1000);
         ab_judged j = judged_files(o);
         EXPECT_DOUBLE_EQ(j.look_alpha, 0.01);
         EXPECT_EQ(j.verdicts[1], "unsure");
         for (const std::string &tag : j.tags[1]) EXPECT_NE(tag, "too few rounds");
     }},

    // Stopped while the new side's first run runs: both files keep what
    // finished (the base side's first run), marked interrupted, and the
    // status is the signal's.
    {"InterruptedSavesBothSides",
     {1},
     "relay_wakeup -P",
     [](row_setup &s, const std::string &dir) { two_sides(s, dir); },
     [](const start_seen &s) {
         reply r;
         r.samples = samples_of(s.after("-B"), "10");
         r.out = report("relay_wakeup.txt", "55.76192", "10.00000");
         if (side_of(s) == "new") r.stop_signal = SIGINT;
         return r;
     },
     {},
     128 + SIGINT,
     {"base relay_wakeup -P 1 -T 1 -B 4 pilot", "base relay_wakeup -P 1 -T 1 -B 40 pilot",
      "base relay_wakeup -P 1 -T 1 -B 400 pilot", "base relay_wakeup -P 1 -T 1 -B 1600 pilot",
      "base relay_wakeup -P 1 -T 1 -B 200", "new relay_wakeup -P 1 -T 1 -B 200"},
     {{"relay_wakeup -P 1 -T 1 #1 ok -B 200"}, {}},
     [](const outcome &o) {
         EXPECT_NE(o.err.find("dravik ab: stopped by SIGINT; 1 finished run(s) saved in " + o.dir +
                              "/base.json and " + o.dir + "/new.json"),
                   std::string::npos)
             << o.err;
         for (const char *file : {"/base.json", "/new.json"})
             EXPECT_TRUE(read_results_text(o.dir + file).doc["interrupted"].get<bool>()) << file;
     }},

    // How a child ends decides its record: a time-out, a crash, an exit
    // status and output that does not parse, each a failed run of its own,
    // and the run fails; what ran fine is kept.
    {"EachEndingItsRecord",
     {1},
     "^(nbio_toggle|relay_tlock|relay_wakeup|relay_rangelock|relay_seclock) -P 1 -T 1$",
     [](row_setup &s, const std::string &) {
         for (const std::string &p : dravik::suite_programs()) s.options.batch[p] = 10;
         s.options.timeout_s = 5;
     },
     [](const start_seen &s) {
         reply r;
         std::string program = s.key().substr(0, s.key().find(' '));
         r.out = slurp(fixture("nbio_toggle.txt"));
         if (program == "relay_tlock") r.timed_out = true;
         if (program == "relay_wakeup") r.signal = SIGSEGV;
         if (program == "relay_rangelock") {
             r.exit_code = 3;
             r.err = "cannot lock\n";
         }
         if (program == "relay_seclock") r.out = "garbage\n";
         return r;
     },
     {},
     1,
     {"run nbio_toggle -P 1 -T 1 -B 10", "run relay_tlock -P 1 -T 1 -B 10",
      "run relay_wakeup -P 1 -T 1 -B 10", "run relay_rangelock -P 1 -T 1 -B 10",
      "run relay_seclock -P 1 -T 1 -B 10"},
     {{"nbio_toggle -P 1 -T 1 #1 ok -B 10", "relay_tlock -P 1 -T 1 #1 timeout -B 10",
       "relay_wakeup -P 1 -T 1 #1 error -B 10", "relay_rangelock -P 1 -T 1 #1 error -B 10",
       "relay_seclock -P 1 -T 1 #1 parse_error -B 10"}},
     [](const outcome &o) {
         results_with_text f = read_results_text(o.dir + "/out.json");
         const json &runs = f.doc["runs"];
         ASSERT_EQ(runs.size(), 5u);
         EXPECT_EQ(runs[1]["message"], "timed out after 5 s; ended by SIGTERM");
         EXPECT_EQ(runs[2]["message"], "killed by SIGSEGV");
         EXPECT_EQ(runs[2]["exit"]["signal"], SIGSEGV);
         EXPECT_EQ(runs[3]["message"], "exited with status 3: cannot lock");
         EXPECT_EQ(runs[3]["exit"]["code"], 3);
         EXPECT_NE(runs[4]["message"].get<std::string>().find("line 1 does not parse"),
                   std::string::npos)
             << runs[4]["message"];
     }},
};

class SuiteEngine : public testing::TestWithParam<engine_case> {};

TEST_P(SuiteEngine, StartsAndRecords) {
    const engine_case &c = GetParam();
    if (std::string(c.name) == "ConnTeardownRunsItsOwnLoad") {
        rlimit files{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
        if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 3 * 256 + 10)
            GTEST_SKIP() << "a hard open-file limit of " << files.rlim_max << " caps the load";
    }
    test_dir work("engine");
    outcome o;
    o.dir = work.path();
    o.tmp = work.sub("tmp");
    row_setup s = plain_settings(o.dir);
    s.options.participants = c.counts;
    s.options.only = c.only;
    if (c.settings) c.settings(s, o.dir);
    std::vector<dravik::planned_run> plan =
        dravik::filter_plan(dravik::make_plan(c.counts), c.only);
    recorded_launcher l;
    l.answer = c.answer;
    l.clock_follows_runs = s.clock_follows_runs;
    for (const std::string &program : c.missing) {
        l.missing.insert(bin + "/" + program);
        for (const char *side : {"/base/", "/new/"}) l.missing.insert(bin + side + program);
    }

    const char *was = std::getenv("TMPDIR");
    std::string tmpdir_before = was ? was : "";
    setenv("TMPDIR", o.tmp.c_str(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string failed;
    try {
        std::unique_ptr<dravik::publisher> out;
        if (s.files.empty())
            out = std::make_unique<dravik::run_publisher>(s.outputs);
        else
            out = std::make_unique<dravik::sides_publisher>(s.files, s.quiet);
        o.status = dravik::run_suite(s, plan, *out, l);
    } catch (const dravik::failure &f) {
        // As main says it, in the command's own name, with its status.
        failed = s.command + ": " + f.what() + "\n";
        o.status = dravik::exit_status(
            f, s.sides.empty() ? dravik::command_family::producing : dravik::command_family::gate);
    }
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr() + failed;
    if (was)
        setenv("TMPDIR", tmpdir_before.c_str(), 1);
    else
        unsetenv("TMPDIR");
    o.starts = l.starts;

    EXPECT_EQ(o.status, c.status) << o.err;
    std::vector<std::string> starts;
    for (const start_seen &start : l.starts) starts.push_back(start_text(start));
    EXPECT_EQ(starts, c.starts);
    std::vector<std::string> files = files_of(s);
    ASSERT_EQ(files.size(), c.files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(schema_faults(files[i]), "");
        results_with_text f = read_results_text(files[i]);
        std::vector<std::string> records;
        for (const json &r : f.doc["runs"]) records.push_back(record_text(r));
        EXPECT_EQ(records, c.files[i]);
    }
    // Every samples file the runs were told of is gone with the private folder.
    EXPECT_TRUE(fs::is_empty(o.tmp)) << "the private folder was left";
    if (c.also) c.also(o);
}

INSTANTIATE_TEST_SUITE_P(Table, SuiteEngine, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<engine_case> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
