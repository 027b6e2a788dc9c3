// SPDX-License-Identifier: Apache-2.0
// Counts per participant: the two readings, the perf groups, the sums in the
// run record and their part of the samples document.
#include "counters.h"

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "samples.h"

namespace {

// The order is a ranking: note() and finish() keep the larger value, so a later status overrides
// an earlier one. status_none must stay 0, because the status arrays start zeroed. A new status
// has to be placed by how much it spoils the count.
enum counter_status : int32_t {
    status_none,  // no participant read it
    status_ok,
    status_scaled,
    status_user_only,
    status_not_supported,
    status_denied,
    status_unavailable,
};

// Index ranges into kinds, and equally into totals_, status_, error_ and the record's counters.
// Each perf range holds four kinds, the size of the arrays in group and of the values read_group
// makes room for.
enum : int {
    first_rusage = 0,
    last_rusage = 2,
    first_software = 3,
    last_software = 6,
    first_hardware = 7,
    last_hardware = 10
};

// type and config go into perf_event_attr. The rusage rows leave them 0, which perf would take for
// a real hardware event, but open_group is only given the ranges from first_software on.
struct counter_kind {
    const char *name;
    uint32_t type;
    uint64_t config;
};

// The row order must match the ranges above and the indexes 0 to 2 that finish() fills from
// rusage. The names become the keys of the samples document.
constexpr counter_kind kinds[dv_counter_kinds] = {
    {"voluntary_context_switches", 0, 0},
    {"involuntary_context_switches", 0, 0},
    {"minor_faults", 0, 0},
    {"context_switches", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES},
    {"cpu_migrations", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_MIGRATIONS},
    {"page_faults", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS},
    {"task_clock_ns", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK},
    {"cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES},
    {"instructions", PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS},
    {"cache_misses", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CACHE_MISSES},
    {"branch_misses", PERF_TYPE_HARDWARE, PERF_COUNT_HW_BRANCH_MISSES},
};

constexpr int cap_perfmon = 38;
// 10 - 3 + 1 = 8, one descriptor for each software and hardware kind.
constexpr int descriptors_per_participant = last_hardware - first_software + 1;

// These four are written only by read_counter_settings and read without a lock from then on, so it
// has to run before any participant_counters is made.
bool counting = false;        // DRAVIK_SAMPLES: the rusage counters
bool perf_counting = false;   // DRAVIK_COUNTERS=1 as well
bool user_only = false;       // kernel.perf_event_paranoid excludes the kernel
int64_t paranoid_level = -1;  // as read, -1 when it could not be

int32_t status_of_error(int error) {
    switch (error) {
        case ENOENT:
        case EOPNOTSUPP:
            return status_not_supported;
        case EACCES:
        case EPERM:
            return status_denied;
        default:
            return status_unavailable;
    }
}

// Returns nullptr for a number not listed, and append_status then prints the number. Every errno
// that status_of_error maps to denied or not supported must be listed, since append_message prints
// the name for those two without a check.
const char *errno_name(int error) {
    switch (error) {
        case EACCES:
            return "EACCES";
        case EPERM:
            return "EPERM";
        case ENOENT:
            return "ENOENT";
        case EOPNOTSUPP:
            return "EOPNOTSUPP";
        case EINVAL:
            return "EINVAL";
        case EBUSY:
            return "EBUSY";
        case EMFILE:
            return "EMFILE";
        case ENFILE:
            return "ENFILE";
        case ENOMEM:
            return "ENOMEM";
        case ENODEV:
            return "ENODEV";
        case ENOSPC:
            return "ENOSPC";
        case ENOSYS:
            return "ENOSYS";
        case ESRCH:
            return "ESRCH";
        case E2BIG:
            return "E2BIG";
        case EFAULT:
            return "EFAULT";
        case EINTR:
            return "EINTR";
        case EIO:
            return "EIO";
        case EOVERFLOW:
            return "EOVERFLOW";
        default:
            return nullptr;
    }
}

// A sum overflows only when both terms have the same sign, so the sign of b tells which end was
// passed: INT64_MAX plus 1 stays INT64_MAX.
int64_t saturating_sum(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// Counts the entries of /proc/self/fd, skipping "." and "..". With only 0, 1 and 2 open the
// listing shows four entries, the fourth being the directory stream itself, and the result is 3.
// Where the directory cannot be opened, 3 stands for the standard streams.
int count_open_descriptors() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 3;
    int n = 0;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n - 1;  // the directory's own
}

// Nothing is escaped, so text must hold no quote, backslash or control character.
void append_text(std::string &out, const char *text) {
    out += '"';
    out += text;
    out += '"';
}

void append_count(std::string &out, int64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    out += text;
}

void append_status(std::string &out, const run_counter &c) {
    char text[96];
    switch (c.status) {
        case status_ok:
            append_text(out, "ok");
            return;
        case status_scaled:
            append_text(out, "scaled");
            return;
        case status_user_only:
            append_text(out, "user only");
            return;
        case status_not_supported:
            append_text(out, "not supported");
            return;
        case status_denied:
            append_text(out, "denied");
            return;
        case status_unavailable:
            // An error of 0 is no errno here: read_group notes it for a group that was enabled but
            // got no time on the counters.
            if (c.error == 0)
                std::snprintf(text, sizeof text, "unavailable: never scheduled");
            else if (const char *name = errno_name(c.error))
                std::snprintf(text, sizeof text, "unavailable: %s", name);
            else
                std::snprintf(text, sizeof text, "unavailable: errno %d", int(c.error));
            append_text(out, text);
            return;
        default:
            append_text(out, "unavailable: not read");
            return;
    }
}

// Why a counter has no honest count, for the reader of the document.
void append_message(std::string &out, const run_counter &c, bool perf) {
    char text[160];
    const char *name = errno_name(c.error);
    switch (c.status) {
        case status_user_only:
            std::snprintf(text, sizeof text,
                          "kernel.perf_event_paranoid is %lld: counted in user mode only, so a "
                          "context switch reads 0",
                          static_cast<long long>(paranoid_level));
            break;
        case status_denied:
            std::snprintf(text, sizeof text,
                          "%s: refused by kernel.perf_event_paranoid (%lld) or a seccomp policy",
                          name, static_cast<long long>(paranoid_level));
            break;
        case status_not_supported:
            std::snprintf(text, sizeof text, "%s: no such event here (no PMU, as in most VMs)",
                          name);
            break;
        case status_unavailable:
            if (c.error == 0)
                std::snprintf(text, sizeof text, "the kernel never scheduled the counter's group");
            else
                std::snprintf(text, sizeof text, "%s: %s", perf ? "perf_event_open" : "getrusage",
                              std::strerror(c.error));
            break;
        // A clean count, a scaled one and a counter nobody read get no message key at all.
        default:
            return;
    }
    out += ", \"message\": ";
    append_text(out, text);
}

}  // namespace

void read_counter_settings() {
    counting = samples_wanted();
    const char *text = std::getenv("DRAVIK_COUNTERS");
    // Unset, empty and "0" all leave perf off; the rusage counters depend on DRAVIK_SAMPLES alone.
    if (text == nullptr || std::strcmp(text, "0") == 0 || text[0] == '\0') return;
    if (std::strcmp(text, "1") != 0) {
        std::fprintf(stderr, "%s: DRAVIK_COUNTERS: %s is neither 0 nor 1; ignored\n", dv_procname,
                     text);
        return;
    }
    if (!counting) {
        std::fprintf(stderr, "%s: DRAVIK_COUNTERS: ignored without DRAVIK_SAMPLES\n", dv_procname);
        return;
    }
    perf_counting = true;
    // An unreadable file gives -1, which leaves user_only false. The kernel's counts are then
    // asked for, and a refusal shows up as the status denied.
    paranoid_level = read_count_file("/proc/sys/kernel/perf_event_paranoid");
    // Level 2 and above leave an unprivileged user only user-mode counts;
    // asking for the kernel's as well would be refused outright.
    user_only = paranoid_level >= 2 && !capability_effective("", cap_perfmon) &&
                !capability_effective("", cap_sys_admin);
}

// Covers the threads of one process, not the whole run: -T 4 needs 8 * 4 = 32 whatever -P says.
// dv_optT must be final before this is called.
int64_t counter_descriptors() {
    return perf_counting ? int64_t(descriptors_per_participant) * dv_optT : 0;
}

void make_room_for_counters() {
    int64_t need = counter_descriptors();
    if (need == 0) return;
    rlimit limits;
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return;
    rlim_t want = rlim_t(count_open_descriptors() + need);
    // With 3 descriptors open and 32 needed, want is 35. The soft limit is only ever raised, at
    // most to the hard one, which needs no privilege.
    if (limits.rlim_cur == RLIM_INFINITY || limits.rlim_cur >= want) return;
    limits.rlim_cur =
        limits.rlim_max != RLIM_INFINITY && limits.rlim_max < want ? limits.rlim_max : want;
    // Where even the hard limit is short, the opens fail with EMFILE and the
    // counters say so.
    setrlimit(RLIMIT_NOFILE, &limits);
}

// Must run in the thread to be counted, because the events are opened for the caller. Without perf
// counting both groups keep leader -1 and n 0, and every later step passes over them.
participant_counters::participant_counters() {
    if (!perf_counting) return;
    open_group(&groups_[0], first_software, last_software);
    open_group(&groups_[1], first_hardware, last_hardware);
}

participant_counters::~participant_counters() {
    for (group &g : groups_)
        for (int i = 0; i < g.n; ++i) close(g.fds[i]);
}

// Keeps the highest-ranked status seen for a kind, with the error that came with it. Between equal
// statuses the first one stays, so a later status_ok cannot hide an earlier failure.
void participant_counters::note(int kind, int status, int error) {
    if (status > status_[kind]) {
        status_[kind] = status;
        error_[kind] = error;
    }
}

void participant_counters::open_group(group *g, int first_kind, int last_kind) {
    // The first kind that opens becomes the leader, not necessarily the first in the range: if
    // cycles is refused, instructions may lead. A refused kind costs only its own count.
    for (int k = first_kind; k <= last_kind; ++k) {
        perf_event_attr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.size = sizeof attr;
        attr.type = kinds[k].type;
        attr.config = kinds[k].config;
        attr.disabled = g->leader == -1 ? 1 : 0;  // the members follow their leader
        // read_group relies on exactly this format for the layout of what it reads; change the two
        // together.
        attr.read_format =
            PERF_FORMAT_GROUP | PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
        attr.exclude_kernel = user_only ? 1 : 0;
        attr.exclude_hv = user_only ? 1 : 0;
        // Pid 0 with cpu -1 follows the calling thread on whichever CPU it runs.
        int fd = open_perf_event(&attr, 0, -1, g->leader, PERF_FLAG_FD_CLOEXEC);
        if (fd < 0) {
            note(k, status_of_error(errno), errno);
            continue;
        }
        if (g->leader == -1) g->leader = fd;
        g->fds[g->n] = fd;
        // Remembers which kind sits at this position, since the kernel returns the values in the
        // order the events joined the group and a refused kind leaves no gap.
        g->kinds[g->n] = k;
        ++g->n;
        note(k, user_only ? status_user_only : status_ok, 0);
    }
}

void participant_counters::start_once() {
    if (started_ || !counting) return;
    started_ = true;
    // If this fails, first_ stays zero and the later differences mean nothing. The status noted
    // here outranks the status_ok that finish() adds, so the document shows null instead.
    if (getrusage(RUSAGE_THREAD, &first_) != 0)
        for (int k = first_rusage; k <= last_rusage; ++k) note(k, status_unavailable, errno);
    for (const group &g : groups_) {
        if (g.leader == -1) continue;
        // Reset comes before enable, so the count starts from zero; the flag applies both to the
        // whole group, not just the leader.
        ioctl(g.leader, PERF_EVENT_IOC_RESET, PERF_IOC_FLAG_GROUP);
        ioctl(g.leader, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP);
    }
}

void participant_counters::read_group(const group &g) {
    if (g.leader == -1) return;
    // Stops the whole group first, so that its values belong to the same stretch of time and the
    // read below is not counted.
    ioctl(g.leader, PERF_EVENT_IOC_DISABLE, PERF_IOC_FLAG_GROUP);
    // PERF_FORMAT_GROUP: nr, time enabled, time running, then one value each.
    uint64_t data[3 + 4] = {};
    ssize_t got = read(g.leader, data, sizeof data);
    // A short read sets no errno, so EIO stands in for one.
    int error = got < 0 ? errno : EIO;
    // Four members need 3 + 4 = 7 values, or 56 bytes. The size is cast to ssize_t so that a
    // result of -1 compares as negative instead of as a huge unsigned number.
    if (got < ssize_t(sizeof(uint64_t)) * (3 + g.n) || data[0] != uint64_t(g.n)) {
        for (int i = 0; i < g.n; ++i) note(g.kinds[i], status_unavailable, error);
        return;
    }
    uint64_t enabled = data[1], running = data[2];
    for (int i = 0; i < g.n; ++i) {
        int k = g.kinds[i];
        double value = double(data[3 + i]);
        // Enabled but never running: there is nothing to extrapolate from, and the scaling below
        // would divide by zero.
        if (running == 0 && enabled > 0) {
            note(k, status_unavailable, 0);
            continue;
        }
        if (running < enabled) {
            // Multiplexed: the count the whole time would have given.
            value = value * double(enabled) / double(running);
            // A count of 1000 with the group enabled for 10 ms and running for 4 becomes 1000 * 10
            // / 4 = 2500. The status user only ranks higher and stays if it was already noted.
            note(k, status_scaled, 0);
        }
        // Converting a double beyond the int64_t range has no defined result, so anything from
        // 9.2e18, just under the limit, is pinned to INT64_MAX.
        totals_[k] = value < 9.2e18 ? int64_t(std::llround(value)) : INT64_MAX;
    }
}

void participant_counters::finish(run_barrier *record) {
    // A participant that never started adds nothing, and its kinds do not touch the record's
    // statuses.
    if (!started_) return;
    for (const group &g : groups_) read_group(g);
    rusage last;
    if (getrusage(RUSAGE_THREAD, &last) != 0) {
        for (int k = first_rusage; k <= last_rusage; ++k) note(k, status_unavailable, errno);
    } else {
        totals_[0] = int64_t(last.ru_nvcsw) - int64_t(first_.ru_nvcsw);
        totals_[1] = int64_t(last.ru_nivcsw) - int64_t(first_.ru_nivcsw);
        totals_[2] = int64_t(last.ru_minflt) - int64_t(first_.ru_minflt);
        for (int k = first_rusage; k <= last_rusage; ++k) note(k, status_ok, 0);
    }
    int last_kind = perf_counting ? last_hardware : last_rusage;
    // All participants add into the same record, so the sums and statuses are merged under its
    // lock, after the readings are done.
    pthread_mutex_lock(&record->lock);
    for (int k = 0; k <= last_kind; ++k) {
        run_counter &c = record->counters[k];
        c.total = saturating_sum(c.total, totals_[k]);
        // The worst status of any participant becomes the run's: if seven read a counter and the
        // eighth was denied, the run reports denied, with the eighth's error.
        if (status_[k] > c.status) {
            c.status = status_[k];
            c.error = error_[k];
        }
    }
    pthread_mutex_unlock(&record->lock);
}

// Takes no lock, so every participant must have finished before it is called.
void append_counters(std::string &out, const run_barrier *record) {
    if (!counting) return;
    out += ", \"calls\": ";
    append_count(out, record->count_total);
    out += ", \"counters\": {";
    // The same bound as in finish(): without perf counting only the three rusage kinds appear,
    // instead of a row of counters marked as not read.
    int last_kind = perf_counting ? last_hardware : last_rusage;
    for (int k = 0; k <= last_kind; ++k) {
        const run_counter &c = record->counters[k];
        if (k > 0) out += ", ";
        append_text(out, kinds[k].name);
        out += ": {\"status\": ";
        append_status(out, c);
        out += ", \"total\": ";
        // Any other status means that at least one participant's share is missing or that nobody
        // read the counter, so null is written rather than a partial sum.
        bool counted =
            c.status == status_ok || c.status == status_scaled || c.status == status_user_only;
        if (counted)
            append_count(out, c.total);
        else
            out += "null";
        append_message(out, c, k > last_rusage);
        out += '}';
    }
    out += '}';
}
