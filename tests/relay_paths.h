// SPDX-License-Identifier: Apache-2.0
// The file-lock relay tests' scratch folders (test_dir, listed to prove
// the programs leave nothing behind) and the paths they build in them.
#ifndef DRAVIK_TESTS_RELAY_PATHS_H
#define DRAVIK_TESTS_RELAY_PATHS_H

#include <string>

#include "test_dir.h"

// The -d argument naming `dir` that makes "<arg>/cascade.<pid>" exactly
// `length` characters long, padded with slashes, which name the same
// directory.
inline std::string dir_for_path_length(const std::string &dir, long pid, size_t length) {
    size_t fixed = dir.size() + std::string("/cascade.").size() + std::to_string(pid).size();
    return length > fixed ? dir + std::string(length - fixed, '/') : dir;
}

#endif
