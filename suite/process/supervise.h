// SPDX-License-Identifier: Apache-2.0
// Running one child and watching it (a benchmark program, gnuplot): its
// output collected through pipes, a time-out, a stop signal, and the end of
// its whole process group, so that nothing it started outlives it.  While
// the child runs, dravik only sleeps in poll.
#ifndef DRAVIK_SUITE_SUPERVISE_H
#define DRAVIK_SUITE_SUPERVISE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace dravik {

// Output kept by default; what lies beyond is counted.
constexpr std::size_t stdout_kept = 1 << 20;
constexpr std::size_t stderr_kept = 64 << 10;
// Between the SIGTERM that ends a group and the SIGKILL that follows.
constexpr double kill_grace_s = 2;
// Once the child has ended, what its group left on the pipes is read for at
// most this long after the group is killed: a process that left the group
// (setsid) may hold them open for ever.
constexpr double leftover_read_s = 1;

// What to start.  The child gets /dev/null as its standard input, a process
// group of its own, default signal dispositions (but those ignored when
// dravik started) and an empty mask, and SIGKILL when dravik dies.  When it
// ends, whatever is left in its group (a background child) is killed.
struct launch {
    std::string path;               // executed as it is: no PATH search, no shell
    std::vector<std::string> argv;  // argv[0] included; empty means {path}
    // NAME=value entries added to dravik's environment (replacing a variable
    // of the same name); without inherit_env, the whole environment.
    std::vector<std::string> extra_env;
    bool inherit_env = true;
    // The child's working directory, by descriptor; -1 keeps dravik's.
    int working_dir_fd = -1;
    // Runs in the child between fork and exec, after the descriptors and
    // signals are set up: only async-signal-safe calls, no allocation (an
    // affinity mask, say).  False stops the child with the errno it leaves.
    std::function<bool()> in_child;
    double timeout_s = 120;
    // At the time-out or a stop signal the group gets SIGTERM, and SIGKILL
    // grace_s later; 0 sends SIGKILL at once.
    double grace_s = kill_grace_s;
    std::size_t out_kept = stdout_kept;
    std::size_t err_kept = stderr_kept;
};

struct child_outcome {
    enum class ending {
        exited,       // exit_code
        killed,       // by signal, not ours
        timed_out,    // ended by us at the time-out; signal is what ended it
        interrupted,  // ended by us because the runner received stop_signal
        not_started,  // error says why
    };
    ending how = ending::not_started;
    int exit_code = -1;
    int signal = 0;
    int stop_signal = 0;
    // The errno that kept a forked child from its exec; 0 when it got there
    // (or was never forked).
    int start_errno = 0;
    std::string error;
    std::string out;
    std::string err;
    std::size_t out_dropped = 0;
    std::size_t err_dropped = 0;
    double wall_s = 0;
};

struct supervise_hooks {
    // Called from the poll loop with the seconds since the start, at most
    // once a second (a status line's redraw).
    std::function<void(double)> tick;
};

child_outcome supervise(const launch &what, const supervise_hooks &hooks = {});

// Sends sig to the process group pgid, unless pgid is 1 or less or the
// runner's own group; returns whether it sent it.
bool signal_group(int pgid, int sig);

}  // namespace dravik

#endif
