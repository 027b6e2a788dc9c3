// SPDX-License-Identifier: Apache-2.0
// The documents of `dravik export`, made from the results model.  Runs that
// did not end ok, and runs measured with perf counters on ("counted"), are
// left out: their figures are not the machine's.  Both formats give times
// in nanoseconds, as Google Benchmark writes them by default and as Bencher
// reads latency.
#ifndef DRAVIK_SUITE_EXPORT_FORMATS_H
#define DRAVIK_SUITE_EXPORT_FORMATS_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "results_read.h"

namespace dravik {

struct gbench_choice {
    // Only the _median and _mean rows, one pair per key whatever its
    // repetitions, for tools that chart every row they get.
    bool aggregates_only = false;
};

struct export_document {
    nlohmann::ordered_json json;
    std::size_t keys = 0;  // keys written
    // Keys with ok runs that were left out, each with the reason
    // ("'nbio_toggle -P 1 -T 1': 1e+308 usecs/call is no finite number of
    // nanoseconds"), in file order.
    std::vector<std::string> left_out;
};

// Google Benchmark's JSON: a context and one "iteration" row per ok
// repetition (name = the key, times in ns), with "_median" and "_mean"
// aggregate rows for a key of two or more repetitions.
export_document gbench_document(const results_file &file, const gbench_choice &choice);

// The Bencher Metric Format: per key a "latency" measure in nanoseconds
// (Bencher's unit for it): the median of the repetitions, with the lowest
// and highest as lower_value and upper_value.
export_document bmf_document(const results_file &file);

// A figure in usecs/call in nanoseconds, rounded to 15 significant digits:
// the product carries the noise of binary arithmetic (0.14905 * 1000 is
// 149.04999999999998), and any decimal of 15 digits reads back from its
// double, so the shortest text of the result has at most 15.  No value when
// the product is not finite (1e308 us).
std::optional<double> nanoseconds_of(double usecs);

// The text of an export document: as nlohmann's dump(2) writes it, but each
// converted figure (real_time, cpu_time; value, lower_value, upper_value)
// in the shortest text that reads back as its double, which that writer
// does not always find.  Ends with a newline.
std::string export_text(const nlohmann::ordered_json &doc);

// The shortest text that reads back as value, laid out as the JSON writer
// lays out its numbers: 149.05, 150.0, 0.0001, 1e-05, 4.94e-321, 1e+308.
std::string shortest_number_text(double value);

}  // namespace dravik

#endif
