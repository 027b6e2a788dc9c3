// The runner's stop signals, SIGINT, SIGTERM and SIGHUP.  Their handler only
// records the signal and wakes the poll loop through a pipe; the loop then
// ends the running child and the runner saves what it finished.  A stop
// signal that was ignored when the runner started (nohup) stays ignored, in
// the runner and in every child.
#ifndef DRAVIK_SUITE_SIGNALS_H
#define DRAVIK_SUITE_SIGNALS_H

#include <signal.h>

namespace dravik {

// Notes which stop signals are ignored and installs the handler on the
// others.  Call once, before the first child.
void install_stop_handlers();

// The first stop signal received, or 0.
int stop_signal();

// Readable once a stop signal has arrived; -1 before install_stop_handlers.
int stop_fd();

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
// signal back to its default disposition, except a stop signal ignored when
// the runner started, which stays ignored.
void restore_signal_dispositions();

// In a child just before exec: the empty signal mask.
void clear_signal_mask();

}  // namespace dravik

#endif
