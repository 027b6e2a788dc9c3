// SPDX-License-Identifier: Apache-2.0
// dravik export: the gbench file read back as the charting tools read it
// (support/read_gbench.py) and by Google Benchmark's own compare.py, the
// Bencher Metric Format's fields, and the texts of the converted figures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>

#include "export_formats.h"
#include "files.h"
#include "history_fixture.h"
#include "run.h"

namespace {

// Exercises dravik's export command, mostly by running the program on results files built in
// scratch folders and checking its exit status, its messages and the gbench or bmf text it writes.
// The fixture prepares one results file holding two keys to chart and two runs that must not
// appear, and its tests export that file in different ways. Later tests build their own files for
// awkward figures, or call the number formatting functions directly with many random values. The
// last group exports pairs of files and hands them to compare.py, judging both its JSON dump and
// its printed table; it needs outside tools and is skipped where they are absent, unless DRAVIK_CI
// is set.
class Export : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture object for each test, so each test has its own folder object
    // and its own results file.
    scratch_folder dir;
    std::string results;

    void SetUp() override {
        made_file f;
        f.started = "2026-02-03T04:05:06Z";
        f.label = "glibc 2.36";
        // Figures are usecs/call, one per repetition. The first key's are out of order on purpose
        // of the checks below: the range must come out as 2 to 4, not as first to last, 2 to 3.
        // The second key has a single repetition, which decides whether aggregate rows appear.
        f.keys = {{"nbio_toggle -P 1 -T 1", {2.0, 4.0, 3.0}}, {"relay_tlock -P 2 -T 1", {10.0}}};
        nlohmann::json doc = nlohmann::json::parse(text_of_made(f));
        // A failed run and a run with perf counters on: neither is charted.
        nlohmann::json failed = doc["runs"][0];
        // The copy keeps the figures of runs[0], so only its status can keep it out, and its own
        // key makes it show as an extra name if it gets in.
        failed["key"] = "relay_wakeup -P 1 -T 1";
        failed["status"] = "timeout";
        doc["runs"].push_back(failed);
        nlohmann::json counted = doc["runs"][0];
        counted["key"] = "relay_seclock -P 1 -T 1";
        // This copy keeps its status too, which leaves the flag as the one reason to drop it.
        counted["counted"] = true;
        doc["runs"].push_back(counted);
        results = dir.write("r.json", doc.dump());
    }

    // The arguments are taken by value because the subcommand and the results path are put in
    // front of them; callers pass only what follows the file name.
    program_output export_as(std::vector<std::string> args) {
        args.insert(args.begin(), {"export", results});
        return run(DRAVIK_PATH, args, 60);
    }

    // Each line returned holds name, row type, figure and unit, separated by tabs. The status is
    // checked with EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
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
    // Iteration rows keep the order of the repetitions, 2.0, 4.0, 3.0 usecs times 1000, and the
    // aggregates follow them: the median is 3000 and the mean 9000 / 3 = 3000. The key with one
    // repetition gets its iteration row alone.
    EXPECT_EQ(read_back(out), (std::vector<std::string>{
                                  "nbio_toggle -P 1 -T 1\titeration\t2000\tns",
                                  "nbio_toggle -P 1 -T 1\titeration\t4000\tns",
                                  "nbio_toggle -P 1 -T 1\titeration\t3000\tns",
                                  "nbio_toggle -P 1 -T 1_median\taggregate\t3000\tns",
                                  "nbio_toggle -P 1 -T 1_mean\taggregate\t3000\tns",
                                  "relay_tlock -P 2 -T 1\titeration\t10000\tns",
                              }));
    nlohmann::json doc = nlohmann::json::parse(read_file(out));
    EXPECT_EQ(doc["context"]["date"], "2026-02-03T04:05:06Z");
    EXPECT_EQ(doc["context"]["host_name"], "bench1");
    EXPECT_EQ(doc["context"]["num_cpus"], 4);
    EXPECT_EQ(doc["context"]["cpu_scaling_enabled"], false);  // the performance governor
    // Row 1 is the second repetition of the first key; repetition_index counts from 0.
    const nlohmann::json &second = doc["benchmarks"][1];
    EXPECT_EQ(second["repetition_index"], 1);
    EXPECT_EQ(second["repetitions"], 3);
    EXPECT_EQ(second["iterations"], 50 * 100);  // samples times calls per sample
    // Three iteration rows and two aggregates come first, so index 5 is relay_tlock's only row,
    // whose 2 threads come from -P 2 -T 1.
    EXPECT_EQ(doc["benchmarks"][5]["threads"], 2);
}

