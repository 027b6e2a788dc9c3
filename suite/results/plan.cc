// SPDX-License-Identifier: Apache-2.0
#include "plan.h"

#include <algorithm>

#include "key_pattern.h"
#include "results_key.h"

namespace dravik {

std::string run_key(const variant_spec &variant, int processes, int threads) {
    return format_key({variant_name(variant), processes, threads});
}

std::vector<int> participant_counts(int cpus) {
    // A cpus of zero or less counts as 1, so top lies between 1 and max_default_participants. The
    // list then holds at least the 1, which back() needs below.
    int top = std::min(std::max(cpus, 1), max_default_participants);
    std::vector<int> counts;
    // With 12 cpus this gives 1, 2, 4, 8 and the line after it adds 12. With 8 the last power is
    // top already and is not added twice.
    for (int n = 1; n <= top; n *= 2) counts.push_back(n);
    if (counts.back() != top) counts.push_back(top);
    return counts;
}

std::vector<int> profile_counts(const std::string &profile, int cpus) {
    if (profile == "full") return participant_counts(cpus);
    if (profile == "quick") return {1, 2};
    throw plan_error("unknown profile '" + profile + "' (quick or full)");
}

std::vector<int> checked_counts(std::vector<int> counts) {
    if (counts.empty()) throw plan_error("no participant counts");
    for (int n : counts)
        if (n < 1 || n > max_participants)
            throw plan_error("participant count " + std::to_string(n) + " is not between 1 and " +
                             std::to_string(max_participants));
    std::sort(counts.begin(), counts.end());
    // std::unique only drops equal neighbours, so the sort must come first: {4, 1, 4} becomes {1,
    // 4}.
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

std::vector<planned_run> make_plan(const std::vector<int> &counts) {
    std::vector<planned_run> plan;
    // The plan keeps a pointer to each variant, so what suite_variants() refers to must outlive
    // the plan.
    for (const variant_spec &v : suite_variants()) {
        for (int n : counts) {
            // One thread and one process are the same run here, so a count of 1 must not give two
            // entries with one key.
            if (n == 1) {
                plan.push_back({&v, 1, 1, run_key(v, 1, 1)});
                continue;
            }
            plan.push_back({&v, 1, n, run_key(v, 1, n)});
            plan.push_back({&v, n, 1, run_key(v, n, 1)});
        }
    }
    return plan;
}

std::vector<planned_run> filter_plan(const std::vector<planned_run> &plan,
                                     const std::string &only) {
    // Built before the loop, so a refused expression throws even when the plan is empty.
    key_pattern pattern(only);
    std::vector<planned_run> kept;
    for (const planned_run &run : plan)
        if (pattern.finds(run.key)) kept.push_back(run);
    return kept;
}

}  // namespace dravik
