// SPDX-License-Identifier: Apache-2.0
// The results of `dravik run` as CSV (--csv FILE), for spreadsheets and
// scripts that want one table: one row per run, RFC 4180 (fields quoted when
// they hold a comma, a quote or a line break; CRLF after every row), an empty
// cell where the results file has null or nothing, the list cells
// (module_options, warnings) joined with "; ".
#ifndef DRAVIK_SUITE_CSV_EXPORT_H
#define DRAVIK_SUITE_CSV_EXPORT_H

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "results_model.h"

namespace dravik {

// One field as RFC 4180 writes it: in double quotes, a quote doubled, when
// it holds a comma, a quote, a CR or an LF; as it is otherwise.  Every CSV
// of dravik quotes through it.
std::string csv_field(std::string_view field);

// The header row, in this order.
constexpr size_t csv_column_count = 40;
extern const std::array<const char *, csv_column_count> csv_columns;

// The whole CSV text of a results document (schema version 1 to 3): the
// header, then the runs in file order.  A version 1 run has repetition 1;
// a run of an earlier version than 3 has empty percentile and drift cells.
std::string results_csv(const results_model &results);
// The same of a document as read from its text (model_of).
std::string results_csv(const nlohmann::json &results);

// results_csv written to path atomically (write_file_atomically); throws
// write_error naming the path.
void write_results_csv(const std::string &path, const results_model &results);
void write_results_csv(const std::string &path, const nlohmann::json &results);

// results_csv written to a target (a file atomically, a descriptor, a device
// or a FIFO as they are written); throws write_error naming its path.
class output_target;
void write_results_csv(output_target &target, const results_model &results);
void write_results_csv(output_target &target, const nlohmann::json &results);

}  // namespace dravik

#endif
