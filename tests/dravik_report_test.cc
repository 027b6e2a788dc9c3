// SPDX-License-Identifier: Apache-2.0
// `dravik report` on the real binary: the page from a small results file with
// hostile texts, its well-formedness by a stricter parser than the standard
// one, the page in a real browser, and the ways the command refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "browser.h"
#include "files.h"
#include "proc.h"
#include "report_html.h"
#include "report_plot.h"
#include "run.h"
#include "test_dir.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string fixture_dir = REPORT_FIXTURE_DIR;
const std::string page_check = REPORT_PAGE_CHECK;
const std::string python = "/usr/bin/python3";

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The fixture with the path of the file its backquoted command would make.
std::string fixture_text(const std::string &marker, const std::string &name = "results.json") {
    return replace_all(read_file(fixture_dir + "/" + name), "@X@", marker);
}

// dravik with args; env holds NAME=value settings made in the child only.
program_output dravik(const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {}, double timeout_s = 120) {
    program_launch launch;
    launch.path = DRAVIK_PATH;
    launch.argv = {DRAVIK_PATH};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in_child = [env] {
        for (const std::string &setting : env) {
            size_t eq = setting.find('=');
            setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
        }
    };
    return run_program(launch, timeout_s);
}

// The page checker's outline of page; fails the test when it is not well
// formed.
json outline_of(const std::string &page) {
    program_output o = run(python, {page_check, "html", page});
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    if (o.exit_code() != 0) return json();
    return json::parse(o.out);
}

// The first number of a cell and half the unit of its last printed digit.
std::pair<double, double> figure_in(const std::string &cell) {
    char *end = nullptr;
    double value = std::strtod(cell.c_str(), &end);
    EXPECT_NE(end, cell.c_str()) << "no number in the cell \"" << cell << "\"";
    std::string printed(cell.c_str(), size_t(end - cell.c_str()));
    size_t point = printed.find('.');
    int decimals = point == std::string::npos ? 0 : int(printed.size() - point - 1);
    return {value, 0.5 * std::pow(10.0, -decimals) + 1e-9};
}

// The batch of the first run of key.
long batch_of(const json &doc, const std::string &key) {
    for (const json &run : doc["runs"])
        if (run["key"] == key) return run["batch"].get<long>();
    return -1;
}

// ---- the page of the fixture ----

class ReportFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        marker = dir / "X";
        results = dir / "results.json";
        page = dir / "page.html";
        scratch = dir / "scratch";
        ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
        write_file(results, fixture_text(marker));
        // The plots' scratch directory goes under TMPDIR: it must be gone
        // afterwards.
        program_output o = dravik({"report", results, "-o", page}, {"TMPDIR=" + scratch});
        ASSERT_EQ(o.exit_code(), 0) << o.err;
        EXPECT_NE(o.out.find(page), std::string::npos) << o.out;
        html = read_file(page);
        doc = json::parse(read_file(results));
    }

    test_dir dir{"report-test"};
    std::string marker, results, page, scratch, html;
    json doc;
};

TEST_F(ReportFixture, OneSectionPerVariantWithItsPlots) {
    // What the fixture holds, worked out here from its records.
    std::vector<std::string> variants;
    std::map<std::string, std::set<std::string>> keys_of;
    for (const json &run : doc["runs"]) {
        std::string key = run["key"];
        std::string variant = key.substr(0, key.rfind(" -P "));
        if (std::find(variants.begin(), variants.end(), variant) == variants.end())
            variants.push_back(variant);
        keys_of[variant].insert(key);
    }
    ASSERT_EQ(variants.size(), 3u);

    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    const json &sections = outline["sections"];
    ASSERT_EQ(sections.size(), variants.size()) << sections.dump();
    std::set<std::string> headings;
    for (const json &section : sections) {
        std::string heading = section["heading"];
        headings.insert(heading);
        ASSERT_TRUE(keys_of.count(heading)) << heading;
        int scaling = 0, histograms = 0;
        for (const json &figure : section["figures"]) {
            EXPECT_EQ(figure["svg"], 1) << heading << ": " << figure.dump();
            if (figure["class"] == "scaling") ++scaling;
            if (figure["class"] == "histogram") ++histograms;
        }
        EXPECT_EQ(scaling, 1) << heading;
        EXPECT_EQ(size_t(histograms), keys_of[heading].size()) << heading;
    }
    EXPECT_EQ(headings.size(), variants.size());
    // The plan's order first, then the variant that is no plan's.
    EXPECT_EQ(sections[0]["heading"], "relay_tlock");
    EXPECT_EQ(sections[1]["heading"], "relay_seclock");
    EXPECT_EQ(sections[2]["heading"], "nbio_toggle `touch " + marker + "`");

    // The record-lock relay says that its threads hand nothing off.
    size_t seclock = html.find("<h2>relay_seclock</h2>");
    ASSERT_NE(seclock, std::string::npos);
    EXPECT_NE(html.find("nothing hands off", seclock), std::string::npos);
}

TEST_F(ReportFixture, SummaryNumbersAreTheFixtures) {
    std::map<std::string, std::vector<double>> figures;
    std::map<std::string, bool> quantized, counted_errors;
    for (const json &run : doc["runs"]) {
        std::string key = run["key"];
        figures[key].push_back(run["result"]["usecs_per_call"].get<double>());
        for (const json &w : run["warnings"])
            if (w.get<std::string>().rfind("Quantization error likely", 0) == 0)
                quantized[key] = true;
        if (run["result"]["errors"].get<long>() > 0) counted_errors[key] = true;
    }
    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    const json &table = outline["tables"]["summary-1"];
    ASSERT_EQ(table.size(), 2u + 3u + 2u) << table.dump();  // three variants, two relays
    EXPECT_EQ(table[1], json({"1", "2", "4", "2", "4"}));
    const char *const columns[] = {" -P 1 -T 1", " -P 1 -T 2", " -P 1 -T 4", " -P 2 -T 1",
                                   " -P 4 -T 1"};
    const int n_of[] = {1, 2, 4, 2, 4};
    std::string variant;
    int cells = 0, hand_off_cells = 0;
    for (size_t r = 2; r < table.size(); ++r) {
        const json &row = table[r];
        ASSERT_EQ(row.size(), 6u) << row.dump();
        bool hand_off_row = row[0] == "per hand-off";
        if (!hand_off_row) variant = row[0];
        for (size_t c = 0; c < 5; ++c) {
            std::string key = variant + columns[c];
            ASSERT_EQ(figures[key].size(), 3u) << key;
            std::vector<double> sorted = figures[key];
            std::sort(sorted.begin(), sorted.end());
            double median = sorted[1];
            std::string cell = row[c + 1];
            // Nothing hands off with the threads of the record-lock relay.
            bool no_hand_off = variant == "relay_seclock" && (c == 1 || c == 2);
            EXPECT_EQ(cell.find('~') != std::string::npos, no_hand_off) << key << ": " << cell;
            if (hand_off_row) {
                ASSERT_NE(variant.rfind("relay_", 0), std::string::npos) << variant;
                if (n_of[c] == 1) {
                    EXPECT_EQ(cell.find_first_of("0123456789"), std::string::npos) << cell;
                    continue;
                }
                auto [shown, tolerance] = figure_in(cell);
                EXPECT_NEAR(shown, median / n_of[c], tolerance) << key << ": " << cell;
                ++hand_off_cells;
                continue;
            }
            auto [shown, tolerance] = figure_in(cell);
            EXPECT_NEAR(shown, median, tolerance) << key << ": " << cell;
            EXPECT_EQ(cell.find(" q") != std::string::npos, quantized[key]) << key << ": " << cell;
            EXPECT_EQ(cell.find(" e") != std::string::npos, counted_errors[key])
                << key << ": " << cell;
            ++cells;
        }
    }
    EXPECT_EQ(cells, 15);
    EXPECT_EQ(hand_off_cells, 8);
    // The fixture has a quantization warning and counted errors to mark.
    auto marked = [](const std::map<std::string, bool> &keys) {
        return std::count_if(keys.begin(), keys.end(), [](const auto &k) { return k.second; });
    };
    EXPECT_EQ(marked(quantized), 1);
    EXPECT_EQ(marked(counted_errors), 1);

    const json &batches = outline["tables"]["batch-1"];
    ASSERT_EQ(batches.size(), 2u + 3u) << batches.dump();
    for (size_t r = 2; r < batches.size(); ++r)
        for (size_t c = 0; c < 5; ++c) {
            std::string key = batches[r][0].get<std::string>() + columns[c];
            EXPECT_EQ(batches[r][c + 1], std::to_string(batch_of(doc, key))) << key;
        }
}

