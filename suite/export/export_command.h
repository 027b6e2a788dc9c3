// SPDX-License-Identifier: Apache-2.0
// `dravik export`: a results file in the formats the charting tools of CI
// read: Google Benchmark's JSON (gbench) and the Bencher Metric Format (bmf).
#ifndef DRAVIK_SUITE_EXPORT_COMMAND_H
#define DRAVIK_SUITE_EXPORT_COMMAND_H

#include "commands.h"

namespace dravik {

command add_export_command(CLI::App &parent);

}  // namespace dravik

#endif
