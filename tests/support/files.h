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

// Whether fd is an open descriptor of this process.
bool is_open(int fd);

#endif
