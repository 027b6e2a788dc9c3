// SPDX-License-Identifier: Apache-2.0
// The report's page from models made here, without gnuplot (no plot is
// drawn): how a configuration's participants are found, which repetitions
// stand for it, and the machine table of several files.
#include "report_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "report_html.h"
#include "report_plot.h"
#include "results_model.h"
#include "results_read.h"

namespace {

using dravik::results_file;
using dravik::run_entry;
using dravik::run_status;
using dravik::report_parts::configuration;
using dravik::report_parts::shape;

run_entry run_with(const std::string &key, int repetition, run_status status,
                   std::optional<double> figure) {
    run_entry r;
    r.key = key;
    r.repetition = repetition;
    r.program = "relay_tlock";
    r.status = status;
    r.processes = 1;
    r.threads = 1;
    if (figure) {
        r.result.emplace();
        r.result->name = "relay_tlock";
        r.result->usecs_per_call = figure;
    }
    return r;
}

results_file file_of(std::vector<run_entry> runs) {
    results_file f;
    f.path = "made.json";
    f.schema_version = 2;
    f.model.runs = std::move(runs);
    return f;
}

// The page with no plot drawn: what it shows of the runs is all text.
std::string page_of(const std::vector<results_file> &files) {
    dravik::report_choice choice;
    choice.max_plots = 0;
    dravik::plotter plots("", 1, choice.max_plots);
    return dravik::report_page(files, plots, choice);
}

// ---- -P and -T of a configuration ----

struct participants_case {
    const char *name;
    const char *key;
    std::optional<int> processes, threads;  // the record's fields
    long want_processes, want_threads;
    shape want_kind;
};

// The record's counts when both are usable, else the key's, else 1 and 1.
const participants_case participants_cases[] = {
    {"RecordMixed", "relay_tlock -P 3 -T 2", 3, 2, 3, 2, shape::mixed},
    {"RecordBeatsKey", "relay_tlock -P 1 -T 1", 2, 1, 2, 1, shape::processes},
    {"KeyWithoutRecord", "relay_tlock -P 4 -T 1", std::nullopt, std::nullopt, 4, 1,
     shape::processes},
    {"KeyWhenRecordIsZero", "relay_tlock -P 1 -T 8", 0, 8, 1, 8, shape::threads},
    {"KeyWhenRecordHasOne", "relay_tlock -P 2 -T 3", 5, std::nullopt, 2, 3, shape::mixed},
    {"KeyBeyondTheLargest", "relay_tlock -P 2000000 -T 1", std::nullopt, std::nullopt, 1, 1,
     shape::single},
    {"KeyNotACount", "relay_tlock -P x -T 2", std::nullopt, std::nullopt, 1, 1, shape::single},
    {"KeyWithoutCounts", "relay_tlock", std::nullopt, std::nullopt, 1, 1, shape::single},
};

class Participants : public ::testing::TestWithParam<participants_case> {};

TEST_P(Participants, FromTheRecordElseTheKey) {
    const participants_case &c = GetParam();
    run_entry r = run_with(c.key, 1, run_status::ok, 1.0);
    r.processes = c.processes;
    r.threads = c.threads;
    std::vector<results_file> files = {file_of({r})};
    auto groups = dravik::report_parts::group_variants(files);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].per_file.at(0).size(), 1u);
    const configuration &got = groups[0].per_file[0][0];
    EXPECT_EQ(got.processes, c.want_processes);
    EXPECT_EQ(got.threads, c.want_threads);
    EXPECT_EQ(got.kind, c.want_kind);
}

std::string case_name(const ::testing::TestParamInfo<participants_case> &c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Participants, ::testing::ValuesIn(participants_cases), case_name);

// ---- the repetitions that stand for a configuration ----

// Four repetitions: the second failed with a figure that would move the
// median, the fifth ran well by its status but its figure is not finite.
std::vector<run_entry> repetitions() {
    const std::string key = "relay_tlock -P 1 -T 1";
    return {run_with(key, 1, run_status::ok, 5.0), run_with(key, 2, run_status::error, 1.0),
            run_with(key, 3, run_status::ok, 3.0), run_with(key, 4, run_status::ok, 4.0),
            run_with(key, 5, run_status::ok, INFINITY)};
}

TEST(ReportRepetitions, OnlyThoseThatRanWellCount) {
    std::vector<results_file> files = {file_of(repetitions())};
    auto groups = dravik::report_parts::group_variants(files);
    ASSERT_EQ(groups.size(), 1u);
    const configuration &c = groups[0].per_file.at(0).at(0);
    EXPECT_EQ(c.runs.size(), 5u);
    ASSERT_EQ(c.ran_well.size(), 3u);
    EXPECT_EQ(c.ran_well[0]->repetition, 1);
    EXPECT_EQ(c.ran_well[1]->repetition, 3);
    EXPECT_EQ(c.ran_well[2]->repetition, 4);
    EXPECT_EQ(c.figures, (std::vector<double>{5.0, 3.0, 4.0}));
    // The median of 5, 3 and 4 is the fourth; with the failed run's 1 among
    // them it would be the third, the earlier of 3 and 4.
    std::string page = page_of(files);
    EXPECT_NE(page.find("repetition 4 of 5, the median"), std::string::npos) << page;
}

