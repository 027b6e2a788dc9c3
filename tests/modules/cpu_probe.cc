// SPDX-License-Identifier: Apache-2.0
// A module that records where every participant runs, for the tests of
// DRAVIK_CPUS: each participant notes its affinity mask at initworker and
// every CPU sched_getcpu() reports in its timed calls.  The result column
// lists them as "p.t:cpu[+cpu...]/n", n being the CPUs in the participant's
// affinity mask.  initrun prints "cpu_probe: initrun", so a test can see
// whether the module's set-up was reached.
#include <sched.h>

#include <cstdio>
#include <string>

#include "dravik.h"

namespace {

constexpr int most_seen = 4;

struct probe_tsd {
    int32_t mask_count;
    int32_t nseen;
    int32_t seen[most_seen];
    int32_t more;  // CPUs seen beyond the first most_seen
};

void note_cpu(probe_tsd *tsd) {
    int cpu = sched_getcpu();
    for (int i = 0; i < tsd->nseen; ++i)
        if (tsd->seen[i] == cpu) return;
    if (tsd->nseen < most_seen)
        tsd->seen[tsd->nseen++] = cpu;
    else
        tsd->more = 1;
}

}  // namespace

int benchmark_init(void) {
    std::snprintf(dv_usage, sizeof dv_usage, "notes: records the CPUs of every participant");
    dv_tsdsize = sizeof(probe_tsd);
    return 0;
}

int benchmark_initrun(void) {
    std::printf("cpu_probe: initrun\n");
    return 0;
}

int benchmark_initworker(void *block) {
    auto *tsd = static_cast<probe_tsd *>(block);
    cpu_set_t mask;
    CPU_ZERO(&mask);
    tsd->mask_count = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : -1;
    note_cpu(tsd);
    return 0;
}

int benchmark(void *block, batch_result *result) {
    auto *tsd = static_cast<probe_tsd *>(block);
    for (int i = 0; i < dv_optB; ++i) note_cpu(tsd);
    result->count = dv_optB > 0 ? dv_optB : 0;
    return 0;
}

char *benchmark_result(void) {
    static std::string column;
    column.clear();
    for (int p = 0; p < dv_optP; ++p)
        for (int t = 0; t < dv_optT; ++t) {
            const auto *tsd = static_cast<const probe_tsd *>(gettsd(p, t));
            char part[32];
            std::snprintf(part, sizeof part, "%s%d.%d:", column.empty() ? "" : " ", p, t);
            column += part;
            for (int i = 0; i < tsd->nseen; ++i) {
                std::snprintf(part, sizeof part, "%s%d", i ? "+" : "", int(tsd->seen[i]));
                column += part;
            }
            std::snprintf(part, sizeof part, "%s/%d", tsd->more ? "+more" : "",
                          int(tsd->mask_count));
            column += part;
        }
    return column.data();
}