TEST_F(Export, GbenchAggregatesOnlyGivesEveryKeyOnePair) {
    program_output o = export_as({"--format", "gbench", "--aggregates-only"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    // Without -o the export goes to standard output, and the reading script needs a file.
    std::string out = dir.write("g.json", o.out);
    // Here the key with one repetition does get a median and a mean, both equal to its 10000 ns,
    // since without its iteration row it would otherwise vanish from the export.
    EXPECT_EQ(read_back(out), (std::vector<std::string>{
                                  "nbio_toggle -P 1 -T 1_median\taggregate\t3000\tns",
                                  "nbio_toggle -P 1 -T 1_mean\taggregate\t3000\tns",
                                  "relay_tlock -P 2 -T 1_median\taggregate\t10000\tns",
                                  "relay_tlock -P 2 -T 1_mean\taggregate\t10000\tns",
                              }));
}

TEST_F(Export, BmfLatencyInNanosecondsWithTheRepetitionsRange) {
    program_output o = export_as({"--format", "bmf"});
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    nlohmann::json doc = nlohmann::json::parse(o.out);
    // Fatal on purpose: indexing a missing key of a non-const JSON object would insert a null, and
    // reading a figure from that throws.
    ASSERT_EQ(doc.size(), 2u) << doc.dump();  // neither the failed nor the counted run
    const nlohmann::json &l = doc["nbio_toggle -P 1 -T 1"]["latency"];
    EXPECT_DOUBLE_EQ(l["value"].get<double>(), 3000);
    // The bounds are the least and greatest repetition, 2.0 and 4.0 usecs, wherever they stand in
    // the run's order.
    EXPECT_DOUBLE_EQ(l["lower_value"].get<double>(), 2000);
    EXPECT_DOUBLE_EQ(l["upper_value"].get<double>(), 4000);
    EXPECT_DOUBLE_EQ(doc["relay_tlock -P 2 -T 1"]["latency"]["value"].get<double>(), 10000);
}

// A refusal means status 2 and a message on standard error that names the offending file or
// option.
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
        // Runs the program directly, not through export_as, because the first case needs a results
        // path of its own.
        program_output o = run(DRAVIK_PATH, c.args, 60);
        // The message prints the format, the fourth argument, so a new case needs at least four
        // arguments.
        EXPECT_EQ(o.exit_code(), 2) << c.args[3];
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
}

// ---- the converted figures' texts ----

// A figure in usecs/call as both formats write it in nanoseconds: the
// shortest text of the product rounded to 15 significant digits, a whole
// value with its ".0" as the JSON writer gives every double.
const struct {
    double usecs;
    // Null marks a figure whose nanoseconds overflow to infinity, so that no text can be expected.
    const char *text;
} converted_cases[] = {
    {0.14905, "149.05"},                     // 149.04999999999998 unrounded
    {0.15301, "153.01"},                     // 153.01000000000002
    {1e-7, "0.0001"},                        // 9.999999999999999e-05
    {5e-324, "4.94e-321"},                   // the least double: still one in ns
    {0.15, "150.0"},                         // whole values
    {3, "3000.0"},                           //
    {123456789012, "123456789012000.0"},     //
    {0.1530100000001, "153.0100000001"},     // 13 digits measured, 13 kept
    {6601.92692868764, "6601926.92868764"},  // nlohmann's dump: 6601926.9286876395
    {1e308, nullptr},                        // inf in ns: left out
};

// Checks the raw text of the program's output, because parsing it would hide the difference: 150
// and 150.0 read back as equal numbers.
TEST(ExportConverted, FiguresWrittenWithoutTheNoiseOfTheProduct) {
    scratch_folder dir;
    for (const auto &c : converted_cases) {
        SCOPED_TRACE(nlohmann::json(c.usecs).dump());
        made_file f;
        // Two equal repetitions: gbench's iteration rows, median and mean,
        // and bmf's value and range all have the one figure.
        f.keys = {{"nbio_toggle -P 1 -T 1", {c.usecs, c.usecs}}};
        std::string results = dir.write("r.json", text_of_made(f));
        const struct {
            const char *format;
            std::vector<std::string> fields;
            // For bmf the one key has one object with each field once. For gbench two iteration
            // rows, a median and a mean make 4.
            size_t each;  // times each field is written
        } formats[] = {
            {"bmf", {"value", "lower_value", "upper_value"}, 1},
            {"gbench", {"real_time", "cpu_time"}, 4},
        };
        for (const auto &format : formats) {
            program_output o = run(DRAVIK_PATH, {"export", results, "--format", format.format}, 60);
            // The file has only this key, so leaving it out leaves nothing to export: that is why
            // the status is 2 here, and not 0 with a warning.
            if (!c.text) {  // no finite number of nanoseconds: nothing to export
                EXPECT_EQ(o.exit_code(), 2) << o.err;
                EXPECT_NE(o.err.find("left out 'nbio_toggle -P 1 -T 1'"), std::string::npos)
                    << o.err;
                continue;
            }
            ASSERT_EQ(o.exit_code(), 0) << o.err;
            for (const std::string &field : format.fields) {
                // The whole number: followed by a comma or the line's end.
                std::string line = "\"" + field + "\": " + c.text;
                size_t found = 0;
                // Counts a match only if the number ends there; a search for 149.05 would
                // otherwise accept 149.0500001 as well. A match at the very end of the output
                // reads the string's terminating null character, which is neither a comma nor a
                // newline, and is not counted.
                for (size_t at = o.out.find(line); at != std::string::npos;
                     at = o.out.find(line, at + 1))
                    if (std::string(",\n").find(o.out[at + line.size()]) != std::string::npos)
                        ++found;
                EXPECT_EQ(found, format.each) << line << o.out;
            }
        }
    }
}

// The significant digits of a JSON number's text: "0.000150" has "15",
// "-1.5e-07" "15".
std::string digits_of(std::string text) {
    // The exponent goes first, or its digits would be counted with the number's.
    if (size_t e = text.find_first_of("eE"); e != std::string::npos) text.resize(e);
    std::string digits;
    for (char ch : text)
        if (ch >= '0' && ch <= '9') digits += ch;
    // Sign and point are gone by now, and zeros at both ends only place the point. "0.000150" has
    // become "0000150": the first non-zero digit is at 4 and the last at 5, so two characters,
    // "15", are kept.
    size_t first = digits.find_first_not_of('0');
    // Zero has no significant digit and gives an empty text, hence a count of 0.
    if (first == std::string::npos) return "";
    return digits.substr(first, digits.find_last_not_of('0') - first + 1);
}

// Zeros at the end of a whole value do not count: "150.0" has 2 digits.
int significant_digits(const std::string &text) {
    return int(digits_of(text).size());
}

TEST(ExportConverted, AnyFigureHasAtMostFifteenDigitsAndKeepsItsValue) {
    // Figures of every magnitude a program prints and beyond, with all 17
    // digits of a double.
    std::mt19937_64 random(20270103);
    // Flooring the exponent gives powers from -12 to 11, so with a mantissa from 1 up to 10 the
    // figures run from 1e-12 to just under 1e12. The fixed seed lets a failure be repeated.
    std::uniform_real_distribution<double> exponent(-12, 12), mantissa(1, 10);
    for (int i = 0; i < 20000; ++i) {
        double usecs = mantissa(random) * std::pow(10.0, std::floor(exponent(random)));
        std::optional<double> ns = dravik::nanoseconds_of(usecs);
        ASSERT_TRUE(ns) << usecs;
        std::string text = dravik::shortest_number_text(*ns);
        ASSERT_LE(significant_digits(text), 15) << nlohmann::json(usecs).dump() << " -> " << text;
        // Rounding to 15 significant digits moves a value by at most 5 parts in 1e15, the worst
        // case being a leading digit of 1, so a relative 1e-14 leaves room for the product's own
        // rounding too.
        ASSERT_NEAR(*ns, usecs * 1000, std::abs(usecs * 1000) * 1e-14) << text;
        // The text must read back as exactly the double it was made from, so the only loss allowed
        // is the rounding in nanoseconds_of.
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), *ns) << text;
    }
    EXPECT_FALSE(dravik::nanoseconds_of(1e308));
    // The two sides of the overflow: the greatest double / 999 * 1000 is about 1.001 times the
    // greatest and infinite, while / 1001 gives about 0.999 times it and stays finite.
    EXPECT_FALSE(dravik::nanoseconds_of(std::numeric_limits<double>::max() / 999));
    EXPECT_TRUE(dravik::nanoseconds_of(std::numeric_limits<double>::max() / 1001));
}

