// SPDX-License-Identifier: Apache-2.0
// What a results file says about the machine it was measured on, so that a
// later comparison knows whether two files are comparable at all.  Every
// field that cannot be read is left empty (null in the file), never an
// error.  The readers of files take the root of the tree they read (default
// "/"), so a made-up /proc and /sys can stand in for the real ones.
#ifndef DRAVIK_SUITE_CONTEXT_H
#define DRAVIK_SUITE_CONTEXT_H

#include <array>
#include <optional>
#include <string>

#include "batch.h"
#include "results_model.h"

namespace dravik {

// All of it, as the results file holds it (a load average that is not
// finite is null); tmpdir is the directory whose filesystem type is wanted.
// pin and pin_each are not the machine's: the run sets them.
context_record read_context(const std::string &tmpdir, const std::string &root = "/");

// How many CPUs this process may run on (sched_getaffinity), at least 1.
int allowed_cpu_count();

// The pieces, each from its file under root.
std::optional<std::string> read_cpu_model(const std::string &root = "/");
std::optional<int> read_cpus_online(const std::string &root = "/");
std::optional<long long> read_mem_total_kib(const std::string &root = "/");
std::optional<std::string> read_clocksource(const std::string &root = "/");
// /sys/hypervisor/type, else, when cpuinfo has the "hypervisor" flag, the name
// behind the CPU's hypervisor vendor signature (as the CPU reports it; pass
// "" where there is none), else nullopt.
std::optional<std::string> read_hypervisor(const std::string &root, const std::string &cpu_vendor);
std::optional<std::string> read_governor(const std::string &root = "/");
std::optional<bool> read_smt(const std::string &root = "/");
std::optional<std::array<double, 3>> read_loadavg(const std::string &root = "/");
// The SHA-256 of /etc/machine-id's first line, as 64 hexadecimal digits;
// nullopt where it is missing, empty or unreadable.
std::optional<std::string> read_machine_id_sha256(const std::string &root = "/");
fd_limits read_fd_limits(const std::string &root = "/");

// "0-3,8,10-11" has 7 CPUs; nullopt for a list that does not read.
std::optional<int> count_cpu_list(const std::string &list);
// The hypervisor vendor signature of CPUID leaf 0x40000000, "" when none.
std::string cpu_hypervisor_vendor();
// A statfs f_type as a name ("tmpfs"), or its number in hexadecimal.
std::string fstype_name(unsigned long magic);

}  // namespace dravik

#endif