TEST_F(ReportFixture, HostileTextsAreEscapedAndNeverRun) {
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("nbio_toggle `touch " + marker + "` -P 1 -T 2"), std::string::npos);
    EXPECT_NE(html.find("figures &lt;drift&gt; &amp; vary with the host&#39;s load"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(marker)) << "the backquoted command ran";

    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    EXPECT_FALSE(outline["elements"].contains("script"));
    EXPECT_GE(outline["elements"].value("svg", 0), 18);
}

TEST_F(ReportFixture, PageIsSelfContainedAndLeavesNoScratch) {
    // Nothing to fetch: no external style, script, image or font.
    for (const char *fetch :
         {"<link", "<img", "<iframe", "@import", "src=", "url(http", "href=\"http", "href='http"})
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
    // Neither an XML prolog nor a doctype of the pictures inside the page.
    EXPECT_EQ(html.find("<?xml"), std::string::npos);
    EXPECT_EQ(html.find("<!DOCTYPE svg"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(scratch)) << "gnuplot's scratch directory was left in " << scratch;
}

// The checker itself: the standard parser takes all of these without a word.
TEST(ReportPageCheck, RefusesBrokenMarkup) {
    test_dir dir{"report-test"};
    const std::string head =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>t</title>"
        "</head><body>";
    const std::string tail = "</body></html>";
    struct page_case {
        const char *body;
        bool well_formed;
    };
    const page_case cases[] = {
        {"<p>a<br>b</p><svg><g><path d='M0,0'/></g></svg>", true},
        {"<p>a <b>b</p></b>", false},
        {"<div><p>never closed</div>", false},
        {"<div/>", false},
        {"<svg><g></svg>", false},
        {"<p id=\"x\">a</p><svg><path id=\"x\"/></svg>", false},
        {"<p>a</p></p>", false},
        {"<table><tr><td>open", false},
    };
    for (const page_case &c : cases) {
        std::string page = dir / "page.html";
        write_file(page, head + c.body + tail);
        program_output o = run(python, {page_check, "html", page});
        EXPECT_EQ(o.exit_code(), c.well_formed ? 0 : 1) << c.body << "\n" << o.err;
    }
}

// ---- the plots of the samples (schema version 3) ----

// One figure of a section as the page check outlines it: its class and
// whether it holds its one picture.
std::vector<std::string> figure_classes(const json &section) {
    std::vector<std::string> out;
    for (const json &figure : section["figures"]) {
        EXPECT_EQ(figure["svg"], 1) << section["heading"] << ": " << figure.dump();
        out.push_back(figure["class"]);
    }
    return out;
}

// The median of values, as the page takes it over the repetitions.
double median_of_values(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The text of the figures of class wanted in the section headed heading, in
// page order.
std::vector<std::string> figures_in(const std::string &html, const std::string &heading,
                                    const std::string &wanted) {
    std::vector<std::string> out;
    size_t at = html.find("<h2>" + heading + "</h2>");
    size_t end = html.find("</section>", at);
    const std::string open = "<figure class=\"" + wanted + "\">";
    for (size_t f = html.find(open, at); f < end; f = html.find(open, f + 1))
        out.push_back(html.substr(f, html.find("</figure>", f) - f));
    return out;
}

TEST(ReportSamples, EachConfigurationGetsItsDistributionTimePlotAndPercentiles) {
    // The same page rules for a file without samples (drawn as before) and
    // one with them.
    const char *const fixtures[] = {"results.json", "results-samples.json"};
    for (const char *name : fixtures) {
        test_dir dir{"report-test"};
        std::string results = dir / "results.json", page = dir / "page.html";
        write_file(results, fixture_text(dir / "X", name));
        program_output o = dravik({"report", results, "-o", page});
        ASSERT_EQ(o.exit_code(), 0) << name << ": " << o.err;
        std::string html = read_file(page);
        json doc = json::parse(read_file(results));
        // What the file holds, from its records.
        std::map<std::string, std::map<std::string, std::vector<json>>> runs_of;  // variant, key
        std::vector<std::string> variants;
        bool with_samples = false;
        for (const json &run : doc["runs"]) {
            std::string key = run["key"];
            std::string variant = key.substr(0, key.rfind(" -P "));
            if (!runs_of.count(variant)) variants.push_back(variant);
            runs_of[variant][key].push_back(run);
            with_samples = with_samples || (run.contains("series") && !run["series"].is_null());
        }
        EXPECT_EQ(with_samples, std::string(name) != "results.json") << name;
        // A drifting run's mark has a colour of its own, not the plain one.
        size_t drifting = 0;
        for (const json &run : doc["runs"])
            drifting += run.contains("drift") && !run["drift"].is_null() &&
                        run["drift"]["drifting"] == true;
        EXPECT_EQ(drifting, with_samples ? 1u : 0u) << name;
        EXPECT_EQ(html.find("<span class=\"mark drifting\"") != std::string::npos, drifting > 0)
            << name;
        EXPECT_NE(html.find("span.mark.drifting {"), std::string::npos);

        json outline = outline_of(page);
        ASSERT_TRUE(outline.is_object()) << name;
        ASSERT_EQ(outline["sections"].size(), variants.size()) << name;
        for (const json &section : outline["sections"]) {
            std::string heading = section["heading"];
            ASSERT_TRUE(runs_of.count(heading)) << name << ": " << heading;
            const auto &keys = runs_of[heading];
            bool relay = heading.rfind("relay_", 0) == 0;
            // The scaling plot, for a relay with samples the plot per
            // hand-off, then per configuration its histogram and, from the
            // samples, its distribution function and its time plot.
            std::vector<std::string> wanted = {"scaling"};
            if (with_samples && relay) wanted.push_back("scaling per-hand-off");
            for (size_t k = 0; k < keys.size(); ++k) {
                wanted.push_back("histogram");
                if (with_samples) {
                    wanted.push_back("cdf");
                    wanted.push_back("time");
                }
            }
            EXPECT_EQ(figure_classes(section), wanted) << name << ": " << heading;
        }

        // The percentile tables: one per section, only with samples.
        std::vector<std::string> tables;
        for (const auto &table : outline["tables"].items())
            if (table.key().rfind("percentiles-", 0) == 0) tables.push_back(table.key());
        ASSERT_EQ(tables.size(), with_samples ? variants.size() : 0u) << name;
        if (!with_samples) continue;
        for (size_t v = 0; v < outline["sections"].size(); ++v) {
            std::string heading = outline["sections"][v]["heading"];
            const json &table = outline["tables"]["percentiles-" + std::to_string(v + 1)];
            ASSERT_EQ(table.size(), 1 + runs_of[heading].size()) << heading << table.dump();
            EXPECT_EQ(table[0],
                      json({"key", "N", "p50", "p90", "p99", "p99.9", "max", "repetitions"}));
            for (size_t r = 1; r < table.size(); ++r) {
                std::string key = table[r][0];
                const std::vector<json> &runs = runs_of[heading][key];
                ASSERT_FALSE(runs.empty()) << key;
                const char *const fields[] = {"p50", "p90", "p99", "p99_9", "max"};
                for (size_t c = 0; c < 5; ++c) {
                    std::vector<double> values;
                    for (const json &run : runs)
                        values.push_back(run["percentiles"][fields[c]].get<double>());
                    auto [shown, tolerance] = figure_in(table[r][2 + c]);
                    EXPECT_NEAR(shown, median_of_values(values), tolerance)
                        << key << " " << fields[c];
                }
                EXPECT_EQ(table[r][7],
                          std::to_string(runs.size()) + " of " + std::to_string(runs.size()));
            }
        }

        // The distribution's x axis turns logarithmic when the samples span
        // more than a factor 10: nbio_toggle's slow spell does, the relays'
        // outliers of about twice the median do not.
        int log_axes = 0, linear_axes = 0;
        for (const std::string &variant : variants) {
            std::vector<std::string> cdfs = figures_in(html, dravik::html_escape(variant), "cdf");
            ASSERT_EQ(cdfs.size(), runs_of[variant].size()) << variant;
            for (const auto &[key, runs] : runs_of[variant]) {
                double low = INFINITY, high = 0;
                for (const json &run : runs)
                    for (const json &v : run["series"]["usecs_per_call"]) {
                        low = std::min(low, v.get<double>());
                        high = std::max(high, v.get<double>());
                    }
                // The figures come in the page's order, the keys sorted:
                // find this key's figure by its caption.
                // clang++ 14 captures no structured binding in a lambda.
                std::string caption = "<code>" + dravik::html_escape(key) + "</code>";
                auto found = std::find_if(cdfs.begin(), cdfs.end(), [&](const std::string &f) {
                    return f.find(caption) != std::string::npos;
                });
                ASSERT_NE(found, cdfs.end()) << key;
                bool log = found->find("usecs/call (log scale)") != std::string::npos;
                EXPECT_EQ(log, high / low > 10) << key << ": " << low << " to " << high;
                (log ? log_axes : linear_axes)++;
                // Every repetition is its own line.
                for (const json &run : runs)
                    EXPECT_NE(found->find("rep " + std::to_string(run["repetition"].get<int>())),
                              std::string::npos)
                        << key;
            }
        }
        EXPECT_GT(log_axes, 0);
        EXPECT_GT(linear_axes, 0);
    }
}

TEST(ReportSamples, MaxPlotsTakesEveryScalingPlotFirstThenEachConfigurationsPlots) {
    test_dir dir{"report-test"};
    std::string results = dir / "results.json", page = dir / "page.html";
    write_file(results, fixture_text(dir / "X", "results-samples.json"));
    // 3 scaling plots and 2 per hand-off (the two relays), then 9
    // configurations of a histogram, a distribution and a time plot each.
    struct limit_case {
        const char *max_plots;
        // Drawn in relay_tlock, in page order, and in relay_seclock.
        std::vector<std::string> tlock, seclock;
        const char *named;  // first in relay_tlock's list of left-out sample plots
    };
    const std::vector<std::string> both = {"scaling", "scaling per-hand-off"};
    const limit_case cases[] = {
        // Every variant's scaling plot, nbio_toggle's too, before any per hand-off.
        {"4", both, {"scaling"}, "<code>relay_tlock -P 1 -T 1</code> (distribution)"},
        {"6",
         {"scaling", "scaling per-hand-off", "histogram"},
         both,
         "<code>relay_tlock -P 1 -T 1</code> (distribution)"},
        {"7",
         {"scaling", "scaling per-hand-off", "histogram", "cdf"},
         both,
         "<code>relay_tlock -P 1 -T 1</code> (against time)"},
    };
    for (const limit_case &c : cases) {
        program_output o = dravik({"report", results, "-o", page, "--max-plots", c.max_plots});
        ASSERT_EQ(o.exit_code(), 0) << c.max_plots << ": " << o.err;
        std::string html = read_file(page);
        json outline = outline_of(page);
        ASSERT_TRUE(outline.is_object());
        EXPECT_EQ(outline["elements"].value("svg", 0), std::stoi(c.max_plots)) << c.max_plots;
        EXPECT_NE(o.err.find(std::to_string(32 - std::stoi(c.max_plots)) + " of 32 plots"),
                  std::string::npos)
            << o.err;
        const json &sections = outline["sections"];
        ASSERT_EQ(sections.size(), 3u);
        EXPECT_EQ(sections[0]["heading"], "relay_tlock");
        auto drawn = [](const json &section) {
            std::vector<std::string> out;
            for (const json &figure : section["figures"])
                if (figure["svg"] == 1) out.push_back(figure["class"]);
            return out;
        };
        EXPECT_EQ(drawn(sections[0]), c.tlock) << c.max_plots;
        EXPECT_EQ(drawn(sections[1]), c.seclock) << c.max_plots;
        EXPECT_EQ(drawn(sections[2]), std::vector<std::string>{"scaling"}) << c.max_plots;
        size_t at = html.find("<h2>relay_tlock</h2>");
        std::string section = html.substr(at, html.find("</section>", at) - at);
        size_t list = section.find("Plots of the samples left out:");
        ASSERT_NE(list, std::string::npos) << c.max_plots;
        EXPECT_NE(section.find(c.named, list), std::string::npos)
            << c.max_plots << ": " << section.substr(list, 300);
    }
}

// ---- counters ----

// The fixture with samples, given counters: each repetition its getrusage
// counts, each key a counted run whose figure is a hundred times the
// others' and whose perf counts only it has.  A relay's section gains the
// plot of context switches per hand-off, every section a table of the
// counters per participant-call; the counted run is in no figure, and its
// plot counts against --max-plots.
TEST(ReportCounters, TableAndPlotPerSectionTheCountedRunInNoFigure) {
    test_dir dir{"report-test"};
    std::string results = dir / "results.json", page = dir / "page.html";
    json doc = json::parse(fixture_text(dir / "X", "results-samples.json"));
    auto event = [](double per_call) {
        return json{{"status", "ok"}, {"total", per_call * 1000}, {"per_call", per_call}};
    };
    std::map<std::string, std::vector<double>> voluntary;  // by key
    json counted = json::array();
    for (json &run : doc["runs"]) {
        std::string key = run["key"];
        double v = run["repetition"] == 1 ? 0.75 : 1.25;
        voluntary[key].push_back(v);
        run["counters"] = {{"calls", 1000},
                           {"events",
                            {{"voluntary_context_switches", event(v)},
                             {"involuntary_context_switches", event(0.5)},
                             {"minor_faults", event(0.001)}}}};
        if (run["repetition"] != 1) continue;
        json c = run;
        c["repetition"] = 3;
        c["counted"] = true;
        c["result"]["usecs_per_call"] = run["result"]["usecs_per_call"].get<double>() * 100;
        c["counters"]["events"]["cpu_migrations"] = event(0.125);
        c["counters"]["events"]["context_switches"] = {
            {"status", "user only"}, {"total", 0}, {"per_call", 0}};
        counted.push_back(c);
    }
    for (const json &c : counted) doc["runs"].push_back(c);
    write_file(results, doc.dump());

    program_output o = dravik({"report", results, "-o", page});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::string html = read_file(page);
    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    ASSERT_EQ(outline["sections"].size(), 3u);
    for (size_t v = 0; v < 3; ++v) {
        const json &section = outline["sections"][v];
        std::string heading = section["heading"];
        std::vector<std::string> classes = figure_classes(section);
        bool relay = heading.rfind("relay_", 0) == 0;
        ASSERT_GE(classes.size(), 2u) << heading;
        EXPECT_EQ(classes[1], relay ? "scaling per-hand-off" : "histogram") << heading;
        EXPECT_EQ(std::count(classes.begin(), classes.end(), "scaling switches"), relay ? 1 : 0)
            << heading;
        if (relay) {
            EXPECT_EQ(classes[2], "scaling switches") << heading;
        }

        const json &table = outline["tables"]["counters-" + std::to_string(v + 1)];
        ASSERT_EQ(table.size(), 4u) << heading << table.dump();
        EXPECT_EQ(table[0],
                  json({"key", "N", "voluntary_context_switches", "involuntary_context_switches",
                        "minor_faults", "cpu_migrations", "counted runs"}))
            << "a count in user mode only has no column";
        for (size_t r = 1; r < table.size(); ++r) {
            std::string key = table[r][0];
            auto [shown, tolerance] = figure_in(table[r][2]);
            EXPECT_NEAR(shown, median_of_values(voluntary[key]), tolerance) << key;
            EXPECT_EQ(table[r][5], "0.1250") << key;
            EXPECT_EQ(table[r][6], "1") << key;
        }
        // The repetitions of a percentile row are the two that ran, not the counted one.
        const json &percentiles = outline["tables"]["percentiles-" + std::to_string(v + 1)];
        for (size_t r = 1; r < percentiles.size(); ++r)
            EXPECT_EQ(percentiles[r][7], "2 of 2") << heading;
    }
    // The summary's figures are the repetitions': no counted figure (a
    // hundred times theirs) in the summary's table.
    std::map<std::string, std::vector<double>> figures;
    for (const json &run : doc["runs"])
        if (!run.contains("counted"))
            figures[run["key"]].push_back(run["result"]["usecs_per_call"]);
    const json &summary = outline["tables"]["summary-1"];
    ASSERT_GE(summary.size(), 3u);
    ASSERT_EQ(summary[2][0], "relay_tlock") << summary.dump();
    const char *const keys[] = {"relay_tlock -P 1 -T 1", "relay_tlock -P 1 -T 2",
                                "relay_tlock -P 2 -T 1"};
    for (size_t k = 0; k < 3; ++k) {
        auto [shown, tolerance] = figure_in(summary[2][1 + k]);
        EXPECT_NEAR(shown, median_of_values(figures[keys[k]]), tolerance) << keys[k];
    }

    // With room for the scaling and per hand-off plots only, the switches'
    // are left out and the page says so.
    program_output limited = dravik({"report", results, "-o", page, "--max-plots", "5"});
    ASSERT_EQ(limited.exit_code(), 0) << limited.err;
    std::string less = read_file(page);
    size_t said = 0;
    for (size_t at = less.find("The plot of context switches per hand-off was left out");
         at != std::string::npos;
         at = less.find("The plot of context switches per hand-off was left out", at + 1))
        ++said;
    EXPECT_EQ(said, 2u);
}

// ---- in a real browser ----

std::optional<std::string> chromium_path() {
    return dravik::find_in_path("chromium", std::getenv("PATH"));
}

TEST(ReportBrowser, PageRendersWithoutErrors) {
    std::optional<std::string> browser = chromium_path();
    if (!browser) {
        if (std::getenv("DRAVIK_CI")) FAIL() << "chromium is not installed, and CI needs it";
        GTEST_SKIP() << "chromium is not installed (apt-get install --no-install-recommends "
                        "chromium): the page is not checked in a browser";
    }
    test_dir dir{"report-test"};

    // First a page that does log to the console: the check must see it.
    std::string bad = dir / "bad.html";
    write_file(bad,
               "<!DOCTYPE html><html><body><p>x</p><script>console.error('dravik check');"
               "</script></body></html>");
    std::string bad_profile = dir / "profile-bad";
    ASSERT_EQ(mkdir(bad_profile.c_str(), 0700), 0);
    program_output control = screenshot(*browser, bad, dir / "bad.png", bad_profile);
    ASSERT_FALSE(control.timed_out) << control.err;
    EXPECT_FALSE(console_lines(control.err).empty()) << "a console message went unseen:\n"
                                                     << control.err;

    // The page of a file without samples, and of one with their plots.
    for (const std::string name : {"results.json", "results-samples.json"}) {
        SCOPED_TRACE(name);
        std::string results = dir / name, page = dir / (name + ".html");
        write_file(results, fixture_text(dir / "X", name));
        program_output made = dravik({"report", results, "-o", page});
        ASSERT_EQ(made.exit_code(), 0) << made.err;
        std::string profile = dir / ("profile-" + name);
        ASSERT_EQ(mkdir(profile.c_str(), 0700), 0);
        std::string png = dir / (name + ".png");
        program_output o = screenshot(*browser, page, png, profile);
        ASSERT_FALSE(o.timed_out) << "chromium took over 60 s:\n" << o.err;
        EXPECT_EQ(o.exit_code(), 0) << o.err;
        // Chromium's own ERROR lines (D-Bus, GPU) come on every run; only the
        // page's console matters.
        EXPECT_TRUE(console_lines(o.err).empty()) << o.err;
        ASSERT_TRUE(fs::exists(png)) << o.err;

        program_output pixels = run(python, {page_check, "png", png});
        ASSERT_EQ(pixels.exit_code(), 0) << pixels.err;
        json shot = json::parse(pixels.out);
        EXPECT_EQ(shot["width"], 1280);
        EXPECT_EQ(shot["height"], 1600);
        // A blank page has 0 %; a table and two plots about 1.5 %.
        EXPECT_GE(shot["differing"].get<double>(), 0.005) << pixels.out;
    }
}

// ---- refusals and edge cases ----

TEST(ReportInput, MissingGnuplotSaysHowToInstallIt) {
    test_dir dir{"report-test"};
    std::string results = dir / "results.json", page = dir / "page.html";
    write_file(results, fixture_text(dir / "X"));
    std::string empty_bin = dir / "bin";
    ASSERT_EQ(mkdir(empty_bin.c_str(), 0700), 0);
    program_output o = dravik({"report", results, "-o", page}, {"PATH=" + empty_bin});
    EXPECT_EQ(o.exit_code(), 2) << o.err;
    EXPECT_NE(o.err.find("gnuplot"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("apt-get install gnuplot-nox"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(page));
}

TEST(ReportInput, UnusableFilesAreNamed) {
    test_dir dir{"report-test"};
    json doc = json::parse(fixture_text(dir / "X"));
    doc["schema_version"] = 99;
    std::string future = dir / "future.json";
    write_file(future, doc.dump());
    std::string not_json = dir / "garbage.json";
    write_file(not_json, "{\"schema\": ");
    struct refusal {
        std::string file;
        std::string says;
    };
    const refusal refusals[] = {
        {future, "schema version 99"},
        {not_json, "not JSON"},
        {dir / "absent.json", "cannot read"},
    };
    for (const refusal &r : refusals) {
        std::string page = dir / "page.html";
        // A good file beside a bad one is refused all the same.
        program_output o = dravik({"report", fixture_dir + "/results.json", r.file, "-o", page});
        EXPECT_EQ(o.exit_code(), 2) << r.file << ": " << o.err;
        EXPECT_NE(o.err.find(r.file), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(page)) << r.file;
    }
}

TEST(ReportInput, EmptyRunsMakeAPageThatSaysSo) {
    test_dir dir{"report-test"};
    json doc = json::parse(fixture_text(dir / "X"));
    doc["runs"] = json::array();
    std::string results = dir / "empty.json", page = dir / "page.html";
    write_file(results, doc.dump());
    // Nothing to plot: gnuplot is not needed, and not looked for.
    std::string empty_bin = dir / "bin";
    ASSERT_EQ(mkdir(empty_bin.c_str(), 0700), 0);
    program_output o = dravik({"report", results, "-o", page}, {"PATH=" + empty_bin});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    std::string html = read_file(page);
    EXPECT_NE(html.find("This results file holds no runs."), std::string::npos);
    EXPECT_NE(html.find("build-7"), std::string::npos);
    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    EXPECT_TRUE(outline["sections"].empty());
    EXPECT_FALSE(outline["elements"].contains("svg"));
}

// A figure or a sample a log axis cannot draw (5e-324 made gnuplot fail,
// and no page was written): the page is written; a figure is left out of
// the scaling plot and named under it, a sample keeps its plots' axes
// linear, as a zero does.
TEST(ReportInput, WhatALogAxisCannotDrawIsLeftOutAndNamed) {
    const struct {
        const char *name;
        const char *fixture;
        const char *field;  // "figure" or "sample"
        double value;
        const char *named;  // in the note under the scaling plot; "" for none
    } cases[] = {
        {"tinyFigure", "results.json", "figure", 5e-324, "5e-324"},
        {"tinyFigureWithSamples", "results-samples.json", "figure", 5e-324, "5e-324"},
        {"hugeFigure", "results.json", "figure", 1e308, "1e+308"},
        {"tinySample", "results-samples.json", "sample", 5e-324, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_dir dir{"report-test"};
        json doc = json::parse(fixture_text(dir / "X", c.fixture));
        // The first configuration of relay_tlock, whose figures and samples
        // otherwise span less than a factor 10.
        json *target = nullptr;
        for (json &run : doc["runs"])
            if (run["key"] == "relay_tlock -P 1 -T 2" && run["repetition"] == 1) target = &run;
        ASSERT_NE(target, nullptr);
        if (std::string(c.field) == "figure")
            (*target)["result"]["usecs_per_call"] = c.value;
        else
            (*target)["series"]["usecs_per_call"][3] = c.value;
        std::string results = dir / "in.json", page = dir / "page.html";
        write_file(results, doc.dump());
        program_output o = dravik({"report", results, "-o", page});
        ASSERT_EQ(o.exit_code(), 0) << o.err;
        json outline = outline_of(page);
        ASSERT_TRUE(outline.is_object());
        std::string html = read_file(page);
        const std::string note = "Left out of the plots, as a log axis cannot show a figure";
        size_t at = html.find(note);
        EXPECT_EQ(at != std::string::npos, *c.named != 0);
        if (*c.named) {
            std::string text = html.substr(at, html.find("</p>", at) - at);
            EXPECT_NE(text.find("<code>relay_tlock -P 1 -T 2</code> repetition 1, " +
                                std::string(c.named) + "."),
                      std::string::npos)
                << text;
        }
        // Every figure of the page drawn: none lost to a failed gnuplot.
        for (const json &section : outline["sections"])
            for (const json &figure : section["figures"])
                EXPECT_EQ(figure["svg"], 1) << section["heading"] << " " << figure["class"];
        if (std::string(c.field) == "sample")
            for (const std::string &cdf : figures_in(html, "relay_tlock", "cdf")) {
                if (cdf.find("<code>relay_tlock -P 1 -T 2</code>") != std::string::npos) {
                    EXPECT_EQ(cdf.find("(log scale)"), std::string::npos);
                }
            }
    }
}

TEST(ReportInput, VersionOneFileAndFailedRuns) {
    // A version 1 file has no repetitions: every run is repetition 1. A
    // configuration whose run failed gets its section entry without a plot.
    test_dir dir{"report-test"};
    json doc = json::parse(fixture_text(dir / "X"));
    doc["schema_version"] = 1;
    json runs = json::array();
    for (json run : doc["runs"]) {
        if (run["repetition"] != 1) continue;
        run.erase("repetition");
        if (run["key"] == "relay_tlock -P 4 -T 1") {
            run["status"] = "timeout";
            run["message"] = "no result within <120> s";
            run["result"] = nullptr;
            run["stats"] = nullptr;
            run["distribution"] = nullptr;
        }
        runs.push_back(run);
    }
    doc["runs"] = runs;
    std::string results = dir / "v1.json", page = dir / "page.html";
    write_file(results, doc.dump());
    program_output o = dravik({"report", results, "-o", page});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    json outline = outline_of(page);
    ASSERT_TRUE(outline.is_object());
    ASSERT_EQ(outline["sections"].size(), 3u);
    const json &tlock = outline["sections"][0];
    EXPECT_EQ(tlock["heading"], "relay_tlock");
    int with_svg = 0, without = 0;
    for (const json &figure : tlock["figures"])
        if (figure["class"] == "histogram") (figure["svg"] == 1 ? with_svg : without)++;
    EXPECT_EQ(with_svg, 4);
    EXPECT_EQ(without, 1);
    std::string html = read_file(page);
    EXPECT_NE(html.find("repetition 1 of 1"), std::string::npos);
    EXPECT_NE(html.find("no result within &lt;120&gt; s"), std::string::npos);
    const json &summary = outline["tables"]["summary-1"];
    ASSERT_GE(summary.size(), 3u);
    EXPECT_EQ(summary[2][0], "relay_tlock");
    EXPECT_EQ(summary[2][5], "timeout") << summary[2];
}

// ---- choosing the plots of a large file: --only and --max-plots ----

// The fixture's three variants of five configurations each: 3 scaling
// plots and 15 histograms.
constexpr int fixture_plots = 18;

class ReportChoice : public ::testing::Test {
  protected:
    void SetUp() override {
        results = dir / "results.json";
        write_file(results, fixture_text(dir / "X"));
        program_output o = page_with({});
        ASSERT_EQ(o.exit_code(), 0) << o.err;
        full = outline_of(page);
        ASSERT_TRUE(full.is_object());
    }

    // The page with these options added; its text in html.
    program_output page_with(const std::vector<std::string> &options,
                             const std::vector<std::string> &env = {}) {
        std::vector<std::string> args = {"report", results, "-o", page};
        args.insert(args.end(), options.begin(), options.end());
        program_output o = dravik(args, env);
        html = o.exit_code() == 0 ? read_file(page) : "";
        return o;
    }

    // The text of the section headed heading, empty when there is none.
    std::string section_text(const std::string &heading) const {
        size_t at = html.find("<h2>" + heading + "</h2>");
        if (at == std::string::npos) return "";
        return html.substr(at, html.find("</section>", at) - at);
    }

    test_dir dir{"report-test"};
    std::string results, page = dir / "page.html", html;
    json full;
};

// What one section of the outline holds.
struct section_figures {
    std::string heading;
    int scaling = 0;     // drawn
    int histograms = 0;  // drawn
};

std::vector<section_figures> figures_of(const json &outline) {
    std::vector<section_figures> out;
    for (const json &section : outline["sections"]) {
        section_figures s;
        s.heading = section["heading"];
        for (const json &figure : section["figures"]) {
            if (figure["svg"] != 1) continue;
            (figure["class"] == "scaling" ? s.scaling : s.histograms)++;
        }
        out.push_back(s);
    }
    return out;
}

TEST_F(ReportChoice, OnlyKeepsTheMatchingKeysSectionsButEveryTable) {
    const std::string nbio = "nbio_toggle `touch " + (dir / "X") + "`";
    struct only_case {
        const char *only;
        std::vector<std::pair<std::string, int>> sections;  // heading, histograms
    };
    const only_case cases[] = {
        // Threads and N = 1 of one variant.
        {"^relay_tlock -P 1 ", {{"relay_tlock", 3}}},
        // One configuration of every variant, in the plan's order still.
        {"-P 4 -T 1$", {{"relay_tlock", 1}, {"relay_seclock", 1}, {nbio, 1}}},
        // Found anywhere in the key, as run and compare find it.
        {"seclock", {{"relay_seclock", 5}}},
    };
    for (const only_case &c : cases) {
        program_output o = page_with({"--only", c.only});
        ASSERT_EQ(o.exit_code(), 0) << c.only << ": " << o.err;
        json outline = outline_of(page);
        ASSERT_TRUE(outline.is_object());
        std::vector<section_figures> got = figures_of(outline);
        ASSERT_EQ(got.size(), c.sections.size()) << c.only << ": " << outline["sections"].dump();
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].heading, c.sections[i].first) << c.only;
            EXPECT_EQ(got[i].scaling, 1) << c.only << ": " << got[i].heading;
            EXPECT_EQ(got[i].histograms, c.sections[i].second) << c.only << ": " << got[i].heading;
        }
        // The files, the machine, the summary and the batches hold every key.
        EXPECT_EQ(outline["tables"], full["tables"]) << c.only;
        EXPECT_NE(html.find("id=\"only\""), std::string::npos) << c.only;
        EXPECT_NE(html.find("<code>--only " + dravik::html_escape(c.only) + "</code>"),
                  std::string::npos)
            << c.only;
        EXPECT_EQ(html.find("id=\"plots-left-out\""), std::string::npos) << c.only;
    }
}

TEST_F(ReportChoice, MaxPlotsDrawsTheFirstAndNamesWhatWasLeftOut) {
    struct limit_case {
        const char *max_plots;
        int drawn;
        // Drawn in each section (relay_tlock, relay_seclock, nbio_toggle):
        // every scaling plot first, then the histograms in page order.
        std::vector<int> scaling, histograms;
    };
    const limit_case cases[] = {
        {"1", 1, {1, 0, 0}, {0, 0, 0}},
        {"3", 3, {1, 1, 1}, {0, 0, 0}},
        {"5", 5, {1, 1, 1}, {2, 0, 0}},
        // Decimal, not octal.
        {"010", 10, {1, 1, 1}, {5, 2, 0}},
        {"18", 18, {1, 1, 1}, {5, 5, 5}},
        {"500", 18, {1, 1, 1}, {5, 5, 5}},
    };
    for (const limit_case &c : cases) {
        program_output o = page_with({"--max-plots", c.max_plots});
        ASSERT_EQ(o.exit_code(), 0) << c.max_plots << ": " << o.err;
        json outline = outline_of(page);
        ASSERT_TRUE(outline.is_object());
        EXPECT_EQ(outline["elements"].value("svg", 0), c.drawn) << c.max_plots;
        std::vector<section_figures> got = figures_of(outline);
        ASSERT_EQ(got.size(), 3u) << c.max_plots;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].scaling, c.scaling[i]) << c.max_plots << ": " << got[i].heading;
            EXPECT_EQ(got[i].histograms, c.histograms[i]) << c.max_plots << ": " << got[i].heading;
            // A histogram left out is named by its key in its section.
            std::string text = section_text(got[i].heading);
            EXPECT_EQ(text.find("Histograms left out:") != std::string::npos, c.histograms[i] < 5)
                << c.max_plots << ": " << got[i].heading;
        }
        EXPECT_EQ(outline["tables"], full["tables"]) << c.max_plots;

        int left = fixture_plots - c.drawn;
        size_t note = html.find("<p class=\"note\" id=\"plots-left-out\">");
        if (left == 0) {
            EXPECT_EQ(note, std::string::npos) << c.max_plots;
            EXPECT_EQ(o.err, "") << c.max_plots;
            continue;
        }
        ASSERT_NE(note, std::string::npos) << c.max_plots;
        std::string said = html.substr(note, html.find("</p>", note) - note);
        EXPECT_NE(said.find("draws " + std::to_string(c.drawn) +
                            " of its 18 plots: " + std::to_string(left) + " left out"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("--only REGEX"), std::string::npos) << said;
        EXPECT_NE(said.find("--max-plots N"), std::string::npos) << said;
        EXPECT_NE(o.err.find(std::to_string(left) + " of 18 plots left out"), std::string::npos)
            << o.err;
    }

    // The left-out keys are the last of the page: with 5, relay_tlock's
    // first two histograms are drawn and its next one is named.
    ASSERT_EQ(page_with({"--max-plots", "5"}).exit_code(), 0);
    std::string tlock = section_text("relay_tlock");
    size_t named = tlock.find("Histograms left out:");
    ASSERT_NE(named, std::string::npos);
    EXPECT_NE(tlock.find("<code>relay_tlock -P 1 -T 4</code>", named), std::string::npos) << tlock;
    EXPECT_EQ(tlock.find("<code>relay_tlock -P 1 -T 2</code>", named), std::string::npos) << tlock;
}