TEST(ExportConverted, ShortestTextIsLaidOutAsTheJsonWriterLaysOutItsOwn) {
    // Never longer than the writer's, and where the digits are the same the
    // texts are one.
    std::mt19937_64 random(7);
    // The range reaches past both ends of what is normal: powers below the least subnormal come
    // out as 0, so zeros and subnormals are among the samples.
    std::uniform_real_distribution<double> exponent(-330, 308), mantissa(1, 10);
    int same_digits = 0;
    for (int i = 0; i < 20000; ++i) {
        double v = mantissa(random) * std::pow(10.0, std::floor(exponent(random)));
        if (i % 3 == 0) v = std::round(v * 1e6) / 1e6;  // short ones too
        if (i % 7 == 0) v = -v;
        // Rounding to six decimals multiplies by 1e6 first, which overflows for values above about
        // 1.8e302; those are dropped here.
        if (!std::isfinite(v)) continue;
        std::string ours = dravik::shortest_number_text(v), its = nlohmann::json(v).dump();
        ASSERT_EQ(std::strtod(ours.c_str(), nullptr), v) << ours;
        ASSERT_LE(significant_digits(ours), significant_digits(its)) << ours << " " << its;
        // The writer sometimes gives more digits than are needed, as 6601926.9286876395 with 17
        // where 15 do, and then the layouts cannot be compared. Only the digit count is held
        // against it in that case.
        if (digits_of(ours) == digits_of(its)) {
            ++same_digits;
            ASSERT_EQ(ours, its);
        }
    }
    // Guards the comparison above: if the digits seldom agreed, the layout check would hardly run
    // and the test would still pass.
    EXPECT_GT(same_digits, 10000);
    // Zeros of both signs, the extremes, and values near the change from plain to exponent
    // notation, such as 0.0001 beside 1e-05.
    for (double v : {0.0, -0.0, 1e15, 1e16, 123456789012345.0, 1e-4, 1e-5, 5e-324, 1e308})
        EXPECT_EQ(dravik::shortest_number_text(v), nlohmann::json(v).dump());
    // And the whole document, with no figure the writer gets wrong, as it writes it.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(R"({
        "context": {"date": "2026-01-01T00:00:00Z", "caches": [], "load_avg": [0.25, 1.5e-05],
                    "odd \u001b text": "\u00e9\n", "none": {}, "on": false, "cpus": 4},
        "benchmarks": [{"name": "k", "real_time": 3000.0, "cpu_time": 149.05}, []],
        "value": {"latency": {"value": 0.0001, "lower_value": 1e+300, "upper_value": 4.94e-321}}
    })");
    // An ordered_json keeps its members in the order they were parsed, so whole texts can be
    // compared. dump ends without a newline, while export_text adds one.
    EXPECT_EQ(dravik::export_text(doc), doc.dump(2) + "\n");
}

