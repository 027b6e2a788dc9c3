// SPDX-License-Identifier: Apache-2.0
// Facts about runs that every command derives the same way: a run's figure,
// the median of figures, the run that stands for a key, the quantization
// and error flags.
#ifndef DRAVIK_SUITE_RUN_FACTS_H
#define DRAVIK_SUITE_RUN_FACTS_H

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results_model.h"
#include "spread.h"  // median_of, which every reader of figures takes

namespace dravik {

// The start of the warning a program prints when its batches are too short
// for the clock.
constexpr std::string_view quantization_warning = "Quantization error likely";

// A program's warnings hold the quantization warning.
bool warned_of_quantization(const std::vector<std::string> &warnings);
bool warned_of_quantization(const run_entry &run);

// The run's result line counted errors.
bool counted_errors(const run_entry &run);

// usecs/call of the run's result line, whatever its status.
std::optional<double> figure_of(const run_entry &run);
// The figure of a run that ended ok, when it is finite: what a summary shows.
std::optional<double> ok_figure_of(const run_entry &run);

// Of figures in file order (nullopt where a run has none), the place of the
// one that stands for them all: the median's (of the two middle ones, the
// earlier in the file); 0 when none has a figure; nullopt for no runs.
std::optional<size_t> representative_index(const std::vector<std::optional<double>> &figures);

// The run of a key that stands for it: the one whose figure is the median
// (of the two middle ones, the earlier in the file); the first run when no
// figure is available; nullptr for no runs.
const run_entry *single_run_of(const std::vector<const run_entry *> &runs);

// A key's counters per participant-call: each getrusage counter the median
// over its ok runs, each perf counter the median over its ok counted runs
// (only they have them); a counter no run counted usably is left out.
// Nothing here is a figure: a counted run's usecs/call is not read.
std::map<std::string, double> counters_of_key(const std::vector<const run_entry *> &runs,
                                              const std::vector<const run_entry *> &counted);

}  // namespace dravik

#endif
