// Running one benchmark program and watching it: its output collected through
// pipes, a time-out, and the end of its whole process group, so that no
// worker of a benchmark outlives its run.  While the child runs, the runner
// only sleeps in poll.
#ifndef DRAVIK_SUITE_SUPERVISE_H
#define DRAVIK_SUITE_SUPERVISE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace dravik {

// What to start.  The child gets /dev/null as its standard input, a process
// group of its own, default signal dispositions and an empty mask, and
// SIGKILL when the runner dies.
struct launch {
    std::string path;               // executed as it is: no PATH search, no shell
    std::vector<std::string> argv;  // argv[0] included; empty means {path}
    // NAME=value entries added to the runner's environment (replacing a
    // variable of the same name).
    std::vector<std::string> extra_env;
    // Runs in the child between fork and exec, after the descriptors and
    // signals are set up: only async-signal-safe calls, no allocation (an
    // affinity mask, say).  False stops the child with the errno it leaves.
    std::function<bool()> in_child;
    double timeout_s = 120;
};

// Output kept; what lies beyond is counted.
constexpr std::size_t stdout_kept = 1 << 20;
constexpr std::size_t stderr_kept = 64 << 10;
// Between the SIGTERM that ends a group and the SIGKILL that follows.
constexpr double kill_grace_s = 2;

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
    std::string error;
    std::string out;
    std::string err;
    std::size_t out_dropped = 0;
    std::size_t err_dropped = 0;
    double wall_s = 0;
};

struct supervise_hooks {
    // Called from the poll loop with the seconds since the start, at most
    // once a second.
    std::function<void(double)> tick;
};

child_outcome supervise(const launch &what, const supervise_hooks &hooks = {});

// Sends sig to the process group pgid, unless pgid is 1 or less or the
// runner's own group; returns whether it sent it.
bool signal_group(int pgid, int sig);

}  // namespace dravik

#endif
