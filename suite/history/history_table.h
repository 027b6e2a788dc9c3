// SPDX-License-Identifier: Apache-2.0
// The tables `dravik history` prints, in the three formats of --format:
// aligned columns for a reader (control characters escaped), CSV (RFC 4180,
// CRLF rows) and JSON (a list of objects, one per row).
#ifndef DRAVIK_SUITE_HISTORY_TABLE_H
#define DRAVIK_SUITE_HISTORY_TABLE_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace dravik {

struct history_table {
    std::vector<std::string> columns;
    std::vector<std::vector<nlohmann::json>> rows;  // null is an empty cell
};

extern const std::vector<std::string> history_formats;  // table, csv, json

// The table in format (one of history_formats).
std::string render_table(const history_table &t, const std::string &format);

// A figure in usecs/call as the tables print it.
std::string figure_text(double usecs);

}  // namespace dravik

#endif
