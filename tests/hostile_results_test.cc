// SPDX-License-Identifier: Apache-2.0
// Results files a careless or hostile user hands to `dravik compare` and
// `dravik report`: each is either refused with status 2 and one line naming
// the file and the reason, or read with its odd figures shown for what they
// are; neither command may abort, crash or block on any of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "files.h"
#include "number_text.h"
#include "run.h"
#include "test_dir.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string base_fixture = std::string(DRAVIK_COMPARE_FIXTURES) + "/base.json";

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The valid fixture with one field set to raw JSON text (which need not be
// anything nlohmann could hold: 1e400, a nesting 100000 deep).
using edit = std::function<void(json &doc, const json &marker)>;
std::function<std::string(const test_dir &)> with(edit change, const std::string &raw) {
    return [change, raw](const test_dir &dir) {
        json doc = json::parse(read_file(base_fixture));
        const json marker = "@hostile@";
        change(doc, marker);
        std::string text = doc.dump(1);
        std::string quoted = marker.dump();
        size_t at = text.find(quoted);
        if (at != std::string::npos) text.replace(at, quoted.size(), raw);
        std::string path = dir / "hostile.json";
        write_file(path, text);
        return path;
    };
}

std::function<std::string(const test_dir &)> changed(std::function<void(json &)> change) {
    return with([change](json &doc, const json &) { change(doc); }, "");
}

std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Every figure of every run: at or below zero, or huge.
void scale_figures(json &doc, double factor) {
    for (json &run : doc["runs"]) {
        run["result"]["usecs_per_call"] = run["result"]["usecs_per_call"].get<double>() * factor;
        for (const char *part : {"raw", "trimmed"})
            for (const char *field : {"min", "max", "mean", "median"}) {
                json &v = run["stats"][part][field];
                v = v.get<double>() * factor;
            }
    }
}

struct hostile_case {
    const char *name;
    std::function<std::string(const test_dir &)> make;  // the file's path
    int compare_status;
    const char *compare_says;  // on standard error for 2, else standard output
    int report_status;
    const char *report_says;  // on standard error for 2, else in the page
    bool all_unsure = false;  // no row of the comparison has a verdict
};

std::ostream &operator<<(std::ostream &out, const hostile_case &c) {
    return out << c.name;
}

auto set_interrupted = [](json &doc, const json &marker) { doc["interrupted"] = marker; };
auto set_mean = [](json &doc, const json &marker) {
    doc["runs"][1]["stats"]["trimmed"]["mean"] = marker;
};

// A version 3 file whose second run has three samples, with the t_us and
// outlier lists given.
void set_series(json &doc, const json &t_us, const json &outlier) {
    doc["schema_version"] = 3;
    doc["runs"][1]["series"] = {{"usecs_per_call", {13.0, 14.0, 13.5}},
                                {"t_us", t_us},
                                {"outlier", outlier},
                                {"recorded", 3},
                                {"stride", 1}};
}
const char *const series_differ =
    "run 1, key \"relay_tlock -P 1 -T 2\": the lists of \"series\" differ in length "
    "(usecs_per_call 3, t_us 2, outlier 3)";

const hostile_case cases[] = {
    {"MeanBeyondDouble", with(set_mean, "1e400"), 2, "out of range", 2, "out of range"},
    {"MeanBelowDouble", with(set_mean, "-1e400"), 2, "out of range", 2, "out of range"},
    {"InterruptedNull", with(set_interrupted, "null"), 2, "\"interrupted\"", 2, "\"interrupted\""},
    {"InterruptedString", with(set_interrupted, "\"yes\""), 2, "\"interrupted\"", 2,
     "\"interrupted\""},
    {"InterruptedNumber", with(set_interrupted, "1"), 2, "\"interrupted\"", 2, "\"interrupted\""},
    {"InterruptedArray", with(set_interrupted, "[true]"), 2, "\"interrupted\"", 2,
     "\"interrupted\""},
    {"InterruptedObject", with(set_interrupted, "{}"), 2, "\"interrupted\"", 2, "\"interrupted\""},
    {"StatusOfAnotherKind",
     with([](json &doc, const json &marker) { doc["runs"][0]["status"] = marker; }, "[\"ok\"]"), 2,
     "\"status\"", 2, "\"status\""},
    {"HostNestedDeep",
     with([](json &doc, const json &marker) { doc["context"]["host"] = marker; }, nested(100000)),
     2, "nested deeper", 2, "nested deeper"},
    {"RunWarningsNestedDeep",
     with([](json &doc, const json &marker) { doc["runs"][2]["warnings"] = marker; },
          nested(100000)),
     2, "nested deeper", 2, "nested deeper"},
    {"Directory",
     [](const test_dir &dir) {
         std::string path = dir / "results.json";
         mkdir(path.c_str(), 0700);
         return path;
     },
     2, "is a directory", 2, "is a directory"},
    // Opened for reading, a FIFO without a writer blocks: the run's bound
    // below fails the case if it does.
    {"Fifo",
     [](const test_dir &dir) {
         std::string path = dir / "results.json";
         mkfifo(path.c_str(), 0600);
         return path;
     },
     2, "not a regular file", 2, "not a regular file"},
    {"CharacterDevice", [](const test_dir &) { return std::string("/dev/zero"); }, 2,
     "not a regular file", 2, "not a regular file"},
    // Sparse: it costs no disk.
    {"LargerThanTheBound",
     [](const test_dir &dir) {
         std::string path = dir / "results.json";
         int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         if (fd >= 0) {
             if (ftruncate(fd, (off_t(256) << 20) + 1) != 0) path += ".not-made";
             close(fd);
         }
         return path;
     },
     2, "larger than 256 MiB", 2, "larger than 256 MiB"},
    // A series is read by index across its three lists: lists of different
    // lengths, or of the wrong kind, cannot be read at all.
    {"SeriesListsDiffer", changed([](json &doc) {
         set_series(doc, {1.0, 2.0}, {false, false, false});
     }),
     2, series_differ, 2, series_differ},
    {"SeriesOutlierNotBoolean", changed([](json &doc) {
         set_series(doc, {1.0, 2.0, 3.0}, {0, 1, 0});
     }),
     2, "\"series.outlier\" holds a number", 2, "\"series.outlier\" holds a number"},
    // Read, but no ratio is drawn from them and the plots leave them out.
    {"NegativeFigures", changed([](json &doc) { scale_figures(doc, -1); }), 0,
     "(new figure at or below zero)", 0, "left out of the plot", true},
    // Huge but finite: the verdicts stand, every figure in exponent form.
    {"HugeFigures", changed([](json &doc) { scale_figures(doc, 1e60); }), 1, "1.0000e+60", 0,
     "1.000e+61"},
    // So huge that their spread would overflow double: the comparison works
    // on their logarithms, so its verdicts stand here too.
    {"HugeBeyondTheSpread", changed([](json &doc) { scale_figures(doc, 1e300); }), 1, "1.0000e+300",
     0, "e+300"},
};

class HostileResults : public ::testing::TestWithParam<hostile_case> {};

// What no output of dravik may hold, whatever the input: a NaN, and a
// number written out in hundreds of digits.
void expect_sane_numbers(const std::string &text, const std::string &what) {
    static const std::regex nan("\\bnan\\b", std::regex::icase);
    EXPECT_FALSE(std::regex_search(text, nan)) << what << ":\n" << text;
    static const std::regex long_number("[0-9]{40}");
    EXPECT_FALSE(std::regex_search(text, long_number)) << what << ":\n" << text;
}

// A refusal: status 2, nothing on standard output, one line naming the file.
void expect_refusal(const program_output &o, const std::string &path, const std::string &says,
                    const std::string &command) {
    ASSERT_TRUE(o.exited()) << command << ": ended by signal " << o.signal() << "\n" << o.err;
    EXPECT_EQ(o.exit_code(), 2) << command << ":\n" << o.out << o.err;
    std::vector<std::string> lines = split_lines(o.err);
    ASSERT_EQ(lines.size(), 1u) << command << ":\n" << o.err;
    EXPECT_NE(lines[0].find(path + ": "), std::string::npos) << command << ": " << lines[0];
    EXPECT_NE(lines[0].find(says), std::string::npos) << command << ": " << lines[0];
}

TEST_P(HostileResults, CompareAndReportRefuseOrShowThemSanely) {
    const hostile_case &c = GetParam();
    test_dir dir{"hostile-test"};
    std::string path = c.make(dir);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;

    program_output compared = run(DRAVIK_PATH, {"compare", base_fixture, path}, 20);
    ASSERT_FALSE(compared.timed_out) << "compare blocked on " << path;
    if (c.compare_status == 2) {
        expect_refusal(compared, path, c.compare_says, "compare");
        EXPECT_EQ(compared.out, "");
    } else {
        ASSERT_TRUE(compared.exited()) << compared.err;
        EXPECT_EQ(compared.exit_code(), c.compare_status) << compared.out << compared.err;
        EXPECT_NE(compared.out.find(c.compare_says), std::string::npos) << compared.out;
        // A ratio of figures that are no times says nothing.
        if (c.all_unsure) {
            for (const char *verdict : {" faster", " slower", " same"})
                EXPECT_EQ(compared.out.find(verdict), std::string::npos) << verdict << compared.out;
        }
        for (const char *format : {"table", "markdown", "csv", "json"}) {
            program_output o =
                run(DRAVIK_PATH, {"compare", base_fixture, path, "--format", format}, 20);
            EXPECT_EQ(o.exit_code(), c.compare_status) << format << ": " << o.err;
            expect_sane_numbers(o.out, format);
        }
    }
    expect_sane_numbers(compared.err, "compare's standard error");

    std::string page = dir / "page.html";
    program_launch launch;
    launch.path = DRAVIK_PATH;
    launch.argv = {DRAVIK_PATH, "report", path, "-o", page};
    std::string tmpdir = dir.path();
    launch.in_child = [tmpdir] { setenv("TMPDIR", tmpdir.c_str(), 1); };
    program_output reported = run_program(launch, 60);
    ASSERT_FALSE(reported.timed_out) << "report blocked on " << path;
    if (c.report_status == 2) {
        expect_refusal(reported, path, c.report_says, "report");
        EXPECT_FALSE(fs::exists(page));
    } else {
        ASSERT_TRUE(reported.exited()) << reported.err;
        EXPECT_EQ(reported.exit_code(), c.report_status) << reported.err;
        std::string html = read_file(page);
        EXPECT_NE(html.find(c.report_says), std::string::npos) << page;
        expect_sane_numbers(html, "the page");
    }
    expect_sane_numbers(reported.err, "report's standard error");
}

INSTANTIATE_TEST_SUITE_P(Files, HostileResults, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<hostile_case> &p) {
                             return p.param.name;
                         });

// Ordinary figures print as "%.*f" always did; only those no fixed form can
// hold readably change.
TEST(NumberText, FixedUnlessHugeAndNeverNan) {
    for (double v : {0.0, 0.521, -3.25, 123456.789, 1e-9, 999999999999999.0, -1e14})
        for (int decimals : {0, 2, 5}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
            EXPECT_EQ(dravik::number_text(v, decimals, "-"), expected) << v << " " << decimals;
        }
    struct odd_case {
        double value;
        const char *printed;
    };
    const odd_case odd[] = {
        {1e15, "1.00000e+15"}, {-1.5e308, "-1.50000e+308"},
        {std::nan(""), "-"},   {-std::nan(""), "-"},
        {HUGE_VAL, "-"},       {-HUGE_VAL, "-"},
    };
    for (const odd_case &c : odd) EXPECT_EQ(dravik::number_text(c.value, 5, "-"), c.printed);
    EXPECT_EQ(dravik::number_text(2e300, 0, 3, "?"), "2.000e+300");
}

}  // namespace
