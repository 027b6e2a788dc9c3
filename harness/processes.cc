// SPDX-License-Identifier: Apache-2.0
// The worker processes: forking them, watching them, and making sure none
// outlives the run, whether a worker dies, the driver is interrupted or the
// driver itself is killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t original_mask;
sigset_t stop_set;  // the stop signals the user has not chosen to ignore
bool *alive;        // by worker index; allocated before the first fork

// Ends this worker when the driver goes away, even by SIGKILL.  Elsewhere
// than on Linux there is no such notice: a killed driver leaves its workers.
void follow_driver(pid_t driver) {
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The driver may have died before the request took effect.
    if (getppid() != driver) _exit(1);
#else
    (void)driver;
#endif
}

[[noreturn]] void run_child(int index, pid_t driver) {
    follow_driver(driver);
    sigprocmask(SIG_SETMASK, &original_mask, nullptr);
    pindex = index;
    worker_process();
    // _exit: the driver's atexit handlers and static destructors are not the
    // worker's to run.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

void reap(int index) {
    while (waitpid(pids[index], nullptr, 0) == -1 && errno == EINTR) {
    }
    alive[index] = false;
}

void end_workers() {
    for (int i = 0; i < dv_optP; ++i)
        if (alive[i]) kill(pids[i], SIGKILL);
    for (int i = 0; i < dv_optP; ++i)
        if (alive[i]) reap(i);
}

[[noreturn]] void end_by_signal(int sig) {
    end_workers();
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + sig);
}

// A stop signal already pending wins: workers that died of the same Ctrl-C
// are no failure of their own.
void end_if_stopped(int wait_ms) {
    timespec timeout{wait_ms / 1000, long(wait_ms % 1000) * 1000000};
    int sig = sigtimedwait(&stop_set, nullptr, &timeout);
    if (sig > 0) end_by_signal(sig);
}

int index_of(pid_t pid) {
    for (int i = 0; i < dv_optP; ++i)
        if (alive[i] && pids[i] == pid) return i;
    return -1;
}

void worker_ended(pid_t pid, int status) {
    int i = index_of(pid);
    if (i < 0) return;
    alive[i] = false;
    bool run_over = std::atomic_ref<int32_t>(dv_barrier->running).load() == 0;
    bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run_over;
    if (clean) return;
    end_if_stopped(0);
    end_workers();
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "worker %d (pid %ld) was killed by signal %d\n", i, long(pid),
                     WTERMSIG(status));
    else
        std::fprintf(stderr, "worker %d (pid %ld) exited with status %d\n", i, long(pid),
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::fflush(stderr);
    std::exit(1);
}

bool any_alive() {
    for (int i = 0; i < dv_optP; ++i)
        if (alive[i]) return true;
    return false;
}

}  // namespace

void fork_workers() {
    alive = static_cast<bool *>(std::calloc(size_t(dv_optP), sizeof(bool)));
    if (alive == nullptr) {
        std::perror("malloc(alive)");
        std::exit(1);
    }
    sigemptyset(&stop_set);
    for (int sig : stop_signals) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&stop_set, sig);
    }
    // The stop signals and SIGCHLD stay blocked in the driver and are taken
    // with sigtimedwait, so none can slip between a check and a wait.
    signal(SIGCHLD, SIG_DFL);
    sigset_t blocked = stop_set;
    sigaddset(&blocked, SIGCHLD);
    sigprocmask(SIG_BLOCK, &blocked, &original_mask);

    pid_t driver = getpid();
    for (int i = 0; i < dv_optP; ++i) {
        pid_t pid = fork();
        if (pid == 0) run_child(i, driver);
        pids[i] = pid;
        if (pid < 0) {
            std::perror("fork");
            end_workers();
            std::exit(1);
        }
        alive[i] = true;
        // A stop signal must not wait for the rest of a long fork loop.
        end_if_stopped(0);
    }
}

void wait_for_workers() {
    sigset_t wake = stop_set;
    sigaddset(&wake, SIGCHLD);
    while (any_alive()) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            worker_ended(pid, status);
            continue;
        }
        if (pid < 0 && errno != EINTR) break;  // no child left to wait for
        // A second's time-out only guards against a lost wake-up.
        timespec timeout{1, 0};
        int sig = sigtimedwait(&wake, nullptr, &timeout);
        if (sig > 0 && sig != SIGCHLD) end_by_signal(sig);
    }
    end_if_stopped(0);
    sigprocmask(SIG_SETMASK, &original_mask, nullptr);
}
