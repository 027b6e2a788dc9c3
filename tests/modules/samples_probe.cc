// SPDX-License-Identifier: Apache-2.0
// A module whose cycles cost what the test chose, for the tests of
// DRAVIK_SAMPLES: every participant spins 100 us a cycle and makes one call.
//   -r N   the run record keeps N samples (a small ring wraps soon)
//   -o N   every Nth cycle (the Nth, the 2Nth, ...) spins 5 ms instead
//   -n K   cycle K (from 0) makes no call, so its figure is not finite
//   -f     with -T 1: each participant counts, when it is done, the perf
//          events open in its process (the links /proc/self/fd shows as
//          anon_inode:[perf_event]); the result column gives the sum over the
//          processes as "perf_fds=N"
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dravik.h"

namespace {

constexpr int64_t usual_ns = 100000;
constexpr int64_t slow_ns = 5000000;

int64_t slow_every = 0;
int64_t empty_cycle = -1;
bool count_perf_fds = false;

struct probe_tsd {
    int64_t cycle;
    int64_t perf_fds;
};

int64_t open_perf_events() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int64_t n = 0;
    while (dirent *e = readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[64];
        ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len < 0) continue;
        target[len] = '\0';
        if (std::strcmp(target, "anon_inode:[perf_event]") == 0) ++n;
    }
    closedir(dir);
    return n;
}

}  // namespace

int benchmark_init(void) {
    std::snprintf(dv_optstr, sizeof dv_optstr, "fn:o:r:");
    std::snprintf(dv_usage, sizeof dv_usage, "[-r ring] [-o period] [-n cycle] [-f]");
    dv_tsdsize = sizeof(probe_tsd);
    return 0;
}

int benchmark_optswitch(int opt, char *arg) {
    switch (opt) {
        case 'f':
            count_perf_fds = true;
            return 0;
        case 'n':
            empty_cycle = std::atoll(arg);
            return 0;
        case 'o':
            slow_every = std::atoll(arg);
            return 0;
        case 'r':
            dv_ringsize = std::atoi(arg);
            return 0;
        default:
            return -1;
    }
}

int benchmark_initrun(void) {
    return 0;
}

int benchmark(void *block, batch_result *result) {
    auto *tsd = static_cast<probe_tsd *>(block);
    int64_t cycle = tsd->cycle++;
    bool slow = slow_every > 0 && (cycle + 1) % slow_every == 0;
    int64_t until = result->t_start + (slow ? slow_ns : usual_ns);
    while (getnsecs() < until) {
    }
    result->count = cycle == empty_cycle ? 0 : 1;
    return 0;
}

// The perf groups of this participant's thread are open until it returns.
int benchmark_finiworker(void *block) {
    if (count_perf_fds) static_cast<probe_tsd *>(block)->perf_fds = open_perf_events();
    return 0;
}

char *benchmark_result(void) {
    static char column[64];
    if (!count_perf_fds) return nullptr;
    // One count per process: its threads all see the same descriptors.
    int64_t sum = 0;
    for (int p = 0; p < dv_optP; ++p) sum += static_cast<const probe_tsd *>(gettsd(p, 0))->perf_fds;
    std::snprintf(column, sizeof column, "perf_fds=%lld", static_cast<long long>(sum));
    return column;
}