// ---- keys that cannot be written, and nothing left ----

TEST(ExportLeftOut, KeysWithoutAFiniteFigureAreNamedAndNothingLeftIsUnusable) {
    const struct {
        const char *what;
        std::vector<made_key> keys;
        bool failed_run_too;  // a timed-out run of another key beside them
        // Leaving out some keys still counts as success, 0; the status is 2 only when no key
        // remains.
        int status;
        std::vector<std::string> written;   // keys in the export
        std::vector<std::string> left_out;  // keys named on standard error
    } cases[] = {
        {"one key of 1e308 us",
         {{"nbio_toggle -P 1 -T 1", {1e308}}, {"relay_tlock -P 2 -T 1", {10.0}}},
         false,
         0,
         {"relay_tlock -P 2 -T 1"},
         {"nbio_toggle -P 1 -T 1"}},
        {"one repetition of 1e308 us leaves out its key",
         {{"nbio_toggle -P 1 -T 1", {0.3, 1e308}}, {"relay_tlock -P 2 -T 1", {10.0, 11.0}}},
         false,
         0,
         {"relay_tlock -P 2 -T 1"},
         {"nbio_toggle -P 1 -T 1"}},
        {"every key of 1e308 us",
         {{"nbio_toggle -P 1 -T 1", {1e308}}},
         false,
         2,
         {},
         {"nbio_toggle -P 1 -T 1"}},
        {"no ok run at all", {}, true, 2, {}, {}},
    };
    scratch_folder dir;
    for (const auto &c : cases)
        for (const char *format : {"bmf", "gbench"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + format);
            made_file f;
            f.keys = c.keys;
            // The case without keys still needs a run that can fail, so it gets one of 1.0 usecs;
            // the loop below then marks each run in the file as timed out.
            if (c.keys.empty()) f.keys = {{"nbio_toggle -P 1 -T 1", {1.0}}};
            nlohmann::json doc = nlohmann::json::parse(text_of_made(f));
            if (c.failed_run_too)
                for (nlohmann::json &r : doc["runs"]) r["status"] = "timeout";
            std::string results = dir.write("r.json", doc.dump());
            std::string out = dir.path + "/out.json";
            // The folder is shared by all the cases, so an export from an earlier one must go: it
            // would make the check that nothing was written fail.
            std::remove(out.c_str());
            program_output o =
                run(DRAVIK_PATH, {"export", results, "--format", format, "-o", out}, 60);
            ASSERT_EQ(o.exit_code(), c.status) << o.err;
            // The message quotes the figure as measured, in usecs, since its value in nanoseconds
            // is infinite.
            for (const std::string &key : c.left_out)
                EXPECT_NE(o.err.find("dravik export: left out '" + key + "': 1e+308 usecs/call"),
                          std::string::npos)
                    << o.err;
            if (c.status == 2) {
                EXPECT_NE(o.err.find("dravik export: nothing to export in " + results),
                          std::string::npos)
                    << o.err;
                struct stat st;
                EXPECT_NE(stat(out.c_str(), &st), 0) << "an export of nothing was written";
                continue;
            }
            std::string text = read_file(out);
            // JSON has no infinity and the nlohmann writer puts null in its place, so a null here
            // would be a figure that should have been left out.
            EXPECT_EQ(text.find("null"), std::string::npos) << text;
            nlohmann::json written = nlohmann::json::parse(text);
            std::vector<std::string> names;
            // In bmf the keys are the members of the top object. In gbench a key has one iteration
            // row per repetition, so 10.0 and 11.0 give two rows of one name; comparing with the
            // last name collected keeps one, which relies on a key's rows being adjacent.
            if (std::string(format) == "bmf")
                for (const auto &[name, value] : written.items()) names.push_back(name);
            else
                for (const nlohmann::json &row : written["benchmarks"])
                    if (row["run_type"] == "iteration" &&
                        (names.empty() || names.back() != row["name"]))
                        names.push_back(row["name"]);
            EXPECT_EQ(names, c.written);
        }
}

