// Pinning participants to CPUs: DRAVIK_CPUS=<list> in the environment, in the
// CPU list syntax of taskset -c ("0-3,5", "0-10:2"), puts participant i
// (process p, thread t, i = p x T + t) on the i-th CPU of the list, modulo
// its length.  It is the harness's only environment variable, so that the
// options scripts know stay as they are.
#ifndef DRAVIK_HARNESS_AFFINITY_H
#define DRAVIK_HARNESS_AFFINITY_H

#include <cstdint>
#include <string>
#include <vector>

// One entry of a CPU list: first to last, every stride-th CPU.
struct cpu_range {
    int64_t first;
    int64_t last;
    int64_t stride;
};

// Reads a list in taskset -c syntax: entries separated by commas, each a CPU
// number, first-last or first-last:stride, no blanks.  False with the reason
// in *why on an empty or malformed list.
bool parse_cpu_ranges(const char *text, std::vector<cpu_range> *ranges, std::string *why);

// The CPUs of the ranges in the order written, duplicates kept.  False, naming
// the first CPU that is not in allowed (ascending), in *why.
bool expand_cpu_ranges(const std::vector<cpu_range> &ranges, const std::vector<int> &allowed,
                       std::vector<int> *cpus, std::string *why);

// The CPUs this process may run on (sched_getaffinity), ascending.
bool allowed_cpus(std::vector<int> *cpus, std::string *why);

// "0-3,5": runs of three or more consecutive CPUs as ranges, as taskset prints.
std::string format_cpus(const std::vector<int> &cpus);

// Reads DRAVIK_CPUS, once, before anything is started.  A list that cannot
// be used ends the program with a message and status 1.
void read_cpu_pinning();

// Pins the calling participant to its CPU when DRAVIK_CPUS is set; a pin
// that fails ends its process with a message and status 1.
void pin_participant();

#endif
