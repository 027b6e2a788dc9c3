// SPDX-License-Identifier: Apache-2.0
#include "proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files.h"
#include "run.h"

namespace {

// Observes processes through /proc and pidfds. The lists by parent or group filter all_pids
// through read_proc_stat, and each is a snapshot: a process that vanishes meanwhile is skipped.
// Waiting therefore means taking the snapshot again in wait_until until it satisfies the caller.
constexpr unsigned long pf_exiting = 0x00000004;  // the kernel's PF_EXITING

// From "12 (a) b) S 1 12 ..." the scan starts at " S 1 12". *stat is written only on success.
bool parse_stat(const std::string &text, proc_stat *stat) {
    // The command name may hold blanks and parentheses: the fields follow the last ')'.
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) return false;
    proc_stat s;
    int ppid, pgrp;
    // Skipped fields (%*d) are not counted, so a full match is 4.
    if (std::sscanf(text.c_str() + paren + 1, " %c %d %d %*d %*d %*d %lu", &s.state, &ppid, &pgrp,
                    &s.flags) != 4)
        return false;
    s.ppid = ppid;
    s.pgrp = pgrp;
    *stat = s;
    return true;
}

std::vector<pid_t> live_matching(const std::function<bool(const proc_stat &)> &match) {
    std::vector<pid_t> found;
    for (pid_t pid : all_pids()) {
        proc_stat s;
        // A zombie keeps its stat file until it is reaped, so the state has to be checked too.
        if (read_proc_stat(pid, &s) && s.state != 'Z' && s.state != 'X' && match(s))
            found.push_back(pid);
    }
    return found;
}

}  // namespace

bool read_proc_stat(pid_t pid, proc_stat *stat) {
    return parse_stat(read_file("/proc/" + std::to_string(pid) + "/stat"), stat);
}

std::vector<pid_t> all_pids() {
    std::vector<pid_t> pids;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent *entry = readdir(proc)) {
        char *end;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Rejects names that are not wholly a number, such as "self".
        if (*end == '\0' && pid > 0) pids.push_back(pid_t(pid));
    }
    closedir(proc);
    return pids;
}

std::vector<pid_t> children_of(pid_t parent) {
    return live_matching([parent](const proc_stat &s) { return s.ppid == parent; });
}

std::vector<pid_t> live_group_members(pid_t pgid) {
    return live_matching([pgid](const proc_stat &s) { return s.pgrp == pgid; });
}

std::vector<pid_t> wait_for_children(pid_t parent, size_t n, double timeout_s) {
    std::vector<pid_t> kids;
    // Assigned within the condition, so after a timeout kids holds the last look, perhaps fewer
    // than n.
    wait_until(timeout_s, [&] { return (kids = children_of(parent)).size() >= n; });
    return kids;
}

bool group_gone(pid_t pgid, double timeout_s) {
    return wait_until(timeout_s, [pgid] {
        // Reaps this process's own children in the group, which uses up their exit status: a
        // caller cannot collect it afterwards.
        while (waitpid(-pgid, nullptr, WNOHANG) > 0) {
        }
        return live_group_members(pgid).empty();
    });
}

int open_process_dir(pid_t pid) {
    // The descriptor stays tied to this process: if the pid is reused, lookups through it fail
    // rather than show the newcomer.
    return open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool has_begun_exiting(int process_dir) {
    int fd = openat(process_dir, "stat", O_RDONLY | O_CLOEXEC);
    if (fd == -1) return true;  // reaped
    char buf[1024];
    ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    proc_stat s;
    // The process can be reaped between open and read, which counts as exiting as well.
    if (got <= 0 || !parse_stat(std::string(buf, size_t(got)), &s)) return true;
    return s.state == 'Z' || s.state == 'X' || (s.flags & pf_exiting) != 0;
}

long soft_open_files(pid_t pid) {
    for (const std::string &line :
         split_lines(read_file("/proc/" + std::to_string(pid) + "/limits"))) {
        if (line.rfind("Max open files", 0) != 0) continue;
        // 14 is the length of "Max open files"; the first field after it is the soft limit.
        // "unlimited" is no number and gives -1.
        std::vector<std::string> f = split_fields(line.substr(14));
        if (f.empty()) return -1;
        char *end;
        long soft = std::strtol(f[0].c_str(), &end, 10);
        return *end == '\0' ? soft : -1;
    }
    return -1;
}

int local_port(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0) return -1;
    return ntohs(a.sin_port);
}

// A socket shared by several members, as after a fork, is listed once for each holder.
std::vector<int> listening_ports(pid_t pgid) {
    std::vector<int> ports;
    for (pid_t pid : live_group_members(pgid)) {
        int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
        std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR *fds = opendir(dir.c_str());
        if (pidfd == -1 || fds == nullptr) {
            if (pidfd != -1) close(pidfd);
            if (fds != nullptr) closedir(fds);
            continue;
        }
        while (dirent *entry = readdir(fds)) {
            char link[64];
            ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), link, sizeof link - 1);
            // Also drops "." and "..", which are not links, so readlink fails on them.
            if (n <= 0 || std::strncmp(link, "socket:", 7) != 0) continue;
            // Duplicates the other process's descriptor into this one, where getsockopt and
            // getsockname can query it.
            int fd = int(syscall(SYS_pidfd_getfd, pidfd, std::atoi(entry->d_name), 0));
            if (fd == -1) continue;
            int listening = 0;
            socklen_t size = sizeof listening;
            if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
                ports.push_back(local_port(fd));
            // A copy left open would keep the port listening after its owner exits.
            close(fd);
        }
        closedir(fds);
        close(pidfd);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

bool wait_until(double timeout_s, const std::function<bool()> &done) {
    for (double end = monotonic_seconds() + timeout_s;;) {
        // Tested before the clock, so done runs at least once even with a timeout of 0.
        if (done()) return true;
        if (monotonic_seconds() > end) return false;
        poll(nullptr, 0, 10);
    }
}

bool sample_until_exit(pid_t pid, double timeout_s, const std::function<void()> &sample) {
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd == -1) return false;
    bool ended = false;
    for (double end = monotonic_seconds() + timeout_s; !ended && monotonic_seconds() < end;) {
        sample();
        pollfd p{pidfd, POLLIN, 0};
        // The 10 ms wait is also the sampling interval. A timeout or an interrupted poll just
        // leads to another sample.
        ended = poll(&p, 1, 10) == 1;  // readable once the process has ended
    }
    close(pidfd);
    // One more sample catches what changed between the last one and the end.
    if (ended) sample();
    return ended;
}
