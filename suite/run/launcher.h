// SPDX-License-Identifier: Apache-2.0
// The one seam under a suite run: everything the pilots and the rounds ask
// of the world outside.  Starting a child and what it left (its ending, its
// output, the samples document it wrote), whether a program can be run at
// all, the stop signals and the clock all go through it, so that a scheduler
// cannot reach around it; the real one supervises children, a recorded one
// (the tests') answers from a table.
#ifndef DRAVIK_SUITE_LAUNCHER_H
#define DRAVIK_SUITE_LAUNCHER_H

#include <ctime>
#include <optional>
#include <string>

#include "supervise.h"

namespace dravik {

// What one child gave back.
struct launched {
    child_outcome outcome;
    // The text of the samples file it was asked for (DRAVIK_SAMPLES), or
    // why there is none; both empty when it was asked for none.
    std::optional<std::string> samples;
    std::string samples_missing;
};

class launcher {
  public:
    virtual ~launcher() = default;
    // Starts what and waits for its end.  A non-empty samples_path is the
    // file the child is told of in DRAVIK_SAMPLES (what already holds it);
    // it is taken once the child ends, whatever it holds.
    virtual launched start(const launch &what, const std::string &samples_path,
                           const supervise_hooks &hooks) = 0;
    // Why the program at path cannot be started ("no program PATH"),
    // nullopt when it can.
    virtual std::optional<std::string> unusable(const std::string &path) = 0;
    // The stop signals: caught from here on, and the first one seen (0:
    // none yet).
    virtual void catch_stop_signals() = 0;
    virtual int stop_signal() = 0;
    // The wall clock, for what the results file dates.
    virtual std::time_t now() = 0;
};

// Children supervised on this machine, the process's own stop handlers and
// clock.
class system_launcher : public launcher {
  public:
    launched start(const launch &what, const std::string &samples_path,
                   const supervise_hooks &hooks) override;
    std::optional<std::string> unusable(const std::string &path) override;
    void catch_stop_signals() override;
    int stop_signal() override;
    std::time_t now() override;
};

// Whether path is a regular file this process may execute: what
// system_launcher::unusable asks of a program.
bool executable_file(const std::string &path);

}  // namespace dravik

#endif
