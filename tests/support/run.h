// SPDX-License-Identifier: Apache-2.0
// Runs a built program the way a user would, in its own process group, and
// collects its exit status, standard output and standard error.
#ifndef DRAVIK_TESTS_SUPPORT_RUN_H
#define DRAVIK_TESTS_SUPPORT_RUN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct program_launch {
    std::string path;               // the file executed
    std::vector<std::string> argv;  // argv[0] included; empty means {path}
    // Runs in the child just before the exec.  While the test has other
    // threads it must not allocate: a lock they held stays held in the child.
    std::function<void()> in_child;
    std::string input;  // written to standard input
};

struct program_output {
    int status = -1;  // as waitpid reports it
    bool timed_out = false;
    std::string out;
    std::string err;
    double seconds = 0;

    bool exited() const;
    int exit_code() const;  // -1 unless it exited
    int signal() const;     // 0 unless a signal ended it
};

// A started program; its process group id equals its pid, which stays set
// after finish_program so that the group can still be inspected.
struct started_program {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    double started_at = 0;
};

started_program start_program(const program_launch &launch);
// Collects output until the program ends; after timeout_s seconds it kills the
// whole process group and reports timed_out.
program_output finish_program(started_program &program, double timeout_s = 60);
program_output run_program(const program_launch &launch, double timeout_s = 60);

// Shorthand: path followed by its arguments, argv[0] = path.
program_output run(const std::string &path, const std::vector<std::string> &args,
                   double timeout_s = 60);

std::vector<std::string> split_lines(const std::string &text);
std::vector<std::string> split_fields(const std::string &line);
double monotonic_seconds();

#endif
