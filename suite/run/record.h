// SPDX-License-Identifier: Apache-2.0
// A run's record from how its child ended: the one place that turns an exit,
// a signal, a time-out or unparsable output into a status and a message.
// Pure: it starts nothing and reads no file.
#ifndef DRAVIK_SUITE_RECORD_H
#define DRAVIK_SUITE_RECORD_H

#include <optional>
#include <string>

#include "output_parse.h"
#include "results_model.h"
#include "supervise.h"

namespace dravik {

// started holds what was known before the start (key, program, argv, ...);
// the result adds the child's exit, its kept output and wall time (to the
// microsecond), the status and message, and from a clean exit the parsed
// output.  timeout_s is the time-out the child had, for the message of one
// that ran past it.
run_entry record_of(run_entry started, child_outcome outcome, double timeout_s);

// A program's parsed report as the record keeps it: its result line,
// statistics, distribution and warnings, every figure that is not finite
// not available.
void add_output(run_entry &run, const program_output &output);
// Takes back what add_output gave: a report that stands for no figure.
void clear_output(run_entry &run);

// Not available unless finite: the record's numbers are what readers take.
std::optional<double> finite(double value);
std::optional<double> finite(const std::optional<double> &value);

// nullopt for an empty text: what a record keeps of a field nobody filled.
std::optional<std::string> unless_empty(const std::string &text);

// The last non-blank line of text, cut to 200 characters: what a failing
// program said last, for the message.
std::string last_line(const std::string &text);

}  // namespace dravik

#endif
