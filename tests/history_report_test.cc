// SPDX-License-Identifier: Apache-2.0
// dravik history report: the page of a database made from small results
// files (one trend plot per series, the change points detect finds marked),
// the escaping of hostile text of the database, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "browser.h"
#include "files.h"
#include "history_fixture.h"
#include "history_page.h"
#include "run.h"

using namespace dravik;
using json = nlohmann::json;

namespace {

const std::string page_check = REPORT_PAGE_CHECK;
const std::string python = "/usr/bin/python3";

const std::string key_a = "nbio_toggle -P 1 -T 1";
const std::string key_b = "nbio_toggle -P 2 -T 1";

// The series of two_machines(): key and machine.
const std::pair<std::string, std::string> three_series[] = {
    {key_a, "bench1"}, {key_a, "bench2"}, {key_b, "bench1"}};

// A run on 2026-01-<day> of each key at its figure, three repetitions
// close around it.
made_file day_file(int day, const std::vector<std::pair<std::string, double>> &keys,
                   const std::string &host = "bench1", std::optional<std::string> label = {}) {
    made_file f;
    char started[32];
    std::snprintf(started, sizeof started, "2026-01-%02dT10:00:00Z", day);
    f.started = started;
    f.host = host;
    f.label = std::move(label);
    for (const auto &[key, figure] : keys)
        f.keys.push_back({key, {figure, figure * 1.002, figure * 0.998}});
    return f;
}

// A small wobble of a fixed pattern, so that no two runs are alike.
double wobble(int day) {
    return 1 + 0.004 * ((day * 7) % 5 - 2);
}

// The page's outline as report_page_check.py gives it; null when the page
// is not well formed (the reason in the test's output).
json outline_of(const std::string &page) {
    program_output o = run(python, {page_check, "html", page});
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    return o.exit_code() == 0 ? json::parse(o.out) : json();
}

class HistoryReport : public ::testing::Test {
  protected:
    scratch_folder dir;
    std::string db = dir.path + "/h.sqlite";
    std::string page = dir.path + "/page.html";

    program_output history(std::vector<std::string> args) {
        args.insert(args.begin(), "history");
        args.insert(args.begin() + 2, {"--db", db});
        return run(DRAVIK_PATH, args, 120);
    }
    void add(const std::vector<made_file> &files) {
        std::vector<std::string> args = {"add"};
        for (size_t i = 0; i < files.size(); ++i) {
            // Formatted: g++ 12 warns falsely (-Wrestrict) on "r" + to_string.
            char name[32];
            std::snprintf(name, sizeof name, "r%zu.json", i);
            args.push_back(dir.write(name, text_of_made(files[i])));
        }
        program_output o = history(args);
        ASSERT_EQ(o.exit_code(), 0) << o.err;
    }
    // The text of the section headed heading whose subtitle names machine.
    std::string section_text(const std::string &html, const std::string &heading,
                             const std::string &machine) const {
        for (size_t at = html.find("<h2>" + heading + "</h2>"); at != std::string::npos;
             at = html.find("<h2>" + heading + "</h2>", at + 1)) {
            std::string s = html.substr(at, html.find("</section>", at) - at);
            if (s.find("machine " + machine + ",") != std::string::npos) return s;
        }
        return "";
    }
};

// bench1: key A steps up 15 % on day 7, key B stays; bench2 runs key A
// flat; a counted run of a figure 100 times higher on day 13 is in the
// database but on no plot.
std::vector<made_file> two_machines() {
    std::vector<made_file> files;
    for (int day = 1; day <= 12; ++day) {
        double a = (day >= 7 ? 11.5 : 10.0) * wobble(day);
        files.push_back(day_file(day, {{key_a, a}, {key_b, 20.0 * wobble(day + 1)}}));
        files.push_back(day_file(day, {{key_a, 30.0 * wobble(day + 2)}}, "bench2"));
    }
    made_file counted = day_file(13, {{key_a, 1000.0}});
    counted.counted = true;
    files.push_back(counted);
    return files;
}

TEST_F(HistoryReport, ATrendPerSeriesWithTheChangePointsDetectFinds) {
    add(two_machines());
    program_output o = history({"report", "-o", page});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_EQ(o.out, page + "\n");
    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());