// ---- Google Benchmark's compare.py ----

// Debian's libbenchmark-tools, run by Debian's own python3, which has scipy
// (python3-scipy) for compare.py's U test: the first python3 on PATH may be
// another without it.
const char *const compare_py = "/usr/share/benchmark/compare.py";
const char *const debian_python = "/usr/bin/python3";

// Returns the reason compare.py cannot be used, or nullopt when it can. The files are looked for
// first, and scipy is tested by importing it with the same interpreter that will run the script.
std::optional<std::string> compare_py_missing() {
    struct stat st;
    if (stat(compare_py, &st) != 0)
        return std::string(compare_py) + " is not there (apt-get install libbenchmark-tools)";
    if (stat(debian_python, &st) != 0) return std::string(debian_python) + " is not there";
    program_output o = run(debian_python, {"-c", "import scipy.stats"}, 60);
    if (o.exit_code() != 0)
        return std::string(debian_python) + " has no scipy (apt-get install python3-scipy)";
    return std::nullopt;
}

// A macro because GTEST_SKIP and FAIL return from the function they stand in, which has to be the
// test itself. DRAVIK_CI counts as set whatever its value, even empty, and turns the skip into a
// failure.
#define SKIP_WITHOUT_COMPARE_PY()                                                \
    if (std::optional<std::string> missing = compare_py_missing()) {             \
        if (std::getenv("DRAVIK_CI")) FAIL() << *missing << ", and CI needs it"; \
        GTEST_SKIP() << *missing << ": the export is not read by compare.py";    \
    }

