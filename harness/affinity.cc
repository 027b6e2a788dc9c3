// SPDX-License-Identifier: Apache-2.0
// DRAVIK_CPUS: the list is read and checked once, after the command line and
// before the module's set-up, so that a list that cannot be used stops the
// program before it has made anything; each participant then pins its own
// thread before its first barrier, so that every batch it times runs on its
// CPU.
#include "affinity.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpulist.h"
#include "internal.h"

namespace {

std::vector<int> pin_list;

}  // namespace

void read_cpu_pinning() {
    const char *text = std::getenv("DRAVIK_CPUS");
    if (text == nullptr) return;
    std::vector<cpulist::range> ranges;
    std::vector<int> allowed;
    std::string why;
    bool ok = cpulist::parse(text, &ranges, &why);
    if (int error = ok ? cpulist::read_allowed(&allowed) : 0) {
        why = std::string("cannot read the CPUs this process may use: ") + std::strerror(error);
        ok = false;
    }
    ok = ok && cpulist::expand(text, ranges, &allowed, &pin_list, &why);
    if (!ok) {
        std::fprintf(stderr, "%s: DRAVIK_CPUS: %s\n", dv_procname, why.c_str());
        std::exit(1);
    }
}

void pin_participant() {
    if (pin_list.empty()) return;
    int64_t i = int64_t(pindex < 0 ? 0 : pindex) * dv_optT + tindex;
    int cpu = pin_list[size_t(i % int64_t(pin_list.size()))];
    cpu_set_t *set = CPU_ALLOC(cpu + 1);
    int rc = ENOMEM;
    if (set != nullptr) {
        size_t size = CPU_ALLOC_SIZE(cpu + 1);
        CPU_ZERO_S(size, set);
        CPU_SET_S(cpu, size, set);
        rc = pthread_setaffinity_np(pthread_self(), size, set);
        CPU_FREE(set);
    }
    if (rc == 0) return;
    // The list was checked at start-up; the allowed set changed since.
    std::fprintf(stderr, "%s: DRAVIK_CPUS: cannot pin participant %lld to CPU %d: %s\n",
                 dv_procname, static_cast<long long>(i), cpu, std::strerror(rc));
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}
