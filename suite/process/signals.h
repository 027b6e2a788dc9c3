// SPDX-License-Identifier: Apache-2.0
// The signals of dravik.  The stop signals (INT, TERM, HUP, QUIT, USR1, USR2,
// ALRM, VTALRM, PROF, XCPU and PWR where it exists) only record the signal
// and wake the poll loop through a pipe; the loop then ends the running child
// and the command cleans up and saves what it finished.  A crash signal
// (SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS) is never caught: a crash stays a
// crash, where the sanitizers and a core dump see it.  SIGPIPE is ignored, so
// that a reader that has gone makes a write fail with EPIPE instead of
// killing dravik before it saves; SIGXFSZ is ignored, so that a write beyond
// the file size limit fails with EFBIG and is reported.  A signal of these
// that was ignored when dravik started (nohup) stays ignored, in dravik and
// in every child; every other signal is back at its default in a child.
#ifndef DRAVIK_SUITE_SIGNALS_H
#define DRAVIK_SUITE_SIGNALS_H

#include <signal.h>

#include <exception>
#include <string>
#include <vector>

namespace dravik {

// Notes which of the signals above are ignored, installs the handler on the
// stop signals that are at their default, and ignores SIGPIPE and SIGXFSZ.
// Call once, before the first child.
void install_stop_handlers();

// SIGPIPE and SIGXFSZ alone ignored, as install_stop_handlers ignores them,
// noting first whether they were ignored at start.  Every command calls it
// at start: a reader that has gone must make a write fail, which the command
// reports, rather than end it silently.
void ignore_write_signals();

// The first stop signal received, or 0.
int stop_signal();

// Readable once a stop signal has arrived; -1 before install_stop_handlers.
int stop_fd();

// "SIGTERM" for SIGTERM; "signal N" for a number without a name.
std::string signal_name(int sig);

// Where a long task gives up because a stop signal arrived; the command
// that catches it cleans up and exits with 128 + signal().
class stopped_by_signal : public std::exception {
  public:
    explicit stopped_by_signal(int sig) : sig_(sig) {}
    int signal() const { return sig_; }
    const char *what() const noexcept override { return "stopped by a signal"; }

  private:
    int sig_;
};

// Throws stopped_by_signal once a stop signal has arrived.
void throw_if_stopped();

// Blocks the stop signals for its lifetime, so that none arrives between
// making a thing (a child, a directory) and recording it.
class stop_signals_blocked {
  public:
    stop_signals_blocked();
    ~stop_signals_blocked();
    stop_signals_blocked(const stop_signals_blocked &) = delete;
    stop_signals_blocked &operator=(const stop_signals_blocked &) = delete;

  private:
    sigset_t previous_;
};

// In a child between fork and exec (async-signal-safe, no allocation): every
// signal back to its default disposition, except one that was ignored when
// dravik started, which stays ignored.  SIGPIPE and SIGXFSZ, ignored by
// dravik itself, are back at their default.
void restore_signal_dispositions();

// In a child just before exec: the empty signal mask.
void clear_signal_mask();

}  // namespace dravik

#endif
