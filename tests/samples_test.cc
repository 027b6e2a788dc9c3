// SPDX-License-Identifier: Apache-2.0
// DRAVIK_SAMPLES: the document a run writes, read back against what the same
// run printed; the paths it refuses without changing the run; and that an
// unset variable writes nothing.  The probe's cycles cost what the test chose
// (100 us, or 5 ms for the planted slow ones), so positions can be checked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "result_line.h"
#include "run.h"
#include "test_dir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string probe = SAMPLES_PROBE_PATH;
const std::string nbio_toggle = NBIO_TOGGLE_PATH;
constexpr double usual_us = 100;
constexpr double slow_us = 5000;

// samples: the value of DRAVIK_SAMPLES, or unset; cwd: where the program runs.
program_output run_with(const std::string &path, const std::vector<std::string> &args,
                        std::optional<std::string> samples, const std::string &cwd = "/") {
    program_launch launch;
    launch.path = path;
    launch.argv = {path};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in_child = [samples, cwd] {
        if (samples)
            setenv("DRAVIK_SAMPLES", samples->c_str(), 1);
        else
            unsetenv("DRAVIK_SAMPLES");
        if (chdir(cwd.c_str()) != 0) _exit(126);
    };
    return run_program(launch, 60);
}

// The fields after a report line's label: "#      number of samples 43" gives {"43"}.
std::vector<std::string> report_fields(const std::string &out, const std::string &label) {
    std::vector<std::string> words = split_fields("# " + label);
    for (const std::string &line : split_lines(out)) {
        std::vector<std::string> f = split_fields(line);
        if (f.size() > words.size() && std::equal(words.begin(), words.end(), f.begin()))
            return std::vector<std::string>(f.begin() + long(words.size()), f.end());
    }
    return {};
}

class SamplesFile : public ::testing::Test {
  protected:
    json read_document(const std::string &path) {
        std::string text = read_file(path);
        return json::parse(text, nullptr, false);
    }
    test_dir scratch{"samples"};
    std::string dir = scratch.path();
};

// A ring of 60 after some 150 cycles, every 20th of them slow: the document
// holds the last 60 in time order, their end times rise by at least each
// cycle's own cost, the planted slow cycles sit where their cycle numbers put
// them and are marked, and the marks agree with everything the report says
// about the kept set.
TEST_F(SamplesFile, WrappedRingInTimeOrderWithItsOutliersMarked) {
    const int ring = 60, period = 20;
    std::string path = dir + "/samples.json";
    program_output o = run_with(probe,
                                {"-P", "2", "-T", "2", "-r", std::to_string(ring), "-o",
                                 std::to_string(period), "-C", "150", "-D", "1", "-S"},
                                path);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::optional<result_line> r = find_result_line(o.out);
    ASSERT_TRUE(r) << o.out;

    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    json doc = read_document(path);
    ASSERT_FALSE(doc.is_discarded()) << read_file(path);
    EXPECT_EQ(doc["format"], "dravik-samples");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["batch"], r->batch);
    EXPECT_EQ(doc["participants"], 4);
    const json &samples = doc["samples"], &t_us = doc["t_us"], &outlier = doc["outlier"];
    ASSERT_EQ(samples.size(), size_t(ring));
    ASSERT_EQ(t_us.size(), samples.size());
    ASSERT_EQ(outlier.size(), samples.size());

    std::vector<std::string> dropped_field = report_fields(o.out, "data dropped");
    ASSERT_EQ(dropped_field.size(), 1u) << "the ring has not wrapped\n" << o.out;
    long dropped = std::stol(dropped_field[0]);

    std::vector<double> all, kept;
    long marked = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(samples[i].is_number()) << i;
        double v = samples[i].get<double>(), end = t_us[i].get<double>();
        all.push_back(v);
        if (outlier[i].get<bool>())
            ++marked;
        else
            kept.push_back(v);
        // A cycle starts after the one before it ended.
        double since = i == 0 ? end - double(dropped) * usual_us : end - t_us[i - 1].get<double>();
        EXPECT_GE(since + 1e-6, v) << i;
        bool planted = (dropped + long(i) + 1) % period == 0;
        if (planted) {
            EXPECT_GE(v, slow_us - 1) << i;
            EXPECT_TRUE(outlier[i].get<bool>()) << i << ": a planted slow cycle was kept";
        } else {
            EXPECT_GE(v, usual_us - 1) << i;
        }
    }
    EXPECT_EQ(report_fields(o.out, "number of outliers"),
              std::vector<std::string>{std::to_string(marked)});
    EXPECT_EQ(report_fields(o.out, "number of samples"),
              std::vector<std::string>{std::to_string(kept.size())});
    EXPECT_EQ(r->samples, static_cast<long long>(kept.size()));

    // Exact doubles and exact marks: the kept set's median is the result
    // line's figure, and both maxima are the report's.
    ASSERT_FALSE(kept.empty());
    std::sort(kept.begin(), kept.end());
    EXPECT_NEAR(r->usecs, kept[kept.size() / 2], 5.1e-6);
    std::vector<std::string> max = report_fields(o.out, "max");
    ASSERT_EQ(max.size(), 2u) << o.out;
    EXPECT_NEAR(std::stod(max[0]), *std::max_element(all.begin(), all.end()), 5.1e-6);
    EXPECT_NEAR(std::stod(max[1]), kept.back(), 5.1e-6);
}

