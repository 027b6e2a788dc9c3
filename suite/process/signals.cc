// SPDX-License-Identifier: Apache-2.0
#include "signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dravik {

namespace {

// Signals whose default would end dravik before it saves, though nothing
// is wrong with dravik itself.
const int stop_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Ignored by dravik itself; a write reports what they would have ended.
const int ignored_signals[] = {SIGPIPE, SIGXFSZ};

volatile sig_atomic_t received = 0;
int pipe_fds[2] = {-1, -1};
bool kept_ignored[NSIG];

void on_stop(int sig) {
    if (received == 0) received = sig;
    int saved = errno;
    char byte = 1;
    ssize_t ignored = write(pipe_fds[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stop_signals) sigaddset(&set, sig);
    return set;
}

}  // namespace

void install_stop_handlers() {
    if (pipe_fds[0] >= 0) return;
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) pipe_fds[0] = pipe_fds[1] = -1;
    for (int sig : stop_signals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) kept_ignored[sig] = true;
        // Taken over only from its default: ignored, it stays ignored, and
        // a handler set before main (a profiler's SIGPROF) is left alone.
        if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
        struct sigaction act {};
        act.sa_handler = on_stop;
        act.sa_mask = stop_set();
        act.sa_flags = 0;  // no SA_RESTART: a signal ends the poll at once
        sigaction(sig, &act, nullptr);
    }
    ignore_write_signals();
}

void ignore_write_signals() {
    // Noted once: a second call would take dravik's own SIG_IGN for the
    // disposition it started with.
    static bool done = false;
    if (done) return;
    done = true;
    for (int sig : ignored_signals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) kept_ignored[sig] = true;
        struct sigaction act {};
        act.sa_handler = SIG_IGN;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

int stop_signal() {
    return received;
}

int stop_fd() {
    return pipe_fds[0];
}

std::string signal_name(int sig) {
#if defined(__GLIBC__)
    if (const char *abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
#endif
    return "signal " + std::to_string(sig);
}

void throw_if_stopped() {
    if (int sig = stop_signal()) throw stopped_by_signal(sig);
}

stop_signals_blocked::stop_signals_blocked() {
    sigset_t set = stop_set();
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

stop_signals_blocked::~stop_signals_blocked() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void restore_signal_dispositions() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction act {};
        act.sa_handler = kept_ignored[sig] ? SIG_IGN : SIG_DFL;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);  // fails harmlessly for the C library's own signals
    }
}

void clear_signal_mask() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace dravik
