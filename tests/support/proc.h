// SPDX-License-Identifier: Apache-2.0
// Watching programs from outside through /proc: their processes and process
// groups, their limits and their listening sockets, and waits that observe a
// state instead of sleeping for a guessed time.
#ifndef DRAVIK_TESTS_SUPPORT_PROC_H
#define DRAVIK_TESTS_SUPPORT_PROC_H

#include <sys/types.h>

#include <functional>
#include <vector>

// Fields of /proc/<pid>/stat.
struct proc_stat {
    char state = '?';  // 'Z' for a zombie
    pid_t ppid = -1;
    pid_t pgrp = -1;
    unsigned long flags = 0;  // the kernel's PF_ flags
};

// False when the process is gone (or its stat cannot be read).
bool read_proc_stat(pid_t pid, proc_stat *stat);

// Every process id in /proc.
std::vector<pid_t> all_pids();

// The live (not zombie) children of parent, and the live members of a
// process group.
std::vector<pid_t> children_of(pid_t parent);
std::vector<pid_t> live_group_members(pid_t pgid);

// Waits until parent has n live children or timeout_s pass; the children seen last.
std::vector<pid_t> wait_for_children(pid_t parent, size_t n, double timeout_s = 10);

// Waits until no live process is left in group pgid, reaping the members that
// are this process's children (orphans come back here when this process is a
// child subreaper); false after timeout_s.
bool group_gone(pid_t pgid, double timeout_s);

// A descriptor of /proc/<pid> that keeps naming that one process, even once
// its pid is reused; -1 when the process is gone.
int open_process_dir(pid_t pid);

// Whether the process of process_dir (its thread group leader) has begun to
// exit, or is gone: a descriptor its exit closes is closed only after this
// holds, while a descriptor the process closes itself is closed before.
bool has_begun_exiting(int process_dir);

// The soft open-file limit of a process as /proc/<pid>/limits shows it (a
// zombie's too, until it is reaped); -1 when it cannot be read.
long soft_open_files(pid_t pid);

// The port a socket is bound to.
int local_port(int fd);

// The sorted ports on which the live processes of group pgid listen.  Each
// socket is borrowed with pidfd_getfd and asked itself: the TCP table would
// be quicker to read but holds every TIME_WAIT entry of earlier runs.
std::vector<int> listening_ports(pid_t pgid);

// Calls done() every 10 ms until it returns true (then true) or timeout_s
// pass (then false).
bool wait_until(double timeout_s, const std::function<bool()> &done);

// Calls sample() every 10 ms until process pid (a child of this process, not
// yet reaped) has ended, and once more after; false when timeout_s pass first.
bool sample_until_exit(pid_t pid, double timeout_s, const std::function<void()> &sample);

#endif