TEST(ReportRepetitions, NoneRanWellListsEachAsTheFileNamesIt) {
    const std::string key = "relay_tlock -P 1 -T 1";
    run_entry unparsed = run_with(key, 1, run_status::parse_error, std::nullopt);
    unparsed.message = "not a result line: <garbage>";
    run_entry unnamed = run_with(key, 2, run_status::other, std::nullopt);
    run_entry later = run_with(key, 3, run_status::other, std::nullopt);
    later.status_text = "vanished";
    std::string page = page_of({file_of({unparsed, unnamed, later})});
    EXPECT_NE(page.find("No repetition ran well: repetition 1 parse_error (not a result line: "
                        "&lt;garbage&gt;); repetition 2 unknown; repetition 3 vanished;"),
              std::string::npos)
        << page;
    // The summary shows the first status that was not ok as a reader knows it.
    EXPECT_NE(page.find("<span class=\"mark failed\">unparsed</span>"), std::string::npos) << page;
}

// ---- the machine table ----

struct machine_row {
    std::string field;
    std::vector<std::string> cells;
    bool differs = false;
};

std::vector<machine_row> machine_rows(const std::string &page) {
    size_t from = page.find("<table class=\"context\">");
    size_t to = page.find("</table>", from);
    std::string table = page.substr(from, to - from);
    std::vector<machine_row> rows;
    static const std::regex row(R"re(<tr( class="differs")?><th>([^<]*)</th>(.*?)</tr>)re");
    static const std::regex cell(R"re(<td>(.*?)</td>)re");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
         it != std::sregex_iterator(); ++it) {
        machine_row r{(*it)[2], {}, (*it)[1].matched};
        std::string cells = (*it)[3];
        for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell);
             c != std::sregex_iterator(); ++c)
            r.cells.push_back((*c)[1]);
        if (!r.cells.empty()) rows.push_back(r);  // not the heading
    }
    return rows;
}

TEST(ReportMachine, KnownFieldsFirstThenLaterOnesInOrder) {
    results_file now = file_of({});
    dravik::context_record &c = now.model.context.emplace();
    c.host = "box";
    c.cpus_online = 4;
    c.loadavg = std::vector<std::optional<double>>{0.5, 1.25};
    c.pin_each = true;
    c.unknown = {{"zeta", 1}, {"beta", "same"}, {"nothing", nullptr}};
    // A version 1 file: no pin_each, and a later field of its own.
    results_file old = file_of({});
    old.model.absent = {"context.pin", "context.pin_each"};
    dravik::context_record &o = old.model.context.emplace();
    o.host = "box";
    o.cpus_online = 4;
    // Printed alike to ten digits, yet not the same load.
    o.loadavg = std::vector<std::optional<double>>{0.5, 1.2500000000001};
    o.unknown = {{"alpha", {1, 2}}, {"beta", "same"}};

    std::vector<machine_row> rows = machine_rows(page_of({now, old}));
    std::vector<std::string> fields;
    for (const machine_row &r : rows) fields.push_back(r.field);
    std::vector<std::string> want(dravik::context_field_names.begin(),
                                  dravik::context_field_names.end());
    for (const char *later : {"beta", "zeta", "alpha"}) want.push_back(later);
    ASSERT_EQ(fields, want);

    struct expected_row {
        const char *field;
        std::vector<std::string> cells;  // the two files' and the mark's
        bool differs;
    };
    const expected_row expected[] = {
        {"host", {"box", "box", ""}, false},
        {"sysname", {"n/a", "n/a", ""}, false},
        {"cpus_online", {"4", "4", ""}, false},
        {"loadavg", {"0.5, 1.25", "0.5, 1.25", "<span class=\"differs\">differs</span>"}, true},
        {"pin_each", {"yes", "n/a", "<span class=\"differs\">differs</span>"}, true},
        {"beta", {"same", "same", ""}, false},
        {"zeta", {"1", "n/a", "<span class=\"differs\">differs</span>"}, true},
        {"alpha", {"n/a", "1, 2", "<span class=\"differs\">differs</span>"}, true},
    };
    for (const expected_row &e : expected) {
        auto at = std::find(fields.begin(), fields.end(), e.field);
        ASSERT_NE(at, fields.end()) << e.field;
        const machine_row &r = rows[size_t(at - fields.begin())];
        EXPECT_EQ(r.cells, e.cells) << e.field;
        EXPECT_EQ(r.differs, e.differs) << e.field;
    }
}

}  // namespace