struct compare_session {
    program_output printed;
    nlohmann::json dumped;  // -d out.json: one entry per row
};

// Exports both results files as gbench, then compares them with the first as the old side. The
// same path may be given twice, which compares a run with itself.
compare_session compare_exports(const scratch_folder &dir, const std::string &base_results,
                                const std::string &new_results) {
    std::string a = dir.path + "/A.json", b = dir.path + "/B.json", out = dir.path + "/out.json";
    for (const auto &[from, to] : {std::pair{base_results, a}, std::pair{new_results, b}}) {
        program_output e = run(DRAVIK_PATH, {"export", from, "--format", "gbench", "-o", to}, 60);
        EXPECT_EQ(e.exit_code(), 0) << e.err;
    }
    compare_session s;
    s.printed = run(debian_python, {compare_py, "--no-color", "-d", out, "benchmarks", a, b}, 120);
    EXPECT_EQ(s.printed.exit_code(), 0) << s.printed.out << s.printed.err;
    // Parsing without exceptions yields a discarded value for malformed text, so the check below
    // fails and shows the file's content instead of the test ending in a throw.
    s.dumped = nlohmann::json::parse(read_file(out), nullptr, false);
    EXPECT_TRUE(s.dumped.is_array()) << read_file(out);
    return s;
}

// The figures compare.py prints for a row: Time Old, Time New, CPU Old, CPU
// New, the last four words of the first line that starts with the name.
std::vector<std::string> printed_figures(const std::string &printed, const std::string &name) {
    for (const std::string &line : split_lines(printed)) {
        // The space after the name keeps "-T 1" from matching the rows of "-T 1_median" or "-T
        // 10".
        if (line.rfind(name + " ", 0) != 0) continue;
        std::vector<std::string> words;
        std::istringstream in(line.substr(name.size()));
        for (std::string w; in >> w;) words.push_back(w);
        // Taking the words from the end skips the change columns, which stand between the name and
        // the four figures.
        if (words.size() >= 4) return {words.end() - 4, words.end()};
    }
    return {};
}

