// SPDX-License-Identifier: Apache-2.0
// The samples a program wrote with DRAVIK_SAMPLES, read back by `dravik run`
// after the run, and what the run's record keeps of them: the series (every
// sample up to samples_kept_at_most, an even share of them beyond), the
// percentiles over all of them and the drift over the kept ones.
#ifndef DRAVIK_SUITE_SAMPLES_READ_H
#define DRAVIK_SUITE_SAMPLES_READ_H

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results_model.h"

namespace dravik {

// The document's three lists, of one length; NaN where it has null.
struct program_samples {
    std::vector<double> usecs_per_call, t_us;
    std::vector<bool> outlier;
    // Its "batch" when a whole number of at least 1 (a pilot step needs it).
    std::optional<long long> batch;
    // Why t_us and outlier do not go with the samples ("" when they do): a
    // pilot step needs none, a run's series both.
    std::string series_fault;
    // "calls" and "counters", when the document has them (per_call unset).
    std::optional<long long> calls;
    std::map<std::string, counter_record> counters;
};

// A record keeps at most this many samples: about 40 bytes each in the
// results file, and the drift's pairs grow with their square.
constexpr size_t samples_kept_at_most = 2000;

// The harness keeps 100000 samples at most, some 4 MB of text.
constexpr size_t samples_file_largest = size_t(64) << 20;

// The one reader of a document {"format": "dravik-samples", "version": 1,
// ...}: its samples, or why it has none to give.
struct samples_document {
    std::optional<program_samples> samples;
    std::string why;
    std::string source;  // the file it was read from, when one; why names it
};
samples_document read_samples_document(std::string_view text);

// The samples with their series; nullopt for any other text, or lists of
// different lengths or kinds.
std::optional<program_samples> parse_samples(const std::string &text);

// The text of the regular file at path (never read through a link), which
// is removed; nullopt with why when it is missing, not a regular file or
// too large.
std::optional<std::string> take_samples_text(const std::string &path, std::string &why);

// take_samples_text, then parse_samples.
std::optional<program_samples> take_samples_file(const std::string &path);

// The record with the series, percentiles and drift of the samples, and
// the counters per participant-call.
void add_samples(run_entry &record, const program_samples &samples);

}  // namespace dravik

#endif
