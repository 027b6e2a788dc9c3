#include "supervise.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "signals.h"

extern char **environ;

namespace dravik {

namespace {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class fd_guard {
  public:
    fd_guard() = default;
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard() { reset(); }
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct pipe_pair {
    fd_guard read_end, write_end;
    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
        return true;
    }
};

// Everything the child touches, made before the fork.
struct prepared {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char *> argv;
    std::vector<char *> envp;
};

void prepare(const launch &what, prepared &p) {
    p.args = what.argv.empty() ? std::vector<std::string>{what.path} : what.argv;
    for (char **e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string &extra : what.extra_env)
            if (extra.substr(0, extra.find('=')) == name) replaced = true;
        if (!replaced) p.env.push_back(std::move(entry));
    }
    for (const std::string &extra : what.extra_env) p.env.push_back(extra);
    for (std::string &a : p.args) p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    for (std::string &e : p.env) p.envp.push_back(e.data());
    p.envp.push_back(nullptr);
}

[[noreturn]] void child_fails(int report_fd) {
    int e = errno;
    ssize_t ignored = write(report_fd, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

// Between fork and exec: nothing here allocates.
[[noreturn]] void become_child(const launch &what, const prepared &p, pid_t runner, int null_fd,
                               int out_fd, int err_fd, int report_fd) {
    if (setpgid(0, 0) != 0) child_fails(report_fd);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(report_fd);
    // The runner may have died before the request took effect.
    if (getppid() != runner) {
        errno = ESRCH;
        child_fails(report_fd);
    }
    if (dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) child_fails(report_fd);
    restore_signal_dispositions();
    if (what.in_child && !what.in_child()) child_fails(report_fd);
    clear_signal_mask();
    execve(what.path.c_str(), p.argv.data(), p.envp.data());
    child_fails(report_fd);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

struct stream {
    int fd = -1;
    std::string *kept = nullptr;
    std::size_t *dropped = nullptr;
    std::size_t limit = 0;
};

// Reads what is there; false at end of file.
bool drain(stream &s) {
    char buffer[65536];
    ssize_t got = read(s.fd, buffer, sizeof buffer);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    std::size_t n = std::size_t(got);
    std::size_t room = s.kept->size() < s.limit ? s.limit - s.kept->size() : 0;
    std::size_t take = n < room ? n : room;
    s.kept->append(buffer, take);
    *s.dropped += n - take;
    return true;
}

}  // namespace

bool signal_group(int pgid, int sig) {
    if (pgid <= 1 || pgid == int(getpgrp())) return false;
    return kill(-pgid, sig) == 0;
}

child_outcome supervise(const launch &what, const supervise_hooks &hooks) {
    child_outcome outcome;
    prepared p;
    prepare(what, p);

    fd_guard null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    pipe_pair out, err, report;
    if (null_fd.get() < 0 || !out.open() || !err.open() || !report.open()) {
        outcome.error = std::string("cannot make the child's pipes: ") + std::strerror(errno);
        return outcome;
    }

    double started = now_s();
    pid_t runner = getpid();
    pid_t pid;
    {
        stop_signals_blocked blocked;
        pid = fork();
        if (pid == 0)
            become_child(what, p, runner, null_fd.get(), out.write_end.get(), err.write_end.get(),
                         report.write_end.get());
        // The child may already have exec'd, which makes this fail; it has
        // made its group itself by then.
        if (pid > 0) setpgid(pid, pid);
    }
    if (pid < 0) {
        outcome.error = std::string("fork: ") + std::strerror(errno);
        return outcome;
    }
    out.write_end.reset();
    err.write_end.reset();
    report.write_end.reset();
    null_fd.reset();

    fd_guard pidfd(open_pidfd(pid));
    stream streams[2] = {{out.read_end.get(), &outcome.out, &outcome.out_dropped, stdout_kept},
                         {err.read_end.get(), &outcome.err, &outcome.err_dropped, stderr_kept}};
    bool open_stream[2] = {true, true};
    bool report_open = true;
    int start_errno = 0;
    bool exited = false;

    enum class phase { running, terminated, killed } at = phase::running;
    double deadline = started + what.timeout_s;
    double term_sent = 0;
    double next_tick = started + 1;

    auto check_exit = [&] {
        if (exited) return;
        siginfo_t si{};
        // WNOWAIT leaves it a zombie: its pid, and so its group's id, cannot be
        // reused while this loop may still signal the group.
        if (waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
            exited = true;
    };

    for (;;) {
        check_exit();
        bool streams_done = !open_stream[0] && !open_stream[1] && !report_open;
        if (exited && streams_done) break;
        // Once the group is killed and the child gone, output still held by
        // a process that left the group is not waited for.
        if (exited && at == phase::killed) break;

        double now = now_s();
        if (at == phase::running) {
            int stop = stop_signal();
            if (stop != 0 || now >= deadline) {
                if (stop != 0) outcome.stop_signal = stop;
                if (!signal_group(pid, SIGTERM)) kill(pid, SIGTERM);
                at = phase::terminated;
                term_sent = now;
            }
        }
        if (at == phase::terminated && now >= term_sent + kill_grace_s) {
            if (!signal_group(pid, SIGKILL)) kill(pid, SIGKILL);
            at = phase::killed;
        }
        if (hooks.tick && now >= next_tick) {
            hooks.tick(now - started);
            next_tick = now + 1;
        }

        double wake = at == phase::running      ? deadline
                      : at == phase::terminated ? term_sent + kill_grace_s
                                                : now + 0.1;
        if (hooks.tick && next_tick < wake) wake = next_tick;
        pollfd fds[5];
        int n = 0;
        int which[5];
        for (int k = 0; k < 2; ++k)
            if (open_stream[k]) {
                fds[n] = {streams[k].fd, POLLIN, 0};
                which[n++] = k;
            }
        if (report_open) {
            fds[n] = {report.read_end.get(), POLLIN, 0};
            which[n++] = 2;
        }
        if (!exited && pidfd.get() >= 0) {
            fds[n] = {pidfd.get(), POLLIN, 0};
            which[n++] = 3;
        }
        if (at == phase::running && stop_fd() >= 0) {
            fds[n] = {stop_fd(), POLLIN, 0};
            which[n++] = 4;
        }
        // Without a pidfd the child's end is looked for every 50 ms.
        if (!exited && pidfd.get() < 0 && wake > now + 0.05) wake = now + 0.05;
        double wait_ms = std::ceil((wake - now) * 1000);
        int timeout_ms = wait_ms < 0 ? 0 : wait_ms > 1e9 ? 1000000000 : int(wait_ms);
        int ready = poll(fds, nfds_t(n), timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            outcome.error = std::string("poll: ") + std::strerror(errno);
            if (!signal_group(pid, SIGKILL)) kill(pid, SIGKILL);
            at = phase::killed;
            continue;
        }
        for (int j = 0; j < n; ++j) {
            if (fds[j].revents == 0) continue;
            int k = which[j];
            if (k < 2) {
                if (!drain(streams[k])) open_stream[k] = false;
            } else if (k == 2) {
                int e = 0;
                ssize_t got = read(report.read_end.get(), &e, sizeof e);
                if (got == ssize_t(sizeof e)) start_errno = e;
                if (got <= 0 || got == ssize_t(sizeof e)) report_open = false;
            } else if (k == 4) {
                char buffer[16];
                while (read(stop_fd(), buffer, sizeof buffer) > 0) {
                }
            }
        }
    }

    // Reap at last.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.wall_s = now_s() - started;
    if (start_errno != 0) {
        outcome.how = child_outcome::ending::not_started;
        outcome.error =
            std::string("cannot start ") + what.path + ": " + std::strerror(start_errno);
        return outcome;
    }
    if (WIFEXITED(status)) {
        outcome.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    if (at != phase::running) {
        outcome.how = outcome.stop_signal != 0 ? child_outcome::ending::interrupted
                                               : child_outcome::ending::timed_out;
    } else {
        outcome.how =
            WIFEXITED(status) ? child_outcome::ending::exited : child_outcome::ending::killed;
    }
    return outcome;
}

}  // namespace dravik
