// SPDX-License-Identifier: Apache-2.0
// Counts beside the figure, per participant, for the samples document.
// Whenever DRAVIK_SAMPLES is set: getrusage(RUSAGE_THREAD)'s voluntary and
// involuntary context switches and minor faults, which the kernel keeps
// anyway.  With DRAVIK_COUNTERS=1 as well: perf events on the participant's
// own thread, in two groups (software, hardware) so that a hardware part
// that cannot be scheduled takes no software count with it.  Perf events are
// not free for a participant that blocks (the kernel accounts every context
// switch to them), so they stay off unless asked for.
//
// Each participant reads once just before its first start barrier and once
// after its last end barrier, never inside the timed call, and adds the
// differences into the run record: a thread's totals do not start at zero.
#ifndef DRAVIK_HARNESS_COUNTERS_H
#define DRAVIK_HARNESS_COUNTERS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "dravik.h"

struct perf_event_attr;

// perf_event_open(2), through the harness's own function (perf_event.cc).
extern "C" int open_perf_event(perf_event_attr *attr, pid_t pid, int cpu, int group_fd,
                               unsigned long flags);

// Reads DRAVIK_COUNTERS, once, after DRAVIK_SAMPLES; without that, it is
// ignored with one line on standard error.
void read_counter_settings();

// The descriptors the perf counters of one process's participants take: 0
// unless DRAVIK_COUNTERS is in force.  setfdlimit adds them to its request.
int64_t counter_descriptors();

// For modules that never call setfdlimit: raises the soft open-file limit,
// where the hard one allows, so that the counters fit beside what is open.
void make_room_for_counters();

// One participant's counters.  Made in the participant's own thread before
// its first start barrier (the perf groups open disabled), closed when done.
class participant_counters {
  public:
    participant_counters();
    ~participant_counters();
    participant_counters(const participant_counters &) = delete;
    participant_counters &operator=(const participant_counters &) = delete;

    // The first reading; the calls after the first do nothing.
    void start_once();
    // The second reading; adds the differences into record under its lock.
    void finish(run_barrier *record);

  private:
    struct group {
        int leader = -1;
        int n = 0;
        int fds[4] = {-1, -1, -1, -1};
        int kinds[4] = {0, 0, 0, 0};
    };
    void open_group(group *g, int first_kind, int last_kind);
    void read_group(const group &g);
    void note(int kind, int status, int error);

    bool started_ = false;
    rusage first_{};
    group groups_[2];
    int64_t totals_[dv_counter_kinds] = {};
    int32_t status_[dv_counter_kinds] = {};
    int32_t error_[dv_counter_kinds] = {};
};

// `, "calls": n, "counters": {...}` for the samples document.
void append_counters(std::string &out, const run_barrier *record);

#endif