    // One section per (machine, key), each with its one drawn trend plot.
    std::multiset<std::string> headings;
    for (const json &s : outline["sections"]) {
        headings.insert(s["heading"].get<std::string>());
        ASSERT_EQ(s["figures"].size(), 1u) << s;
        EXPECT_EQ(s["figures"][0]["class"], "trend");
        EXPECT_EQ(s["figures"][0]["svg"], 1);
    }
    EXPECT_EQ(headings, (std::multiset<std::string>{key_a, key_a, key_b}));

    // The series table: twelve runs each, the counted one in none.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> rows;
    for (const json &row : outline["tables"]["series"])
        rows[{row[0].get<std::string>(), row[1].get<std::string>()}] = row;
    ASSERT_EQ(rows.size(), 4u);  // with the head
    for (const auto &which : three_series) {
        SCOPED_TRACE(which.first + " on " + which.second);
        ASSERT_TRUE(rows.count(which));
        EXPECT_EQ(rows[which][2], "12");
        EXPECT_EQ(rows[which][4], "2026-01-12T10:00:00Z");
    }

    // Every change point detect prints is on the page, in the table of its
    // series and as a mark on its plot; a series without one has neither.
    program_output detect = history({"detect", "--format", "json"});
    ASSERT_EQ(detect.exit_code(), 1) << detect.out << detect.err;
    json found = json::parse(detect.out);
    ASSERT_FALSE(found.empty());
    std::string html = read_file(page);
    std::set<std::pair<std::string, std::string>> with_changes;
    for (const json &d : found) {
        std::string machine = d["machine"], key = d["key"];
        with_changes.insert({key, machine});
        std::string section = section_text(html, key, machine);
        ASSERT_FALSE(section.empty()) << key << " on " << machine;
        std::string row = "<td class=\"date\">" + d["date"].get<std::string>() + "</td>";
        size_t at = section.find(row);
        ASSERT_NE(at, std::string::npos) << section;
        EXPECT_NE(section.find("<td>" + d["verdict"].get<std::string>() + "</td>", at),
                  std::string::npos);
    }
    EXPECT_TRUE(with_changes.count({key_a, "bench1"}));
    for (const auto &[key, machine] : three_series) {
        std::string section = section_text(html, key, machine);
        bool changed = with_changes.count({key, machine}) > 0;
        EXPECT_EQ(section.find("<text>change point<") != std::string::npos, changed)
            << key << " on " << machine;
        EXPECT_EQ(section.find("<table id=\"changes-") != std::string::npos, changed);
    }
    std::string stepped = section_text(html, key_a, "bench1");
    EXPECT_NE(stepped.find("<td class=\"date\">2026-01-07T10:00:00Z</td>"), std::string::npos)
        << stepped;
    EXPECT_NE(stepped.find("<td>slower</td>"), std::string::npos);
}

// In the order of the labels the change falls at k5.10, though its runs
// came first; the values table gives the plot's positions their labels.
TEST_F(HistoryReport, ByLabelInVersionOrder) {
    std::vector<made_file> files;
    int day = 1;
    const std::pair<const char *, double> runs[] = {
        {"k5.10", 11.5}, {"k5.8", 10.0}, {"k5.9", 10.0}};
    for (const auto &[label, figure] : runs)
        for (int i = 0; i < 4; ++i, ++day)
            files.push_back(
                day_file(day, {{key_a, figure * (1 + 0.002 * i)}}, "bench1", std::string(label)));
    add(files);
    program_output o = history({"report", "--by", "label", "-o", page});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    const json &values = outline["tables"]["values-0"];
    EXPECT_EQ(values, json::parse(R"([["value", "runs"], ["k5.8", "1 to 4"],
                                      ["k5.9", "5 to 8"], ["k5.10", "9 to 12"]])"));
    const json &changes = outline["tables"]["changes-0"];
    ASSERT_EQ(changes.size(), 2u) << changes;
    EXPECT_EQ(changes[1][1], "k5.10");
    EXPECT_EQ(changes[1][6], "slower");
}

