// SPDX-License-Identifier: Apache-2.0
// The model of a results file to and from its JSON.  Reading is lenient:
// it never fails, and a value of no use becomes nullopt or empty, because
// read_results has refused every file whose fields are of the wrong kind
// before it builds the model.  Writing gives the fields in the order the
// format lists them, exactly as `dravik run` writes them.
#ifndef DRAVIK_SUITE_RESULTS_JSON_H
#define DRAVIK_SUITE_RESULTS_JSON_H

#include <nlohmann/json.hpp>
#include <string>

#include "results_model.h"

namespace dravik {

results_model model_of(const nlohmann::json &document);
run_entry run_of(const nlohmann::json &run);
context_record context_of(const nlohmann::json &context);

// The repetition a run belongs to: an integer, clamped to int; 1 when it is
// absent (a version 1 file) or of another kind.
int repetition_of(const nlohmann::json &run);

// Fields in the order the format lists them.
using results_json = nlohmann::ordered_json;

results_json document_json(const results_model &model);
// A run's counters as run_json writes them; null when it has none.
results_json counters_document(const run_entry &run);
// The options object as document_json writes it; null when the file has none.
results_json options_document(const results_model &model);
// The fields of that schema version: before 3 a run has no series,
// percentiles or drift.
results_json run_json(const run_entry &run, int schema_version = 3);
results_json context_json(const context_record &context);

// The text of a document: indented, invalid UTF-8 in program output replaced,
// and the lists of a run's series each on one line.
std::string results_text(const results_json &document);

}  // namespace dravik

#endif
