// SPDX-License-Identifier: Apache-2.0
// What dravik writes to its standard output and standard error, and whether
// any of it was lost: every command's exit status depends on that.
#ifndef DRAVIK_SUITE_OUTPUT_STREAMS_H
#define DRAVIK_SUITE_OUTPUT_STREAMS_H

#include <string>

namespace dravik {

// dravik's own lines on standard error: the plain progress lines and the
// status line.  SIGPIPE is ignored, so a reader that has gone makes a write
// fail with EPIPE instead of ending dravik before it saves; from the first
// failed write on nothing more is written there, the run goes on, and
// output_failed() says so for the exit status.
void write_to_stderr(const std::string &text);
// printf through write_to_stderr, the text formatted whole however long.
void print_to_stderr(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Whether something dravik wrote to standard output or standard error was
// lost: a failed write_to_stderr, or the error state of stdio's or the
// iostreams' stdout or stderr, which are flushed first.
bool output_failed();

}  // namespace dravik

#endif