TEST_F(HistoryReport, HostileTextOfTheDatabaseIsEscaped) {
    std::string marker = dir.path + "/ran";
    const std::string key = "nbio_toggle `touch " + marker + "` <i>x</i> -P 1 -T 1";
    const std::string label = "<script>alert(1)</script>\x1b]0;t\x07&\"'";
    const std::string host = "<img src=x onerror=alert(2)>";
    std::vector<made_file> files;
    for (int day = 1; day <= 12; ++day)
        files.push_back(
            day_file(day, {{key, (day >= 7 ? 11.5 : 10.0) * wobble(day)}}, host, label));
    add(files);
    program_output o = history({"report", "-o", page});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    std::string html = read_file(page);
    for (const char *raw : {"<script", "<img", "<i>", "\x1b", "\x07"})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    EXPECT_NE(
        html.find("&lt;script&gt;alert(1)&lt;/script&gt;&#65533;]0;t&#65533;&amp;&quot;&#39;"),
        std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    EXPECT_NE(
        html.find("<h2>nbio_toggle `touch " + marker + "` &lt;i&gt;x&lt;/i&gt; -P 1 -T 1</h2>"),
        std::string::npos);
    // The key reached no gnuplot script: its backquotes ran nothing.
    struct stat st {};
    EXPECT_NE(stat(marker.c_str(), &st), 0);
    // The label is in the change's row, as the page's parser reads it back.
    ASSERT_EQ(outline["tables"]["changes-0"].size(), 2u);
    EXPECT_EQ(outline["tables"]["changes-0"][1][1],
              "<script>alert(1)</script>\xef\xbf\xbd]0;t\xef\xbf\xbd&\"'");
}

// Quick runs of one job come a second apart, several in one second, and a series of one run has a
// single point: both are drawn.
TEST_F(HistoryReport, RunsSecondsApartAndASingleRunAreDrawn) {
    std::vector<made_file> files;
    // Six runs a side: alpha is shared over the two series, and four a side
    // could not reach 0.025 however the permutations fell.
    for (int run = 0; run < 12; ++run) {
        made_file f = day_file(1, {{key_a, (run >= 6 ? 11.5 : 10.0) * wobble(run)}});
        char started[32];
        std::snprintf(started, sizeof started, "2026-01-01T10:00:%02dZ", run >= 6 ? 2 : 1);
        f.started = started;
        files.push_back(f);
    }
    files.push_back(day_file(2, {{key_b, 5.0}}));
    add(files);
    program_output o = history({"report", "-o", page});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    ASSERT_EQ(outline["sections"].size(), 2u);
    for (const json &s : outline["sections"]) EXPECT_EQ(s["figures"][0]["svg"], 1) << s;
    EXPECT_EQ(outline["tables"]["changes-0"][1][0], "2026-01-01T10:00:02Z");
    // Runs of one second stand one after another, not on one another.
    std::string html = read_file(page);
    EXPECT_NE(section_text(html, key_a, "bench1").find(">run, in the order of the series<"),
              std::string::npos);
    EXPECT_NE(section_text(html, key_b, "bench1").find(">run started (UTC)<"), std::string::npos);
}

// The output rules of dravik report (standard output, refusals), the plot
// limit, and a database without a series.
TEST_F(HistoryReport, OutputsLimitsAndRefusals) {
    add(two_machines());
    std::string before = read_file(db);

    program_output out = history({"report", "-o", "-"});
    ASSERT_EQ(out.exit_code(), 0) << out.err;
    EXPECT_EQ(out.out.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(out.err.find("-\n"), std::string::npos) << out.err;

    program_output limited = history({"report", "--max-plots", "1", "-o", page});
    ASSERT_EQ(limited.exit_code(), 0) << limited.err;
    EXPECT_NE(limited.err.find("2 of 3 plots left out (--max-plots 1)"), std::string::npos)
        << limited.err;
    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    EXPECT_EQ(outline["elements"]["svg"], 1);
    EXPECT_NE(read_file(page).find("id=\"plots-left-out\""), std::string::npos);

    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *says;
    } refusals[] = {
        {"outputIsTheDatabase", {"report", "-o", db}, "is the history database"},
        {"outputInNoFolder", {"report", "-o", dir.path + "/none/page.html"}, "none"},
        {"onlyMatchesNothing", {"report", "--only", "^relay", "-o", page}, "matches no key"},
        {"noSeriesSince", {"report", "--since", "2027-01-01", "-o", page}, "no series"},
        {"maxPlotsNotANumber", {"report", "--max-plots", "1e3", "-o", page}, "--max-plots"},
        {"alphaOutOfReach", {"report", "--alpha", "0.001", "-o", page}, "cannot be reached"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.name);
        std::remove(page.c_str());
        program_output o = history(r.args);
        EXPECT_EQ(o.exit_code(), 2) << o.err;
        EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
        EXPECT_EQ(read_file(page), "");
    }
    EXPECT_EQ(read_file(db), before);

    // Only counted runs: no series, no page.
    scratch_folder other;
    db = other.path + "/counted.sqlite";
    made_file counted = day_file(1, {{key_a, 10.0}});
    counted.counted = true;
    add({counted});
    program_output none = history({"report", "-o", page});
    EXPECT_EQ(none.exit_code(), 2);
    EXPECT_NE(none.err.find("no series in " + db), std::string::npos) << none.err;
    EXPECT_EQ(read_file(page), "");
}

TEST_F(HistoryReport, PageRendersInABrowserWithoutErrors) {
    std::optional<std::string> browser = find_in_path("chromium", std::getenv("PATH"));
    if (!browser) {
        if (std::getenv("DRAVIK_CI")) FAIL() << "chromium is not installed, and CI needs it";
        GTEST_SKIP() << "chromium is not installed (apt-get install --no-install-recommends "
                        "chromium): the page is not checked in a browser";
    }
    add(two_machines());
    ASSERT_EQ(history({"report", "-o", page}).exit_code(), 0);
    std::string profile = dir.path + "/profile", png = dir.path + "/page.png";
    ASSERT_EQ(mkdir(profile.c_str(), 0700), 0);
    program_output o = screenshot(*browser, page, png, profile);
    ASSERT_FALSE(o.timed_out) << "chromium took over 60 s:\n" << o.err;
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_TRUE(console_lines(o.err).empty()) << o.err;
    program_output pixels = run(python, {page_check, "png", png});
    ASSERT_EQ(pixels.exit_code(), 0) << pixels.err;
    json shot = json::parse(pixels.out);
    EXPECT_EQ(shot["width"], 1280);
    // A blank page has 0 %; the table and the first trend plots well above 1 %.
    EXPECT_GE(shot["differing"].get<double>(), 0.01) << pixels.out;
}

// Where the marks and the level lines go: a change between the last run
// before it and the first after, each segment from its first run to its last.
TEST(HistoryTrend, MarksBetweenTheRunsAndSegmentsOfTheirRuns) {
    series s;
    s.key = key_a;
    for (int day = 1; day <= 6; ++day) {
        series_point p;
        char started[32];
        std::snprintf(started, sizeof started, "2026-01-%02dT00:00:00Z", day);
        p.started = started;
        p.label = day <= 3 ? "k1" : "k2";
        p.median = day <= 3 ? 10 : 12;
        p.low = p.median - 1;
        p.high = p.median + 1;
        s.points.push_back(p);
    }
    series_changes c;
    c.points = 6;
    detected_change d;
    d.index = 3;
    d.before_median = 10;
    d.after_median = 12;
    c.changes.push_back(d);
    const double day = 86400, jan1 = 1767225600;
    trend_plot by_time = trend_of(s, c, series_order::time);
    EXPECT_TRUE(by_time.dates);
    ASSERT_EQ(by_time.points.size(), 6u);
    EXPECT_EQ(by_time.points[0].x, jan1);
    ASSERT_EQ(by_time.changes.size(), 1u);
    EXPECT_EQ(by_time.changes[0].x, jan1 + 2.5 * day);
    ASSERT_EQ(by_time.segments.size(), 2u);
    EXPECT_EQ(by_time.segments[0].from, jan1);
    EXPECT_EQ(by_time.segments[0].to, jan1 + 2 * day);
    EXPECT_EQ(by_time.segments[0].median, 10);
    EXPECT_EQ(by_time.segments[1].from, jan1 + 3 * day);
    EXPECT_EQ(by_time.segments[1].to, jan1 + 5 * day);
    EXPECT_EQ(by_time.segments[1].median, 12);

    // Two runs of one second: positions, not dates.
    series same_second = s;
    same_second.points[4].started = same_second.points[3].started;
    EXPECT_FALSE(trend_of(same_second, c, series_order::time).dates);

    trend_plot by_label = trend_of(s, c, series_order::label);
    EXPECT_FALSE(by_label.dates);
    ASSERT_EQ(by_label.changes.size(), 1u);
    EXPECT_EQ(by_label.changes[0].x, 3.5);
    EXPECT_EQ(by_label.segments.back().to, 6);
}

TEST(HistoryTrend, EpochSecondsOfRfc3339) {
    const struct {
        const char *text;
        std::optional<double> want;
    } cases[] = {
        {"2026-01-01T00:00:00Z", 1767225600},
        {"2026-01-01T00:00:00.25Z", 1767225600.25},
        {"2026-01-01T01:30:00+01:30", 1767225600},
        {"2025-12-31T23:00:00-01:00", 1767225600},
        {"2026-01-01", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
        {"2026-01-01T00:00:00.Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
    };
    for (const auto &c : cases) {
        std::optional<double> got = epoch_seconds(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_NEAR(*got, *c.want, 1e-6) << c.text;
        }
    }
}

// ---- the trend's axes and marks, read from the script gnuplot is given ----

// The y range of a trend's script: "set yrange [low:high]"; nullopt for a
// log axis, which gnuplot fits itself.
std::optional<std::pair<double, double>> y_range_of(const std::string &script) {
    size_t at = script.find("set yrange [");
    if (at == std::string::npos) return std::nullopt;
    double low = 0, high = 0;
    if (std::sscanf(script.c_str() + at, "set yrange [%lf:%lf]", &low, &high) != 2)
        return std::nullopt;
    return std::make_pair(low, high);
}

// A trend of runs a day apart at the given medians, each run's repetitions
// half a percent either side.
trend_plot trend_at(const std::vector<double> &medians) {
    trend_plot plot;
    for (size_t i = 0; i < medians.size(); ++i)
        plot.points.push_back(
            {1767225600 + 86400.0 * double(i), medians[i], medians[i] * 0.995, medians[i] * 1.005});
    return plot;
}

std::vector<double> step(double before, double after, size_t each = 6) {
    std::vector<double> v(each, before);
    v.insert(v.end(), each, after);
    return v;
}

TEST(HistoryTrend, TheAxisFitsTheDataUnlessTheyComeNearZero) {
    const double tiny = 5e-324;
    const struct {
        const char *name;
        std::vector<double> medians;
        bool log;
        bool from_zero;
    } cases[] = {
        // The 9 % step of nbio_toggle -P 1 -T 2: 0.35 down to 0.322.
        {"ninePercentStep", step(0.35, 0.322), false, false},
        {"fifteenPercentStepUp", step(10, 11.5), false, false},
        {"allEqual", std::vector<double>(5, 0.35), false, false},
        {"oneRun", {0.42}, false, false},
        // 0.49 is nearer 0 than the data's own span: from 0.
        {"spreadNearZero", {0.49, 1.15, 0.7, 0.6}, false, true},
        {"aZero", {0, 0.3, 0.31}, false, true},
        {"overAFactor100", {0.02, 0.5, 30}, true, false},
        // What a log axis cannot draw keeps the axis linear, as zero does.
        {"tinyAmongThem", {0.35, tiny, 0.34}, false, true},
        {"tinyOverAFactor100", {0.02, tiny, 30}, false, true},
        {"overTheLogAxisReach", {0.5, 1e308}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        trend_plotter plots("/usr/bin/gnuplot", 60);
        int id = plots.add(trend_at(c.medians));
        ASSERT_GE(id, 0);
        const std::string &script = plots.script(id);
        EXPECT_EQ(script.find("set logscale y") != std::string::npos, c.log) << script;
        EXPECT_EQ(plots.raised_axis(id), !c.log && !c.from_zero);
        EXPECT_EQ(script.find("(axis not from 0)") != std::string::npos, !c.log && !c.from_zero)
            << script;
        if (c.log) {
            EXPECT_FALSE(y_range_of(script)) << script;
            continue;
        }
        std::optional<std::pair<double, double>> range = y_range_of(script);
        ASSERT_TRUE(range) << script;
        double lowest = INFINITY, highest = -INFINITY;
        for (double m : c.medians) {
            lowest = std::min(lowest, m * 0.995);
            highest = std::max(highest, m * 1.005);
        }
        // Every bar within the axis, with room above and below it.
        EXPECT_GT(range->second, highest);
        if (c.from_zero) {
            EXPECT_EQ(range->first, 0);
            continue;
        }
        EXPECT_LT(range->first, lowest);
        EXPECT_GT(range->first, 0);
        // A tenth of the span either side, so that the step fills most of
        // the height.
        double span = highest - lowest;
        if (span > 0) {
            EXPECT_NEAR(range->first, lowest - span / 10, span * 1e-9);
            EXPECT_NEAR(range->second, highest + span / 10, span * 1e-9);
        } else {
            EXPECT_NEAR(range->first, lowest * 0.9, lowest * 1e-9);
        }
    }
    // The 9 % step as the page gives it: bars from 0.322 * 0.995 = 0.32039
    // to 0.35 * 1.005 = 0.35175, a span of 0.03136, and a tenth of it either
    // side; the medians stand 0.028 apart on an axis of 0.0376, not on one
    // of 0.355 from 0.
    trend_plotter plots("/usr/bin/gnuplot", 60);
    int id = plots.add(trend_at(step(0.35, 0.322)));
    EXPECT_NE(plots.script(id).find("set yrange [0.317254:0.354886]"), std::string::npos)
        << plots.script(id);
}

TEST(HistoryTrend, AChangeThatIsNoChangeIsDrawnApartWithItsVerdict) {
    const struct {
        const char *name;
        std::vector<verdict> verdicts;
        std::vector<std::string> legend;  // the change points' entries, in order
    } cases[] = {
        {"slower", {verdict::slower}, {"change point"}},
        {"same", {verdict::same}, {"change point, verdict same"}},
        {"slowerFasterOnce", {verdict::slower, verdict::faster}, {"change point"}},
        {"eachKind",
         {verdict::unsure, verdict::faster, verdict::same, verdict::unsure, verdict::failed},
         {"change point, verdict unsure", "change point", "change point, verdict same",
          "change point, verdict failed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> medians;
        for (size_t i = 0; i <= c.verdicts.size(); ++i) medians.push_back(10.0 + double(i % 2));
        trend_plot plot = trend_at(medians);
        for (size_t i = 0; i < c.verdicts.size(); ++i) {
            double x = (plot.points[i].x + plot.points[i + 1].x) / 2;
            plot.changes.push_back({x, c.verdicts[i]});
            plot.segments.push_back({plot.points[i].x, plot.points[i].x, medians[i]});
        }
        trend_plotter plots("/usr/bin/gnuplot", 60);
        int id = plots.add(plot);
        ASSERT_GE(id, 0);
        std::istringstream script(plots.script(id));
        std::vector<std::string> arrows;
        std::string line, plot_line;
        while (std::getline(script, line)) {
            if (line.rfind("set arrow ", 0) == 0) arrows.push_back(line);
            if (line.rfind("plot ", 0) == 0) plot_line = line;
        }
        ASSERT_EQ(arrows.size(), c.verdicts.size());
        for (size_t i = 0; i < arrows.size(); ++i) {
            bool real = c.verdicts[i] == verdict::slower || c.verdicts[i] == verdict::faster;
            SCOPED_TRACE(arrows[i]);
            EXPECT_NE(arrows[i].find(real ? "lc rgb \"#d62728\" dt 2" : "lc rgb \"#8c8c8c\" dt 3"),
                      std::string::npos);
        }
        // One legend entry per kind of mark, in the order they come.
        std::vector<std::string> legend;
        for (size_t at = plot_line.find("keyentry"); at != std::string::npos;
             at = plot_line.find("keyentry", at + 1)) {
            size_t title = plot_line.find("title \"", at) + 7;
            legend.push_back(plot_line.substr(title, plot_line.find('"', title) - title));
        }
        EXPECT_EQ(legend, c.legend) << plot_line;
    }
}

// A series of the history with a 9 % step and one whose change point is
// "same" (a step of 1.1 %, within compare's threshold), each drawn as its
// verdict says; a run of 5e-324 usecs/call keeps its series' axis linear.
TEST_F(HistoryReport, SmallStepsShowAndChangesThatAreNoneStandApart) {
    const std::string key_c = "nbio_toggle -P 1 -T 2";
    const std::string key_tiny = "relay_tlock -P 1 -T 1";
    std::vector<made_file> files;
    for (int day = 1; day <= 12; ++day) {
        double jitter = 1 + 0.0005 * ((day * 7) % 5 - 2);
        files.push_back(day_file(day, {{key_c, (day >= 7 ? 0.322 : 0.35) * jitter},
                                       {key_a, (day >= 7 ? 10.11 : 10.0) * jitter},
                                       {key_tiny, day == 4 ? 5e-324 : 20.0 * jitter}}));
    }
    add(files);
    program_output o = history({"report", "-o", page});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    std::string html = read_file(page);

    std::string stepped = section_text(html, key_c, "bench1");
    ASSERT_FALSE(stepped.empty());
    EXPECT_NE(stepped.find("<td>faster</td>"), std::string::npos) << stepped;
    EXPECT_NE(stepped.find(">usecs/call (axis not from 0)<"), std::string::npos);
    EXPECT_NE(stepped.find("The usecs/call axis does not start at 0"), std::string::npos);
    EXPECT_NE(stepped.find("<text>change point</text>"), std::string::npos);

    std::string same = section_text(html, key_a, "bench1");
    ASSERT_FALSE(same.empty());
    EXPECT_NE(same.find("<td>same</td>"), std::string::npos) << same;
    EXPECT_NE(same.find("<text>change point, verdict same</text>"), std::string::npos) << same;
    EXPECT_EQ(same.find("<text>change point</text>"), std::string::npos);
    EXPECT_NE(same.find("A grey dotted line marks a change point"), std::string::npos);

    std::string tiny = section_text(html, key_tiny, "bench1");
    ASSERT_FALSE(tiny.empty());
    EXPECT_NE(tiny.find("<svg"), std::string::npos);
    EXPECT_EQ(tiny.find("(log scale)"), std::string::npos);
    EXPECT_EQ(tiny.find("(axis not from 0)"), std::string::npos);
}

}  // namespace