TEST_F(ReportChoice, NoPlotsAtAllNeedsNoGnuplot) {
    std::string empty_bin = dir / "bin";
    ASSERT_EQ(mkdir(empty_bin.c_str(), 0700), 0);
    const std::vector<std::string> cases[] = {
        {"--max-plots", "0"},
        {"--max-plots", "0", "--only", "relay_tlock"},
    };
    for (const std::vector<std::string> &options : cases) {
        program_output o = page_with(options, {"PATH=" + empty_bin});
        ASSERT_EQ(o.exit_code(), 0) << options.back() << ": " << o.err;
        json outline = outline_of(page);
        ASSERT_TRUE(outline.is_object());
        EXPECT_FALSE(outline["elements"].contains("svg"));
        EXPECT_EQ(outline["tables"], full["tables"]);
        EXPECT_NE(html.find("id=\"plots-left-out\""), std::string::npos);
        EXPECT_NE(html.find("The scaling plot was left out"), std::string::npos);
        EXPECT_NE(html.find("Histograms left out: <code>relay_tlock -P 1 -T 1</code>"),
                  std::string::npos);
    }
}

TEST_F(ReportChoice, BadChoicesAreUsageErrors) {
    struct bad_case {
        std::vector<std::string> options;
        const char *says;
    };
    const bad_case cases[] = {
        {{"--max-plots", "-1"}, "--max-plots -1: not a whole number from 0 to 1000000"},
        {{"--max-plots", "1.5"}, "not a whole number"},
        {{"--max-plots", "0x10"}, "not a whole number"},
        {{"--max-plots", "5x"}, "not a whole number"},
        {{"--max-plots", ""}, "not a whole number"},
        {{"--max-plots", " 5"}, "not a whole number"},
        {{"--max-plots", "1000001"}, "not a whole number"},
        {{"--max-plots", "99999999999999999999999"}, "not a whole number"},
        {{"--only", "relay_(tlock"}, "not a valid regular expression"},
        // A typo would give a page without a single plot.
        {{"--only", "zzz"}, "--only 'zzz' matches no key of the results files"},
    };
    for (const bad_case &c : cases) {
        fs::remove(page);
        program_output o = page_with(c.options);
        EXPECT_EQ(o.exit_code(), 2) << c.options.back() << ": " << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "") << c.options.back();
        EXPECT_FALSE(fs::exists(page)) << c.options.back();
    }
}

