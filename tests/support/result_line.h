// SPDX-License-Identifier: Apache-2.0
// Reads a benchmark program's result line back into its columns, strictly:
// "%-12s %3d %3d %12.5f %12d %8lld %8d %s", so that a column that moved,
// lost its padding or holds trailing text is a failure, not a number.
#ifndef DRAVIK_TESTS_SUPPORT_RESULT_LINE_H
#define DRAVIK_TESTS_SUPPORT_RESULT_LINE_H

#include <optional>
#include <string>

struct result_line {
    std::string name;  // the test name, a single word here
    int procs = 0;
    int threads = 0;
    double usecs = 0;  // per call; may be inf or nan
    long long samples = 0;
    long long errors = 0;
    int batch = 0;       // cnt/samp: the -B in force
    std::string module;  // the module's own last column, "" for most
};

// nullopt unless the whole line has the result line's shape.
std::optional<result_line> parse_result_line(const std::string &line);

// The one result line among the lines of out; nullopt when there is none or
// there are several.
std::optional<result_line> find_result_line(const std::string &out);

#endif
