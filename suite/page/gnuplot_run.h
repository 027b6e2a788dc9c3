// SPDX-License-Identifier: Apache-2.0
// Where a page's gnuplot runs: a scratch folder of its own and the one
// child supervisor, with gnuplot's own environment and time-out.
#ifndef DRAVIK_SUITE_GNUPLOT_RUN_H
#define DRAVIK_SUITE_GNUPLOT_RUN_H

#include <string>

#include "scratch_dir.h"
#include "supervise.h"

namespace dravik {

// A new scratch folder for gnuplot under $TMPDIR (else /tmp), removed with
// everything in it when the object goes; throws plot_error.
scratch_dir make_plot_dir();

// gnuplot on script inside dir: no shell, its own process group, a minimal
// environment (HOME is the scratch folder, so no personal start-up file
// changes the pictures; the C locale keeps decimal points).  The time-out
// and a stop signal kill its group at once: a picture has no state to save.
child_outcome run_gnuplot(const std::string &gnuplot, const scratch_dir &dir,
                          const std::string &script, double timeout_s);

}  // namespace dravik

#endif
