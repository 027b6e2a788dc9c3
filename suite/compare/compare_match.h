// SPDX-License-Identifier: Apache-2.0
// Matching the runs of two results files and turning each matched key into
// a row: which runs are a key's repetitions, what the test makes of their
// figures, the tags a row carries, and how the two machine contexts differ.
#ifndef DRAVIK_SUITE_COMPARE_MATCH_H
#define DRAVIK_SUITE_COMPARE_MATCH_H

#include <string>
#include <vector>

#include "compare_model.h"
#include "results_read.h"
#include "run_facts.h"

namespace dravik {

// The row of one key from its runs in each file: Yuen's test on the
// repetitions' figures (usecs/call), no verdict with fewer than
// least_repetitions_for_verdict on a side.  Paired by round when told so
// and both sides hold the same rounds once each; a row told so that cannot
// pair is tested unpaired and tagged.
compare_row compare_key(const std::string &key, const std::vector<const run_entry *> &base,
                        const std::vector<const run_entry *> &next, const compare_options &options,
                        repetition_pairing pairing = repetition_pairing::independent);

// The section's rows judged as one comparison: the m rows with an interval
// each at alpha / m (verdict.h), a row whose interval points past the
// threshold but whose p is above alpha / m tagged so.  compare_key judges a
// row alone; compare_files calls this for every section.
void judge_among(compare_section &s, const compare_options &options);

// After judge_among, for the files of a `dravik ab` session judged at its
// looks (most: its --max-repeat): whether more rounds could decide each
// unsure paired row (more_rounds_for), and why a row stopped undecided:
// "too few rounds" at most rounds, "budget spent" before (unless the
// session was interrupted, which stopped every row alike).
void judge_looks(compare_section &s, const compare_options &options, const std::vector<int> &looks,
                 int most, bool interrupted);

// How two files' repetitions stand: by round when they are the two files of
// one `dravik ab` session (each records the same pairing, base and new).
repetition_pairing pairing_of(const results_model &base, const results_model &next);

// The geometric mean of the ratios of the rows that did not fail, with
// its interval over them and its verdict; none from rows without a verdict
// of their own.
geometric_row geometric_of(const std::vector<compare_row> &rows, const compare_options &options);

// The context fields of two results files side by side.
std::vector<context_field> diff_contexts(const results_model &base, const results_model &next);

// BASE against each NEW file, a section each; throws failure (usage) for an
// --only expression key_pattern refuses.
comparison compare_files(const results_file &base, const std::vector<results_file> &next,
                         const compare_options &options);

}  // namespace dravik

#endif
