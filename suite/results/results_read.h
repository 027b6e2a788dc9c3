// SPDX-License-Identifier: Apache-2.0
// Reading a results file of `dravik run` back, for the commands that work on
// saved results.  The checks here are what makes a file usable at all; what a
// command then does with a run record is its own business.
#ifndef DRAVIK_SUITE_RESULTS_READ_H
#define DRAVIK_SUITE_RESULTS_READ_H

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "results_json.h"
#include "results_key.h"
#include "results_model.h"

namespace dravik {

// A file that cannot be used; the message names the file.
class results_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Schema versions this program reads: 1 (a run per configuration), 2
// (repetitions, each run with its `repetition`) and 3 (what each pilot step
// saw, the batch sources "batch-from" and "load", options.batch_from and
// options.label, the machine-id hash, each run's samples, their percentiles
// and drift), 4 (options.pin_one and context.pin_one: --pin-one's CPU) and 5
// (the looks, --max-repeat and budget of `dravik ab` in options.ab).
constexpr int results_oldest_version = 1;
constexpr int results_newest_version = 5;

// What is read at all: parsing takes about twelve times a file's size in
// memory, and no results file comes near either bound.
constexpr size_t results_largest_file = size_t(256) << 20;
constexpr int results_deepest_nesting = 64;
// The longest key read: the programs' keys are tens of characters, and every
// reader prints, pages and matches keys.
constexpr size_t max_key_length = 4096;

struct results_file {
    std::string path;
    int schema_version = 0;
    results_model model;
};

// Reads and checks path: a regular file of at most results_largest_file
// bytes, JSON nested at most results_deepest_nesting deep with every number
// within double, schema "dravik-results", a version this program knows,
// `runs` a list of records that each have a key, and every field the
// commands read of the kind the writer gives it.
results_file read_results(const std::string &path);

// The runs of one key of a model, in file order.  A counted run (the perf
// counters on) is kept apart: its figure carries their cost, so nothing that
// judges or summarises figures may take it.
struct key_entries {
    std::string key;
    std::vector<const run_entry *> runs;
    std::vector<const run_entry *> counted;
};

// Every key of the model once, in the order of its first appearance; a
// key's counted runs with it, a key of counted runs only left out.
std::vector<key_entries> group_by_key(const results_model &model);

}  // namespace dravik

#endif
