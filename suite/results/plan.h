// SPDX-License-Identifier: Apache-2.0
// The plan of a suite run: the catalogue's variants at which participant
// counts, as threads and as processes, and the key each run is known by in a
// results file.  Everything here is a pure function of its arguments, so the
// filters can be checked without starting anything.
#ifndef DRAVIK_SUITE_PLAN_H
#define DRAVIK_SUITE_PLAN_H

#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue.h"

namespace dravik {

// "<program>[ <module option>...] -P <p> -T <t>".
std::string run_key(const variant_spec &variant, int processes, int threads);

// Largest participant count of the default profile.
constexpr int max_default_participants = 64;
// Largest count --participants accepts.
constexpr int max_participants = 1024;

// The powers of two up to cpus, and cpus itself, none above 64.
std::vector<int> participant_counts(int cpus);

// The counts of a named profile: "full" (participant_counts(cpus)) or
// "quick" (1 and 2).  Throws plan_error for any other name.
std::vector<int> profile_counts(const std::string &profile, int cpus);

// Sorted, each once; throws plan_error for a count below 1 or above
// max_participants, or an empty list.
std::vector<int> checked_counts(std::vector<int> counts);

class plan_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct planned_run {
    const variant_spec *variant = nullptr;
    int processes = 1;
    int threads = 1;
    std::string key;
};

// Every variant at every count: N = 1 once (-P 1 -T 1), each N > 1 as
// threads (-P 1 -T N) and then as processes (-P N -T 1).
std::vector<planned_run> make_plan(const std::vector<int> &counts);

// The runs whose key the --only expression finds a match in.  Throws
// failure (usage) for an expression key_pattern refuses.
std::vector<planned_run> filter_plan(const std::vector<planned_run> &plan, const std::string &only);

}  // namespace dravik

#endif
