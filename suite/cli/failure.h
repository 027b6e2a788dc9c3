// SPDX-License-Identifier: Apache-2.0
// How every dravik command fails: one exception type whose kind, not the
// command, decides the exit status.  A command throws it with its message
// (without the "dravik <command>: " prefix, which main adds once, in the
// command's own name) and main maps the kind to the status of the one table
// in docs/reliability.md.  A gate (compare, ab, history detect) must never
// pass on a verdict that did not reach its reader, nor read as "slower"
// when it could not compare at all.
#ifndef DRAVIK_SUITE_FAILURE_H
#define DRAVIK_SUITE_FAILURE_H

#include <stdexcept>
#include <string>

namespace dravik {

enum class failure_kind {
    usage,           // the command line cannot be used; nothing was done
    unusable_input,  // a file or database given cannot be used; nothing was done
    machine,         // the machine refused something (a folder, the allowed CPUs)
    run_failed,      // a benchmark program failed or is missing
    output_lost,     // an output could not be written whole
    stopped,         // ended by a stop signal (status 128 + signal)
    internal,        // a fault of dravik itself
};

// What a command's status promises: a gate's 0 is "pass" and its 1 "slower,
// failed or missing"; a producing command's 0 is "done".
enum class command_family { gate, producing };

class failure : public std::runtime_error {
  public:
    failure(failure_kind kind, const std::string &message);
    // Ended by signal `signal`: the status is 128 + signal.
    static failure stopped_by(int signal, const std::string &message);

    // The same failure with an exit status of its own in place of the
    // table's (`dravik ab --bisect` fails with 125, "cannot test").
    failure with_status(int status) const;

    failure_kind kind() const noexcept { return kind_; }
    int signal() const noexcept { return signal_; }
    int own_status() const noexcept { return status_; }

  private:
    failure_kind kind_;
    int signal_ = 0;
    int status_ = -1;  // -1: the table's
};

// The exit status of the table for a failure of this kind in a command of
// this family (stopped: 128 + the signal).
int exit_status(const failure &f, command_family family);
int exit_status(failure_kind kind, command_family family);

// Shorthands for the kinds thrown most.
[[noreturn]] void fail_usage(const std::string &message);
[[noreturn]] void fail_input(const std::string &message);

}  // namespace dravik

#endif