TEST(ExportCompare, CompareReadsTheSlowerKeyAndTheGeometricMean) {
    SKIP_WITHOUT_COMPARE_PY();
    scratch_folder dir;
    // One key 20 % slower in new.json, the other the same.
    compare_session s =
        compare_exports(dir, EXPORT_FIXTURES "/base.json", EXPORT_FIXTURES "/new.json");
    // Changes are relative to the old figure: 500 to 600 ns is 100 / 500 = 0.2.
    const std::map<std::string, double> change = {{"nbio_toggle -P 1 -T 1", 0.2},
                                                  {"relay_tlock -P 1 -T 2", 0.0}};
    std::map<std::string, int> rows;
    bool geomean = false;
    for (const nlohmann::json &entry : s.dumped) {
        std::string name = entry["name"];
        if (name == "OVERALL_GEOMEAN") {
            // Remembered because the loop alone would pass if the entry were absent. The mean of
            // the six ratios is the sixth root of 1.2 cubed, which is the square root of 1.2,
            // about 1.095, so the change is about 0.095.
            geomean = true;
            // Over the six iteration rows: three at 1.2, three at 1.
            for (const char *field : {"time", "cpu"})
                EXPECT_NEAR(entry["measurements"][0][field].get<double>(), std::sqrt(1.2) - 1,
                            1e-9);
            continue;
        }
        // Only aggregate names carry a suffix to cut. Cutting at the last underscore turns
        // "nbio_toggle -P 1 -T 1_median" into its key, but would shorten an iteration row's name
        // to "nbio".
        std::string key = entry["run_type"] == "aggregate" ? name.substr(0, name.rfind('_')) : name;
        // Stops before change.at, which throws for a name it does not hold.
        ASSERT_EQ(change.count(key), 1u) << name;
        EXPECT_EQ(entry["time_unit"], "ns") << name;
        for (const nlohmann::json &m : entry["measurements"]) {
            EXPECT_NEAR(m["time"].get<double>(), change.at(key), 1e-9) << name;
            EXPECT_NEAR(m["cpu"].get<double>(), change.at(key), 1e-9) << name;
        }
        ++rows[key];
    }
    EXPECT_TRUE(geomean) << s.dumped.dump();
    // Each key's iteration row, its _median and its _mean.
    EXPECT_EQ(rows, (std::map<std::string, int>{{"nbio_toggle -P 1 -T 1", 3},
                                                {"relay_tlock -P 1 -T 2", 3}}));
    EXPECT_EQ(printed_figures(s.printed.out, "nbio_toggle -P 1 -T 1_median"),
              (std::vector<std::string>{"500", "600", "500", "600"}))
        << s.printed.out;
}

TEST(ExportCompare, ARealRunShowsItsFiguresInCompare) {
    SKIP_WITHOUT_COMPARE_PY();
    scratch_folder dir;
    std::string results = dir.path + "/run.json";
    const std::string key = "nbio_toggle -P 1 -T 1";
    program_output r = run(DRAVIK_PATH,
                           {"run", "--only", "^" + key + "$", "--duration", "20", "--min-samples",
                            "5", "--repeat", "2", "--quiet", "--out", results},
                           120);
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    // Both sides come from one results file, so any change reported would come from the export or
    // the comparison and not from timing.
    compare_session s = compare_exports(dir, results, results);
    bool seen = false;
    for (const nlohmann::json &entry : s.dumped)
        if (entry["name"] == key) {
            seen = true;
            for (const nlohmann::json &m : entry["measurements"]) {
                EXPECT_GT(m["real_time"].get<double>(), 0);
                EXPECT_EQ(m["time"].get<double>(), 0);  // the file against itself
            }
        }
    // Without this the test would pass even if the key never reached compare.py, as the checks in
    // the loop would not run.
    EXPECT_TRUE(seen) << s.dumped.dump();
    // Its figure, below a microsecond on most machines, is a whole number of
    // nanoseconds in compare.py's columns, which print whole units: not 0.
    std::vector<std::string> figures = printed_figures(s.printed.out, key);
    ASSERT_EQ(figures.size(), 4u) << s.printed.out;
    for (const std::string &f : figures) EXPECT_NE(f, "0") << s.printed.out;
}

}  // namespace
