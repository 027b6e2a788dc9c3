// SPDX-License-Identifier: Apache-2.0
// Where the history database is when no --db or --history names another:
// beside the results files that `dravik run` writes by default.
#ifndef DRAVIK_SUITE_HISTORY_PATH_H
#define DRAVIK_SUITE_HISTORY_PATH_H

namespace dravik {

constexpr const char *default_history_path = "results/history.sqlite";

}  // namespace dravik

#endif
