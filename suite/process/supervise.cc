// SPDX-License-Identifier: Apache-2.0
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
    for (char **e = what.inherit_env ? environ : nullptr; e && *e; ++e) {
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
[[noreturn]] void become_child(const launch &what, const prepared &p, pid_t parent, int null_fd,
                               int out_fd, int err_fd, int report_fd) {
    if (setpgid(0, 0) != 0) child_fails(report_fd);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(report_fd);
    // The parent may have died before the request took effect.
    if (getppid() != parent) {
        errno = ESRCH;
        child_fails(report_fd);
    }
    if (dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) child_fails(report_fd);
    if (what.working_dir_fd >= 0 && fchdir(what.working_dir_fd) != 0) child_fails(report_fd);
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

// One of the child's output pipes, kept up to a limit and counted beyond.
struct stream {
    fd_guard *fd = nullptr;
    std::string *kept = nullptr;
    std::size_t *dropped = nullptr;
    std::size_t limit = 0;
    bool open = true;

    // Reads what is there; closed at end of file.
    void drain() {
        char buffer[65536];
        ssize_t got = read(fd->get(), buffer, sizeof buffer);
        if (got < 0) {
            open = errno == EINTR || errno == EAGAIN;
            return;
        }
        if (got == 0) {
            open = false;
            return;
        }
        std::size_t n = std::size_t(got);
        std::size_t room = kept->size() < limit ? limit - kept->size() : 0;
        std::size_t take = n < room ? n : room;
        kept->append(buffer, take);
        *dropped += n - take;
    }
};

// What one entry of the poll table is.
enum class source { out, err, start_report, child_end, stop };

struct poll_table {
    pollfd fds[5];
    source sources[5];
    nfds_t size = 0;
    void add(int fd, source s) {
        fds[size] = {fd, POLLIN, 0};
        sources[size++] = s;
    }
};

// One child from fork to reaping.  Its phases: running until it ends, the
// time-out or a stop signal; then terminated (SIGTERM sent to its group),
// then killed (SIGKILL sent) after the grace.
class supervision {
  public:
    supervision(const launch &what, const supervise_hooks &hooks) : what_(what), hooks_(hooks) {}

    child_outcome run() {
        if (!start()) return std::move(outcome_);
        while (!finished()) {
            double now = now_s();
            act_on_time(now);
            wait_and_read(now);
        }
        reap();
        return std::move(outcome_);
    }

  private:
    enum class phase { running, terminated, killed };

    bool start() {
        prepare(what_, prepared_);
        fd_guard null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (null_fd.get() < 0 || !out_.open() || !err_.open() || !report_.open()) {
            outcome_.error = std::string("cannot make the child's pipes: ") + std::strerror(errno);
            return false;
        }
        started_ = now_s();
        pid_t parent = getpid();
        {
            stop_signals_blocked blocked;
            pid_ = fork();
            if (pid_ == 0)
                become_child(what_, prepared_, parent, null_fd.get(), out_.write_end.get(),
                             err_.write_end.get(), report_.write_end.get());
            // The child may already have exec'd, which makes this fail; it has
            // made its group itself by then.
            if (pid_ > 0) setpgid(pid_, pid_);
        }
        if (pid_ < 0) {
            outcome_.error = std::string("fork: ") + std::strerror(errno);
            return false;
        }
        out_.write_end.reset();
        err_.write_end.reset();
        report_.write_end.reset();
        pidfd_.reset(open_pidfd(pid_));
        streams_[0] = {&out_.read_end, &outcome_.out, &outcome_.out_dropped, what_.out_kept};
        streams_[1] = {&err_.read_end, &outcome_.err, &outcome_.err_dropped, what_.err_kept};
        deadline_ = started_ + what_.timeout_s;
        next_tick_ = started_ + 1;
        return true;
    }

    bool finished() {
        if (!exited_) {
            siginfo_t si{};
            // WNOWAIT leaves it a zombie: its pid, and so its group's id, cannot
            // be reused while this loop may still signal the group.
            if (waitid(P_PID, id_t(pid_), &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                si.si_pid == pid_)
                end_what_is_left();
        }
        if (!exited_) return false;
        // Once the group is killed and the child gone, output still held by
        // a process that left the group is not waited for.
        return at_ == phase::killed || (!streams_[0].open && !streams_[1].open && !report_open_) ||
               now_s() >= leftover_until_;
    }

    // The child has ended (a zombie still, so its group's id is not reused):
    // what it left running in its group, which would hold the pipes or
    // outlive the run, is killed, and what they hold is read for a bounded
    // time.  The child's own end stays what the record says.
    void end_what_is_left() {
        exited_ = true;
        if (at_ != phase::killed) signal_group(pid_, SIGKILL);
        leftover_until_ = now_s() + leftover_read_s;
    }

    void signal_child(int sig) {
        if (!signal_group(pid_, sig)) kill(pid_, sig);
    }

    void act_on_time(double now) {
        if (at_ == phase::running && !exited_) {
            int stop = stop_signal();
            if (stop != 0 || now >= deadline_) {
                if (stop != 0) outcome_.stop_signal = stop;
                if (what_.grace_s > 0) {
                    signal_child(SIGTERM);
                    at_ = phase::terminated;
                    term_sent_ = now;
                } else {
                    signal_child(SIGKILL);
                    at_ = phase::killed;
                }
            }
        }
        if (at_ == phase::terminated && !exited_ && now >= term_sent_ + what_.grace_s) {
            signal_child(SIGKILL);
            at_ = phase::killed;
        }
        if (hooks_.tick && now >= next_tick_) {
            hooks_.tick(now - started_);
            next_tick_ = now + 1;
        }
    }

    // When the loop must look at the clock again.
    double wake_at(double now) const {
        double wake = exited_                    ? leftover_until_
                      : at_ == phase::running    ? deadline_
                      : at_ == phase::terminated ? term_sent_ + what_.grace_s
                                                 : now + 0.1;
        if (hooks_.tick && next_tick_ < wake) wake = next_tick_;
        // Without a pidfd the child's end is looked for every 50 ms.
        if (!exited_ && pidfd_.get() < 0 && wake > now + 0.05) wake = now + 0.05;
        return wake;
    }

    void wait_and_read(double now) {
        poll_table table;
        if (streams_[0].open) table.add(streams_[0].fd->get(), source::out);
        if (streams_[1].open) table.add(streams_[1].fd->get(), source::err);
        if (report_open_) table.add(report_.read_end.get(), source::start_report);
        if (!exited_ && pidfd_.get() >= 0) table.add(pidfd_.get(), source::child_end);
        if (at_ == phase::running && stop_fd() >= 0) table.add(stop_fd(), source::stop);
        double wait_ms = std::ceil((wake_at(now) - now) * 1000);
        int timeout_ms = wait_ms < 0 ? 0 : wait_ms > 1e9 ? 1000000000 : int(wait_ms);
        int ready = poll(table.fds, table.size, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) return;
            outcome_.error = std::string("poll: ") + std::strerror(errno);
            signal_child(SIGKILL);
            at_ = phase::killed;
            return;
        }
        for (nfds_t j = 0; j < table.size; ++j)
            if (table.fds[j].revents != 0) on_ready(table.sources[j]);
    }

    void on_ready(source s) {
        switch (s) {
            case source::out:
                streams_[0].drain();
                break;
            case source::err:
                streams_[1].drain();
                break;
            case source::start_report: {
                int e = 0;
                ssize_t got = read(report_.read_end.get(), &e, sizeof e);
                if (got == ssize_t(sizeof e)) outcome_.start_errno = e;
                if (got <= 0 || got == ssize_t(sizeof e)) report_open_ = false;
                break;
            }
            case source::child_end:
                // Seen by waitid at the top of the loop.
                break;
            case source::stop: {
                // Only wakes the loop: the signal itself is read from stop_signal().
                char buffer[16];
                while (read(stop_fd(), buffer, sizeof buffer) > 0) {
                }
                break;
            }
        }
    }

    void reap() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        outcome_.wall_s = now_s() - started_;
        if (outcome_.start_errno != 0) {
            outcome_.how = child_outcome::ending::not_started;
            outcome_.error = std::string("cannot start ") + what_.path + ": " +
                             std::strerror(outcome_.start_errno);
            return;
        }
        if (WIFEXITED(status)) {
            outcome_.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            outcome_.signal = WTERMSIG(status);
        }
        if (at_ != phase::running)
            outcome_.how = outcome_.stop_signal != 0 ? child_outcome::ending::interrupted
                                                     : child_outcome::ending::timed_out;
        else
            outcome_.how =
                WIFEXITED(status) ? child_outcome::ending::exited : child_outcome::ending::killed;
    }

    const launch &what_;
    const supervise_hooks &hooks_;
    child_outcome outcome_;
    prepared prepared_;
    pipe_pair out_, err_, report_;
    fd_guard pidfd_;
    pid_t pid_ = -1;
    stream streams_[2];
    bool report_open_ = true;
    bool exited_ = false;
    phase at_ = phase::running;
    double started_ = 0;
    double deadline_ = 0;
    double term_sent_ = 0;
    double next_tick_ = 0;
    double leftover_until_ = 0;
};

}  // namespace

bool signal_group(int pgid, int sig) {
    if (pgid <= 1 || pgid == int(getpgrp())) return false;
    return kill(-pgid, sig) == 0;
}

child_outcome supervise(const launch &what, const supervise_hooks &hooks) {
    return supervision(what, hooks).run();
}

}  // namespace dravik