// ---- gnuplot that fails or hangs (fakes in a PATH of their own) ----

class ReportGnuplot : public ::testing::Test {
  protected:
    void SetUp() override {
        results = dir / "results.json";
        page = dir / "page.html";
        bin = dir / "bin";
        ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
        write_file(results, fixture_text(dir / "X"));
    }
    void fake_gnuplot(const std::string &script) {
        std::string path = bin + "/gnuplot";
        write_file(path, script);
        ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    }
    test_dir dir{"report-test"};
    std::string results, page, bin;
};

TEST_F(ReportGnuplot, ItsErrorIsInTheMessage) {
    fake_gnuplot("#!/bin/sh\necho 'line 7: undefined variable: nothing' >&2\nexit 1\n");
    program_output o = dravik({"report", results, "-o", page}, {"PATH=" + bin});
    EXPECT_EQ(o.exit_code(), 1) << o.err;
    EXPECT_NE(o.err.find("line 7: undefined variable: nothing"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(page));
}

TEST_F(ReportGnuplot, OneThatHangsIsKilled) {
    std::string pid_file = dir / "gnuplot.pid";
    fake_gnuplot("#!/bin/sh\necho $$ > '" + pid_file +
                 "'\necho 'drawing...' >&2\nexec /bin/sleep 100\n");
    program_output o =
        dravik({"report", results, "-o", page, "--gnuplot-timeout", "1"}, {"PATH=" + bin}, 60);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code(), 1) << o.err;
    EXPECT_NE(o.err.find("did not finish within 1 s"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("drawing..."), std::string::npos) << o.err;
    EXPECT_LT(o.seconds, 30);
    pid_t pid = std::atoi(read_file(pid_file).c_str());
    ASSERT_GT(pid, 1);
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "the fake gnuplot " << pid << " lives on";
    EXPECT_FALSE(fs::exists(page));
}

class ReportStopped : public ReportGnuplot, public testing::WithParamInterface<int> {};

// A stop signal while a slow gnuplot (with a child of its own) draws: its
// whole group is ended, the scratch directory removed, no page written, and
// dravik exits with 128 + the signal, as `dravik run` does.
TEST_P(ReportStopped, EndsGnuplotsGroupRemovesTheScratchAndWritesNoPage) {
    const int sig = GetParam();
    std::string pid_file = dir / "gnuplot.pids", scratch = dir / "scratch";
    ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
    fake_gnuplot("#!/bin/sh\nsleep 300 &\necho \"$$ $!\" > '" + pid_file + ".tmp' && mv '" +
                 pid_file + ".tmp' '" + pid_file + "'\nwait\n");
    program_launch launch;
    launch.path = DRAVIK_PATH;
    launch.argv = {DRAVIK_PATH, "report", results, "-o", page};
    std::string path = bin;
    launch.in_child = [path, scratch] {
        setenv("PATH", path.c_str(), 1);
        setenv("TMPDIR", scratch.c_str(), 1);
    };
    started_program report = start_program(launch);
    ASSERT_TRUE(wait_until(60, [&] { return fs::exists(pid_file); }));
    pid_t gnuplot = 0, its_child = 0;
    std::istringstream(read_file(pid_file)) >> gnuplot >> its_child;
    ASSERT_GT(gnuplot, 1);
    ASSERT_GT(its_child, 1);
    EXPECT_FALSE(fs::is_empty(scratch));  // the data and script gnuplot reads
    ASSERT_EQ(kill(report.pid, sig), 0);
    program_output o = finish_program(report, 60);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code(), 128 + sig) << o.err;
    EXPECT_NE(o.err.find(std::string("stopped by SIG") + sigabbrev_np(sig)), std::string::npos)
        << o.err;
    EXPECT_TRUE(fs::is_empty(scratch)) << "the scratch directory was left in " << scratch;
    EXPECT_TRUE(group_gone(gnuplot, 10)) << "gnuplot's group " << gnuplot << " lives on";
    EXPECT_FALSE(fs::exists(page));
}

