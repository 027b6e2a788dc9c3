// SPDX-License-Identifier: Apache-2.0
#include "gnuplot_run.h"

#include <sys/stat.h>

#include <cstring>

#include "plot_set.h"

namespace dravik {

namespace {

// Output kept from gnuplot; its messages are short, a runaway is cut.
constexpr size_t kept_output = 64 * 1024;

// Everything in the folder is ours: gnuplot writes only the files the
// scripts name, and nothing else can enter a folder of mode 0700.
const scratch_removal plot_files = {[](const std::string &, mode_t mode) { return !S_ISDIR(mode); },
                                    "not a file"};

}  // namespace

scratch_dir make_plot_dir() {
    std::string base = temporary_root();
    try {
        return scratch_dir(base, "dravik-report.", plot_files);
    } catch (const scratch_dir_error &e) {
        if (e.made()) throw plot_error(e.what());
        throw plot_error("cannot make a scratch directory in " + base + ": " +
                         std::strerror(e.error()));
    }
}

child_outcome run_gnuplot(const std::string &gnuplot, const scratch_dir &dir,
                          const std::string &script, double timeout_s) {
    launch what;
    what.path = gnuplot;
    what.argv = {gnuplot, script};
    what.inherit_env = false;
    what.extra_env = {"HOME=" + dir.path(), "LC_ALL=C"};
    what.working_dir_fd = dir.fd();
    what.timeout_s = timeout_s;
    what.grace_s = 0;
    what.out_kept = kept_output;
    what.err_kept = kept_output;
    return supervise(what);
}

}  // namespace dravik
