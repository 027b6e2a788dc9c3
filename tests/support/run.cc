// SPDX-License-Identifier: Apache-2.0
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

// The monotonic clock does not jump when the system time is set, so differences between two
// readings serve as durations and deadlines.
double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool program_output::exited() const {
    return !timed_out && WIFEXITED(status);
}
int program_output::exit_code() const {
    return exited() ? WEXITSTATUS(status) : -1;
}
int program_output::signal() const {
    // A run that timed out reports 0 here and -1 from exit_code, whatever status holds, because
    // the SIGKILL came from finish_program and says nothing about the program.
    return !timed_out && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

started_program start_program(const program_launch &launch) {
    int out[2], err[2], in[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) std::abort();
    // Built before the fork: after it, only the calling thread exists in the
    // child, and an allocator lock another thread held stays locked there.
    std::vector<std::string> args =
        launch.argv.empty() ? std::vector<std::string>{launch.path} : launch.argv;
    // These pointers lead into the strings of args, which must stay alive and unchanged until the
    // exec.
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    started_program program;
    program.started_at = monotonic_seconds();
    program.pid = fork();
    if (program.pid < 0) std::abort();
    if (program.pid == 0) {
        // Parent and child both set the group, so it exists whichever runs first; finish_program's
        // kill(-pid) depends on it.
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1], or its own standard input would never reach end
        // of file.
        for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) close(fd);
        // A signal mask survives both fork and exec, so signals blocked in the test would stay
        // blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (launch.in_child) launch.in_child();
        execv(launch.path.c_str(), argv.data());
        // Reached when execv fails. _exit skips the exit handlers and the stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    setpgid(program.pid, program.pid);
    // With the write ends still open here, finish_program would never see end of file on its
    // pipes.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (!launch.input.empty()) {
        ssize_t ignored = write(in[1], launch.input.data(), launch.input.size());
        (void)ignored;
    }
    close(in[1]);
    program.out_fd = out[0];
    program.err_fd = err[0];
    return program;
}

program_output finish_program(started_program &program, double timeout_s) {
    program_output result;
    std::string *sinks[2] = {&result.out, &result.err};
    int fds[2] = {program.out_fd, program.err_fd};
    // Counted from the start of the program, so time the caller spends between start_program and
    // this call uses up the timeout.
    double deadline = program.started_at + timeout_s;
    bool killed = false;
    // Runs until both pipes are at end of file, which takes every holder of a write end, including
    // descendants that inherited one.
    while (fds[0] >= 0 || fds[1] >= 0) {
        double left = deadline - monotonic_seconds();
        if (left <= 0 && !killed) {
            kill(-program.pid, SIGKILL);
            result.timed_out = killed = true;
        }
        pollfd p[2];
        int n = 0;
        int which[2];
        for (int k = 0; k < 2; ++k)
            if (fds[k] >= 0) {
                p[n] = {fds[k], POLLIN, 0};
                // Maps a poll slot back to its stream: once standard output is closed, slot 0 is
                // standard error and which[0] is 1.
                which[n++] = k;
            }
        // Rounded up so that the last fraction of a millisecond does not become a busy loop of
        // zero waits: 0.0004 s left gives 1 ms.
        int ms = left > 0 ? int(left * 1000) + 1 : 100;
        if (poll(p, nfds_t(n), ms) < 0 && errno != EINTR) break;
        for (int j = 0; j < n; ++j) {
            // A hangup is read as well, since data may still be in the pipe; the read that returns
            // 0 then closes it.
            if (!(p[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = read(p[j].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[which[j]]->append(buf, size_t(got));
            } else {
                close(fds[which[j]]);
                fds[which[j]] = -1;
            }
        }
    }
    for (;;) {
        // A program may close its outputs and run on, so the wait polls until the deadline; after
        // SIGKILL it can block.
        pid_t got = waitpid(program.pid, &result.status, killed ? 0 : WNOHANG);
        if (got == program.pid) break;
        if (got < 0 && errno != EINTR) break;
        if (got == 0) {
            if (monotonic_seconds() > deadline && !killed) {
                kill(-program.pid, SIGKILL);
                result.timed_out = killed = true;
            }
            usleep(1000);
        }
    }
    result.seconds = monotonic_seconds() - program.started_at;
    return result;
}

program_output run_program(const program_launch &launch, double timeout_s) {
    started_program program = start_program(launch);
    return finish_program(program, timeout_s);
}

program_output run(const std::string &path, const std::vector<std::string> &args,
                   double timeout_s) {
    program_launch launch;
    launch.path = path;
    launch.argv.push_back(path);
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    return run_program(launch, timeout_s);
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    // A final newline adds no empty line, while blank lines inside are kept: "a\n\nb\n" gives "a",
    // "" and "b".
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> split_fields(const std::string &line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (in >> field) fields.push_back(field);
    return fields;
}
