// SPDX-License-Identifier: Apache-2.0
// The documents of `dravik export`, made from the results model.  Runs that
// did not end ok, and runs measured with perf counters on ("counted"), are
// left out: their figures are not the machine's.
#ifndef DRAVIK_SUITE_EXPORT_FORMATS_H
#define DRAVIK_SUITE_EXPORT_FORMATS_H

#include <nlohmann/json.hpp>

#include "results_read.h"

namespace dravik {

struct gbench_choice {
    // Only the _median and _mean rows, one pair per key whatever its
    // repetitions, for tools that chart every row they get.
    bool aggregates_only = false;
};

// Google Benchmark's JSON: a context and one "iteration" row per ok
// repetition (name = the key, times in us), with "_median" and "_mean"
// aggregate rows for a key of two or more repetitions.
nlohmann::ordered_json gbench_document(const results_file &file, const gbench_choice &choice);

// The Bencher Metric Format: per key a "latency" measure in nanoseconds
// (Bencher's unit for it): the median of the repetitions, with the lowest
// and highest as lower_value and upper_value.
nlohmann::ordered_json bmf_document(const results_file &file);

}  // namespace dravik

#endif
