// SPDX-License-Identifier: Apache-2.0
#include "cpu_list.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "cpulist.h"

namespace dravik {

namespace {

// Puts exceptions in front of the cpulist functions and wraps a kernel affinity mask. Both list
// readers share one helper, which passes on a null allowed list when there is no set to check
// against. The mask is allocated and filled when constructed, leaving apply() just the system
// call.
std::vector<int> read_or_throw(const std::string &text, const std::vector<int> *allowed) {
    std::vector<int> cpus;
    std::string why;
    if (!cpulist::read(text, allowed, &cpus, &why)) throw cpu_list_error(why);
    return cpus;
}

}  // namespace

std::vector<int> parse_cpu_list(const std::string &text) {
    return read_or_throw(text, nullptr);
}

void check_cpus_allowed(const std::vector<int> &cpus, const std::vector<int> &allowed) {
    // CPU 0 is a valid answer here, so a negative result is what means that no CPU was refused.
    int64_t cpu = cpulist::first_not_allowed(cpus, allowed);
    if (cpu >= 0) throw cpu_list_error(cpulist::not_allowed_message(cpu, allowed));
}

std::vector<int> read_cpu_list(const std::string &text, const std::vector<int> &allowed) {
    return read_or_throw(text, &allowed);
}

std::vector<int> allowed_cpus() {
    std::vector<int> cpus;
    int error = cpulist::read_allowed(&cpus);
    if (error == ENOMEM) throw std::bad_alloc();
    if (error != 0) throw std::system_error(error, std::generic_category(), "sched_getaffinity");
    return cpus;
}

std::string format_cpu_list(const std::vector<int> &cpus) {
    return cpulist::format(cpus);
}

cpu_mask::cpu_mask(const std::vector<int> &cpus) {
    // Numbers start at 0, so {0, 5} needs 6 bits, which CPU_ALLOC_SIZE rounds up to whole words.
    // An empty list has no largest element and takes 0.
    int highest = cpus.empty() ? 0 : *std::max_element(cpus.begin(), cpus.end());
    set_ = CPU_ALLOC(highest + 1);
    if (set_ == nullptr) throw std::bad_alloc();
    size_ = CPU_ALLOC_SIZE(highest + 1);
    CPU_ZERO_S(size_, set_);
    for (int cpu : cpus)
        if (cpu >= 0) CPU_SET_S(size_t(cpu), size_, set_);
}

cpu_mask::~cpu_mask() {
    CPU_FREE(set_);
}

int cpu_mask::apply(pid_t pid) const noexcept {
    return sched_setaffinity(pid, size_, set_) == 0 ? 0 : errno;
}

int cpu_mask::count() const noexcept {
    return CPU_COUNT_S(size_, set_);
}

}  // namespace dravik
