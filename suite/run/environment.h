// SPDX-License-Identifier: Apache-2.0
// The warnings about the machine and the build that `dravik run` gives
// before its first run, on standard error and in the results file: each says
// in one line what moves the figures and what to do about it.  They only
// read facts gathered elsewhere (the machine context, the build, the plan),
// so a fact that could not be read is null and gives no warning.
#ifndef DRAVIK_SUITE_ENVIRONMENT_H
#define DRAVIK_SUITE_ENVIRONMENT_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dravik {

struct environment_facts {
    // The results file's context: governor (string), smt (bool), hypervisor
    // (string), clocksource (string), cpus_allowed (integer), loadavg (three
    // numbers).  A field that is absent, null or of another type is unknown.
    nlohmann::json context = nlohmann::json::object();
    // The runner's own build: CMAKE_BUILD_TYPE ("" when none was set;
    // nullopt when not known) and DRAVIK_SANITIZE ("" for none).
    std::optional<std::string> build_type;
    std::string sanitize;
    // --bin names another folder than the runner's own: the programs' build
    // is then not the runner's.
    bool bin_elsewhere = false;
    // The largest participant count N of the plan (0: an empty plan).
    int largest_n = 0;
    // The distinct CPUs of --pin; nullopt without --pin.  The runs may use
    // these, else context.cpus_allowed.
    std::optional<int> pin_cpus;
    // --pin-each: participants get a CPU each, round-robin over those CPUs.
    bool pin_each = false;
};

// One value per warning, in the order they are given.
enum class environment_warning {
    frequency_scaling,       // a governor other than "performance"
    smt_on,                  // simultaneous multithreading
    hypervisor,              // a virtual machine, with its clock source
    too_few_cpus,            // more participants than CPUs the runs may use
    pinned_cpus_shared,      // --pin-each with more participants than CPUs
    high_load,               // 1-minute load average above 0.5 x allowed CPUs
    not_plain_release,       // the runner (and its programs) built otherwise
    programs_build_unknown,  // --bin elsewhere: the programs' build is not known
};

struct environment_notice {
    environment_warning kind;
    std::string text;  // one line, no newline
};

std::vector<environment_notice> environment_warnings(const environment_facts &facts);

}  // namespace dravik

#endif
