// SPDX-License-Identifier: Apache-2.0
// A run's record from how its child ended: the one place that turns an exit,
// a signal, a time-out or unparsable output into a status and a message.
// Pure: it starts nothing and reads no file.
#ifndef DRAVIK_SUITE_RECORD_H
#define DRAVIK_SUITE_RECORD_H

#include <string>

#include "results_write.h"
#include "supervise.h"

namespace dravik {

// started holds what was known before the start (key, program, argv, ...);
// the result adds the child's exit, its kept output and wall time, the
// status and message, and from a clean exit the parsed output.  timeout_s is
// the time-out the child had, for the message of one that ran past it.
run_record record_of(run_record started, child_outcome outcome, double timeout_s);

// The last non-blank line of text, cut to 200 characters: what a failing
// program said last, for the message.
std::string last_line(const std::string &text);

}  // namespace dravik

#endif
