// SPDX-License-Identifier: Apache-2.0
// CPU lists in the syntax of taskset -c ("0-3,5", "0-10:2"): read, checked
// against the CPUs a process may use, and written back.  One implementation
// for the harness (DRAVIK_CPUS) and for dravik run (--pin, and the list it
// hands on), so the two can never read a list differently.  It depends on
// the C++ library and POSIX only and holds no state; faults come back as
// text, and each caller reports them in its own way.
#ifndef DRAVIK_HARNESS_CPULIST_H
#define DRAVIK_HARNESS_CPULIST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cpulist {

// One entry of a list: first to last, every stride-th CPU.
struct range {
    int64_t first;
    int64_t last;
    int64_t stride;
};

// A list naming more CPUs than this (duplicates counted) is refused rather
// than expanded.
constexpr std::size_t most_cpus = std::size_t(1) << 20;

// Entries separated by commas, each a CPU number, first-last or
// first-last:stride; no blanks, no empty entry, no sign.  False with the
// reason in *why (which names the entry, and the list when the entry is not
// all of it).
bool parse(std::string_view text, std::vector<range> *ranges, std::string *why);

// The CPUs of the ranges in the order written, duplicates kept.  With
// allowed, each CPU is checked as it comes, so a range far beyond the
// machine stops at its first CPU not allowed instead of being expanded.
// False with the reason in *why; text is the list, for the message.
bool expand(std::string_view text, const std::vector<range> &ranges,
            const std::vector<int> *allowed, std::vector<int> *cpus, std::string *why);

// parse and expand in one.
bool read(std::string_view text, const std::vector<int> *allowed, std::vector<int> *cpus,
          std::string *why);

// The first CPU of cpus not in allowed, or -1 when all are.
int64_t first_not_allowed(const std::vector<int> &cpus, const std::vector<int> &allowed);

// "CPU 9 is not one this process may use (allowed: 0-7)".
std::string not_allowed_message(int64_t cpu, const std::vector<int> &allowed);

// The CPUs this process may run on (sched_getaffinity), ascending, in
// *cpus: 0, else the error number.
int read_allowed(std::vector<int> *cpus);

// The list in the same syntax, order and duplicates kept, runs of three or
// more consecutive CPUs written as ranges ("0-3,5"), as taskset prints a
// set: reading format(cpus) gives cpus back.
std::string format(const std::vector<int> &cpus);

}  // namespace cpulist

#endif