// A cycle that made no call has no figure: null in its place, its end time
// still given.  With no call at all, every sample is null.
TEST_F(SamplesFile, CycleWithoutCallIsNull) {
    struct {
        const char *name;
        std::string program;
        std::vector<std::string> args;
        std::function<bool(size_t)> is_null;
    } cases[] = {
        {"cycle 3", probe, {"-n", "3", "-C", "10", "-D", "1"}, [](size_t i) { return i == 3; }},
        {"no call", nbio_toggle, {"-B", "-1", "-C", "5", "-D", "1"}, [](size_t) { return true; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + std::string(c.name) + ".json";
        program_output o = run_with(c.program, c.args, path);
        ASSERT_EQ(o.exit_code(), 0) << o.err;
        json doc = read_document(path);
        ASSERT_FALSE(doc.is_discarded()) << read_file(path);
        const json &samples = doc["samples"];
        ASSERT_GT(samples.size(), 5u);
        ASSERT_EQ(doc["t_us"].size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].is_null(), c.is_null(i)) << i << ": " << samples[i];
            EXPECT_TRUE(doc["t_us"][i].is_number()) << i;
            EXPECT_FALSE(doc["outlier"][i].get<bool>()) << i;
        }
    }
}

// A path the harness must not write through: the run prints what it prints
// without the variable and ends the same, one line on standard error names
// the path, and whatever was there is untouched.
struct refused_case {
    const char *name;
    // Makes the path in dir; returns it.
    std::function<std::string(const std::string &dir)> plant;
};

void PrintTo(const refused_case &c, std::ostream *os) {
    *os << c.name;
}

class SamplesRefused : public SamplesFile, public ::testing::WithParamInterface<refused_case> {};

TEST_P(SamplesRefused, RunUnchangedOneLineNamesThePath) {
    std::string path = GetParam().plant(dir);
    auto entries = [this] {
        std::vector<std::string> found;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
            found.push_back(e.path().string() + " " +
                            (e.is_symlink()        ? fs::read_symlink(e.path()).string()
                             : e.is_regular_file() ? read_file(e.path())
                                                   : "/"));
        std::sort(found.begin(), found.end());
        return found;
    };
    std::vector<std::string> before = entries();
    const std::vector<std::string> args = {"-B", "20", "-C", "5", "-D", "1"};
    program_output plain = run_with(nbio_toggle, args, std::nullopt);
    program_output o = run_with(nbio_toggle, args, path);

    EXPECT_EQ(o.exit_code(), plain.exit_code());
    ASSERT_EQ(plain.exit_code(), 0) << plain.err;
    std::vector<std::string> lines = split_lines(o.out), plain_lines = split_lines(plain.out);
    ASSERT_EQ(lines.size(), plain_lines.size()) << o.out;
    EXPECT_EQ(lines[0], plain_lines[0]);
    EXPECT_TRUE(parse_result_line(lines[1])) << lines[1];
    std::vector<std::string> err = split_lines(o.err);
    ASSERT_EQ(err.size(), 1u) << o.err;
    EXPECT_NE(err[0].find(path), std::string::npos) << err[0];
    EXPECT_EQ(entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SamplesRefused,
    ::testing::Values(refused_case{"existing_file",
                                   [](const std::string &dir) {
                                       std::string path = dir + "/samples.json";
                                       FILE *f = std::fopen(path.c_str(), "w");
                                       if (f == nullptr || std::fputs("earlier run\n", f) < 0)
                                           std::abort();
                                       std::fclose(f);
                                       return path;
                                   }},
                      refused_case{"link_to_a_file",
                                   [](const std::string &dir) {
                                       std::string target = dir + "/target";
                                       FILE *f = std::fopen(target.c_str(), "w");
                                       if (f == nullptr || std::fputs("not yours\n", f) < 0)
                                           std::abort();
                                       std::fclose(f);
                                       fs::create_symlink(target, dir + "/samples.json");
                                       return dir + "/samples.json";
                                   }},
                      refused_case{"link_to_nothing",
                                   [](const std::string &dir) {
                                       fs::create_symlink(dir + "/absent", dir + "/samples.json");
                                       return dir + "/samples.json";
                                   }},
                      refused_case{
                          "missing_folder",
                          [](const std::string &dir) { return dir + "/absent/samples.json"; }}),
    [](const auto &row) { return std::string(row.param.name); });

// Unset, the run leaves the folder it runs in as it was and says nothing more.
TEST_F(SamplesFile, UnsetWritesNothing) {
    program_output o = run_with(probe, {"-o", "4", "-C", "10", "-D", "1", "-S"}, std::nullopt, dir);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(find_result_line(o.out)) << o.out;
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
