// Matching the runs of two results files and turning each matched key into
// a row: which runs are a key's repetitions, which run stands for a side
// with too few of them, the tags a row carries, and how the two machine
// contexts differ.
#ifndef DRAVIK_SUITE_COMPARE_MATCH_H
#define DRAVIK_SUITE_COMPARE_MATCH_H

#include <string>
#include <vector>

#include "compare_model.h"
#include "results_read.h"
#include "run_facts.h"

namespace dravik {

// With fewer repetitions than this on either side, a row compares one run
// of each side, and run-to-run drift is not in its interval.
constexpr int least_repetitions = 3;

// The row of one key from its runs in each file.
compare_row compare_key(const std::string &key, const std::vector<const run_entry *> &base,
                        const std::vector<const run_entry *> &next, const compare_options &options);

// The context fields of two results files side by side.
std::vector<context_field> diff_contexts(const results_model &base, const results_model &next);

// BASE against each NEW file, a section each; throws std::regex_error for an
// --only expression that does not compile.
comparison compare_files(const results_file &base, const std::vector<results_file> &next,
                         const compare_options &options);

}  // namespace dravik

#endif
