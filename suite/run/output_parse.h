// SPDX-License-Identifier: Apache-2.0
// Reading what a benchmark program printed with -W: the result line, the
// statistics block, the distribution and the warnings.  Every line is matched
// by its label as the programs print it, and a line that matches nothing is
// reported with its number, never skipped: a run whose output cannot be read
// must not pass for a measurement.  Pure functions over text.
#ifndef DRAVIK_SUITE_OUTPUT_PARSE_H
#define DRAVIK_SUITE_OUTPUT_PARSE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik {

// The result line's seven fields and the module's column (empty for most).
struct result_line {
    std::string name;
    int prc = 0;
    int thr = 0;
    double usecs_per_call = 0;
    long long samples = 0;
    long long errors = 0;
    long long cnt_per_samp = 0;
    std::string module;
};

// One column of the statistics block, in the order the rows are printed.
struct stats_column {
    double min = 0, max = 0, mean = 0, median = 0, stddev = 0, std_error = 0, confidence99 = 0,
           skew = 0, kurtosis = 0, time_correlation = 0;
};

struct report_stats {
    stats_column raw;
    stats_column trimmed;
    double elapsed_s = 0;
    long long samples = 0;
    long long outliers = 0;
    long long getnsecs_overhead = 0;
};

struct bucket_row {
    double lower = 0;
    long long count = 0;
    std::optional<double> mean;  // nullopt for an empty bucket ("-")
};

struct report_distribution {
    std::vector<bucket_row> buckets;
    std::optional<long long> not_finite;  // the "not finite" row, when printed
    long long tail_count = 0;             // the "> 95%" row
    std::optional<double> tail_mean;
    std::optional<double> mean_of_95;  // nullopt when printed "-"
    std::optional<double> p95;
    std::optional<long long> data_dropped;  // the "data dropped" line, when printed
};

struct program_output {
    std::optional<result_line> result;
    bool report = false;        // the STATISTICS header was printed
    bool zero_samples = false;  // ... and the report stopped at "zero samples"
    std::optional<report_stats> stats;
    std::optional<report_distribution> distribution;
    // The warning lines without their leading "#     ", and "panic!" where
    // the program printed it.
    std::vector<std::string> warnings;
};

struct parse_result {
    bool ok = false;
    program_output output;
    // When not ok: the 1-based number of the line at fault (0 when a part is
    // missing at the end), the line as printed and why it does not fit.
    int line_number = 0;
    std::string line;
    std::string why;
};

// Parses a program's standard output.  With report_expected (a run with -W),
// a missing detailed report is a fault.
parse_result parse_output(std::string_view text, bool report_expected);

// Whether the run measured nothing because every call failed: the result
// line's errors reach the calls of every sample recorded (kept, trimmed as
// outliers, or dropped from the full ring), each sample being a batch of
// every participant.  A set-up hook's failures count as errors too, so the
// errors may pass the calls.  False without the statistics block.
bool every_call_failed(const program_output &output);

// Text to number the way the programs' output needs: strtod, so that "nan",
// "-nan", "inf" and "-inf" read; the whole text must be the number.
std::optional<double> read_double(std::string_view text);
std::optional<long long> read_integer(std::string_view text);

// A usecs/call figure: a finite decimal number at or above zero, in the
// programs' fixed form or in exponent form ("1.5e-3"); not "nan", "inf",
// hexadecimal, a negative number, nor one beyond double's range either way
// ("1e400", "1e-400").  -0 reads as 0.
std::optional<double> read_figure(std::string_view text);

}  // namespace dravik

#endif
