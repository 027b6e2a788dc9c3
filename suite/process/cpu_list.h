// SPDX-License-Identifier: Apache-2.0
// CPU lists in the syntax of taskset -c ("0-3,5", "0-10:2"), for --pin and
// for the DRAVIK_CPUS value handed to the programs: the harness's own
// reader and writer (harness/cpulist), with faults as exceptions.
#ifndef DRAVIK_SUITE_CPU_LIST_H
#define DRAVIK_SUITE_CPU_LIST_H

#include <sched.h>
#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace dravik {

// A list that cannot be used: a usage error.  The message says what is wrong
// (the entry, or the CPU not allowed) without the option's name.
class cpu_list_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The CPUs of a list in the order written, duplicates kept.  Entries are
// separated by commas, each a CPU number, first-last or first-last:stride;
// no blanks, no empty entry, no sign.  Throws cpu_list_error, also for a
// list of more than 2^20 CPUs.
std::vector<int> parse_cpu_list(const std::string &text);

// Throws cpu_list_error naming the first CPU of cpus that is not in allowed.
void check_cpus_allowed(const std::vector<int> &cpus, const std::vector<int> &allowed);

// parse_cpu_list and check_cpus_allowed in one, checking each CPU as it is
// read: a range far beyond the machine is refused at its first CPU not
// allowed.  What --pin calls.
std::vector<int> read_cpu_list(const std::string &text, const std::vector<int> &allowed);

// The CPUs this process may run on (sched_getaffinity), ascending.  Throws
// std::system_error when they cannot be read.
std::vector<int> allowed_cpus();

// The list in the same syntax, order and duplicates kept, runs of three or
// more consecutive CPUs written as ranges ("0-3,5"), as taskset prints a
// set: parse_cpu_list(format_cpu_list(cpus)) == cpus.
std::string format_cpu_list(const std::vector<int> &cpus);

// An affinity mask made ahead of a fork, so that the child only has to make
// the system call before its exec.
class cpu_mask {
  public:
    explicit cpu_mask(const std::vector<int> &cpus);
    ~cpu_mask();
    cpu_mask(const cpu_mask &) = delete;
    cpu_mask &operator=(const cpu_mask &) = delete;

    // sched_setaffinity(pid, ...), 0 being the calling thread: 0 on
    // success, else the error number.  Async-signal-safe.
    int apply(pid_t pid) const noexcept;
    // The distinct CPUs in the mask.
    int count() const noexcept;

  private:
    cpu_set_t *set_ = nullptr;
    size_t size_ = 0;
};

}  // namespace dravik

#endif
