// SPDX-License-Identifier: Apache-2.0
// The runner's private directory: one per `dravik run`, made with mkdtemp in
// $TMPDIR (default /tmp), mode 0700, where the file-lock relays make their
// temporary files (-d) and every program its samples file (DRAVIK_SAMPLES).
// At the end only the files named cascade.<digits> and samples.<digits> are
// removed; anything else found there is kept and reported, since the runner
// did not make it.
#ifndef DRAVIK_SUITE_PRIVATE_DIR_H
#define DRAVIK_SUITE_PRIVATE_DIR_H

#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace dravik {

class private_dir_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Makes the directory, with the stop signals blocked so that none arrives
// before its path is recorded in *path.  Throws private_dir_error.
void make_private_dir(std::string *path);

// "cascade." followed by one or more digits and nothing else.
bool is_cascade_name(const std::string &name);

// The name of the n-th samples file in the folder: "samples.<n>".
std::string samples_file_name(unsigned long long n);

// Removes the regular files named cascade.<digits> and samples.<digits>
// directly inside path,
// then the directory itself; returns one line for each thing kept
// ("<path>: kept (...)"), empty when the directory is gone.
std::vector<std::string> remove_private_dir(const std::string &path);

}  // namespace dravik

#endif