INSTANTIATE_TEST_SUITE_P(Signals, ReportStopped, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGUSR1),
                         [](const testing::TestParamInfo<int> &i) {
                             return std::string(sigabbrev_np(i.param));
                         });

// ---- the pieces that make the page safe ----

TEST(ReportHtml, EscapesWhatMarkupWouldRead) {
    const std::pair<const char *, const char *> cases[] = {
        {"plain text 1.5", "plain text 1.5"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
        {"&amp;", "&amp;amp;"},
        {"bell\x07", "bell&#65533;"},
        {"`touch x` caf\xc3\xa9", "`touch x` caf\xc3\xa9"},
    };
    for (const auto &[text, escaped] : cases) EXPECT_EQ(dravik::html_escape(text), escaped) << text;
    EXPECT_EQ(dravik::html_escape(std::string("a\0b", 3)), "a&#65533;b");
}

TEST(ReportPlot, SvgGetsItsOwnIdsAndNoProlog) {
    const std::string svg =
        "<?xml version=\"1.0\" encoding=\"utf-8\"  standalone=\"no\"?>\n"
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\">\n"
        "<svg width=\"10\" height=\"10\">\n<defs><path id='gpPt0' d='M0,0'/>"
        "<clipPath id=\"gpclip\"><rect/></clipPath></defs>\n"
        "<use xlink:href='#gpPt0' x='1'/><g clip-path=\"url(#gpclip)\" id=\"gnuplot_plot_1\">"
        "<a href='http://example.invalid/'>x</a></g>\n</svg>\n";
    std::string out = dravik::svg_for_html(svg, "p7-");
    EXPECT_EQ(out.rfind("<svg", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 6), "</svg>");
    EXPECT_NE(out.find("id='p7-gpPt0'"), std::string::npos) << out;
    EXPECT_NE(out.find("xlink:href='#p7-gpPt0'"), std::string::npos) << out;
    EXPECT_NE(out.find("id=\"p7-gpclip\""), std::string::npos) << out;
    EXPECT_NE(out.find("url(#p7-gpclip)"), std::string::npos) << out;
    EXPECT_NE(out.find("id=\"p7-gnuplot_plot_1\""), std::string::npos) << out;
    EXPECT_NE(out.find("href='http://example.invalid/'"), std::string::npos) << out;
    EXPECT_EQ(out.find("id='gpPt0'"), std::string::npos) << out;

    for (const char *active : {"<svg><script>alert(1)</script></svg>",
                               "<svg><g onload=\"alert(1)\"/></svg>", "<g>no picture</g>"})
        EXPECT_THROW(dravik::svg_for_html(active, "p-"), dravik::plot_error) << active;
}

// The rewrite is a scan of its own (a large page has megabytes of SVG): the
// edges of what it takes for an id or a reference.
TEST(ReportPlot, SvgIdsAndActiveContentAtTheEdges) {
    const std::pair<const char *, const char *> rewrites[] = {
        {"<svg><g id='a\"/></svg>", "<svg><g id='a\"/></svg>"},
        {"<svg><use\txlink:href=\"#a.b:c-1\"/></svg>",
         "<svg><use\txlink:href=\"#p-a.b:c-1\"/></svg>"},
        {"<svg><g\nid=\"_x\"/></svg>", "<svg><g\nid=\"p-_x\"/></svg>"},
        {"<svg><a href=\"#\"/><a href=\"x\"/></svg>", "<svg><a href=\"#\"/><a href=\"x\"/></svg>"},
        {"<svg><g id=\"1x\"/></svg>", "<svg><g id=\"1x\"/></svg>"},
        {"<svg><g data-id=\"x\" fill=\"url(#g1)\"/></svg>",
         "<svg><g data-id=\"x\" fill=\"url(#p-g1)\"/></svg>"},
        {"<svg><g fill=\"url(#g1 )\" id=\"y\"></g></svg>",
         "<svg><g fill=\"url(#g1 )\" id=\"p-y\"></g></svg>"},
        {"<svg><text>on = 2, Solution=1</text></svg>",
         "<svg><text>on = 2, Solution=1</text></svg>"},
    };
    for (const auto &[svg, expected] : rewrites)
        EXPECT_EQ(dravik::svg_for_html(svg, "p-"), expected) << svg;
    for (const char *active : {"<svg><SCRIPT>x</SCRIPT></svg>", "<svg><g ONCLICK = \"x\"/></svg>",
                               "<svg><g\nonmouseover=\"x\"/></svg>", "<svg><FOREIGNOBJECT/></svg>"})
        EXPECT_THROW(dravik::svg_for_html(active, "p-"), dravik::plot_error) << active;
}

TEST(ReportPlot, SamplePlotsAtTheirEdgesDrawOrAreRefused) {
    std::string gnuplot;
    try {
        gnuplot = dravik::locate_gnuplot();
    } catch (const dravik::gnuplot_missing &e) {
        GTEST_SKIP() << e.what();
    }
    using rep = dravik::samples_plot::repetition;
    const double nan = std::nan("");
    struct edge_case {
        const char *what;
        std::vector<rep> reps;
        bool drawn;
        bool log_axis;  // of the distribution's x and the time plot's y
    };
    const edge_case cases[] = {
        {"no repetition", {}, false, false},
        {"only samples that are not finite",
         {{1, {nan, INFINITY}, {0.1, 0.2}, {false, false}}},
         false,
         false},
        // One value: gnuplot needs a range around it.
        {"one sample", {{1, {0.25}, {0.001}, {false}}}, true, false},
        {"equal samples", {{1, {3, 3, 3}, {1, 2, 3}, {false, true, false}}}, true, false},
        // A figure at zero has no place on a log axis: the axes stay linear.
        {"zero among them", {{1, {0, 50}, {1, 2}, {false, false}}}, true, false},
        {"a factor 10 exactly", {{1, {1, 10}, {1, 2}, {false, false}}}, true, false},
        {"over a factor 10, two repetitions",
         {{1, {0.05, 0.06}, {1, 2}, {false, false}}, {2, {0.05, 0.9}, {1, 2}, {false, true}}},
         true,
         true},
    };
    for (const edge_case &c : cases) {
        dravik::samples_plot plot;
        plot.repetitions = c.reps;
        dravik::plotter plots(gnuplot, 60);
        int cdf = plots.add_cdf(plot), time = plots.add_time(plot);
        ASSERT_EQ(cdf >= 0, c.drawn) << c.what;
        ASSERT_EQ(time >= 0, c.drawn) << c.what;
        if (!c.drawn) {
            EXPECT_EQ(cdf, -1) << c.what;
            EXPECT_EQ(time, -1) << c.what;
            continue;
        }
        ASSERT_NO_THROW(plots.draw()) << c.what;
        for (int p : {cdf, time}) {
            const std::string &svg = plots.svg(p);
            EXPECT_EQ(svg.find("(log scale)") != std::string::npos, c.log_axis) << c.what;
            for (const rep &r : c.reps)
                EXPECT_NE(svg.find("rep " + std::to_string(r.number)), std::string::npos) << c.what;
        }
    }
}

TEST(ReportPlot, FindsOnlyExecutablesInAbsoluteDirectories) {
    test_dir dir{"report-test"};
    std::string a = dir / "a", b = dir / "b";
    ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
    write_file(a + "/tool", "not executable");
    ASSERT_EQ(chmod((a + "/tool").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((a + "/dir").c_str(), 0700), 0);
    write_file(b + "/tool", "#!/bin/sh\n");
    ASSERT_EQ(chmod((b + "/tool").c_str(), 0700), 0);
    write_file(b + "/dir", "#!/bin/sh\n");
    ASSERT_EQ(chmod((b + "/dir").c_str(), 0700), 0);

    std::string list = ":relative:" + a + ":" + b + "/";
    EXPECT_EQ(dravik::find_in_path("tool", list.c_str()), b + "/tool");
    EXPECT_EQ(dravik::find_in_path("dir", list.c_str()), b + "/dir");
    EXPECT_EQ(dravik::find_in_path("absent", list.c_str()), std::nullopt);
    EXPECT_EQ(dravik::find_in_path("../b/tool", list.c_str()), std::nullopt);
    EXPECT_EQ(dravik::find_in_path("tool", nullptr), std::nullopt);
    // Only absolute entries count: a relative one would run whatever the
    // current directory holds.
    fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(dravik::find_in_path("tool", "b"), std::nullopt);
    fs::current_path(before);
}

}  // namespace
