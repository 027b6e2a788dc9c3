// SPDX-License-Identifier: Apache-2.0
// Choosing the batch size of a configuration: how many iterations one timed
// call makes.  A batch must last long against the 1 us clock, or every sample
// is mostly rounding, and short enough that a run of 100 samples ends in well
// under a second: about 2 ms.  The pilot's rule that finds it is
// pilot_rule.h; here what the runner keeps of it, the batch's bounds, and a
// batch given with --batch or --batch-from.  Pure functions.
#ifndef DRAVIK_SUITE_BATCH_H
#define DRAVIK_SUITE_BATCH_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"

namespace dravik {

constexpr double target_batch_us = 2000;
// The programs read -B as an int.
constexpr long long largest_batch = 2147483647;

// The largest batch a configuration may use, and why; reason is empty when
// nothing but the programs' int limits the batch.
struct batch_cap {
    long long largest = largest_batch;
    std::string reason;
};

// The batch to run with, or why there is none.
struct batch_decision {
    enum class kind { chosen, failed };
    kind what = kind::failed;
    long long batch = 0;  // the chosen batch
    bool capped = false;  // the chosen batch is the cap's
    std::string note;     // the cap's reason when capped, else a remark; why, when failed
};

// ceil(2000 us / the estimate of one call), at least 1, at most
// largest_batch; nullopt for an estimate that is 0, negative or not finite,
// which sizes nothing.
std::optional<long long> batch_for_mean(double usecs_per_call);

// A batch given with --batch or taken with --batch-from, lowered to the cap.
batch_decision fixed_batch(long long batch, const batch_cap &cap);

// A key of a --batch-from file and the batch of the run that stands for it:
// a whole number, another number (not_whole), or none (null, or no run with
// a figure: has_run false).
struct batch_in_file {
    std::string key;
    bool has_run = true;
    std::optional<long long> batch;
    std::optional<double> not_whole;
};

// The batches --batch-from gives the plan's keys, and a warning for each key
// of the plan that the file holds but gives no usable batch ("relay_tlock -P
// 1 -T 1: batch 0 is not 1..2147483647; piloted"), and one when the file
// holds no key of the plan at all (a file of another program set).  Keys the
// file lacks are piloted without a word; a batch above a program's cap is
// lowered later, as any fixed batch.
struct batches_taken {
    std::map<std::string, long long> batches;
    std::vector<std::string> warnings;
};
batches_taken batches_from_file(const std::vector<batch_in_file> &file,
                                const std::vector<std::string> &plan_keys);

// What limits a program whose batch is its load (conn_teardown): each
// participant holds descriptors_per_iteration x B descriptors at the peak of
// a batch, and the program raises its open-file limit to that times T plus
// its reserve, which fails unless it stays within the hard limit (or
// fs.nr_open, when the limit may be raised); and all N x B listening ports,
// searched from the first, must stay within the port budget.
struct fd_limits {
    long long hard_nofile = -1;  // RLIMIT_NOFILE's hard limit; -1 unknown, or infinite
    long long nr_open = -1;      // fs.nr_open; -1 unknown
    bool may_raise = false;      // CAP_SYS_RESOURCE: the hard limit may be raised to nr_open
};

batch_cap load_cap(const batch_load &load, int processes, int threads, const fd_limits &limits);

}  // namespace dravik

#endif
