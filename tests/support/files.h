// SPDX-License-Identifier: Apache-2.0
// Small file helpers for tests: whole-file reads that never throw (a /proc
// file can vanish mid-read), temporary files, and descriptor checks.
#ifndef DRAVIK_TESTS_SUPPORT_FILES_H
#define DRAVIK_TESTS_SUPPORT_FILES_H

#include <string>

// The whole content of path; "" when it cannot be opened, and what was read
// before an error when reading fails (a process that ended mid-read).
std::string read_file(const std::string &path);

// A new file in /tmp holding text; its path.  Aborts when it cannot be made.
std::string temporary_file(const std::string &text);

// A copy of the program at path that an unprivileged user can execute, for
// tests that drop to one: the build tree may lie in a folder only its owner
// may enter (a fresh clone in a 0700 temporary folder, say).  One copy per
// path, in a world-readable folder under /tmp removed when the test exits.
// Aborts when it cannot be made.
std::string runnable_by_anyone(const std::string &path);

// Whether fd is an open descriptor of this process.
bool is_open(int fd);

#endif
