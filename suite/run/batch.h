// Choosing the batch size of a configuration: how many iterations one timed
// call makes.  A batch must last long against the 1 us clock, or every sample
// is mostly rounding, and short enough that a run of 100 samples ends in well
// under a second.  The pilot finds the order of magnitude, its trimmed mean
// gives the batch.  Pure functions over the pilot's readings, so recorded
// readings can be fed to them.
#ifndef DRAVIK_SUITE_BATCH_H
#define DRAVIK_SUITE_BATCH_H

#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"

namespace dravik {

// A pilot runs -W -B <batch> -C 5 -D 1; its first batch is 4 and each next
// one 10 times the last, at most 8 times, while a batch lasts under 100 us
// (100 steps of the clock).  The real batch is then sized for 2000 us.
constexpr long long pilot_first_batch = 4;
constexpr long long pilot_growth = 10;
constexpr int pilot_max_growths = 8;
constexpr double pilot_min_batch_us = 100;
constexpr double target_batch_us = 2000;
constexpr const char *pilot_samples = "5";
constexpr const char *pilot_duration_ms = "1";
// The programs read -B as an int.
constexpr long long largest_batch = 2147483647;

// What one pilot step measured, in microseconds per call; nullopt when the
// report had no such figure (a run that recorded no iterations).
struct pilot_reading {
    long long batch = 0;
    std::optional<double> raw_mean;
    std::optional<double> trimmed_mean;
};

// The largest batch a configuration may use, and why; reason is empty when
// nothing but the programs' int limits the batch.
struct batch_cap {
    long long largest = largest_batch;
    std::string reason;
};

// After the readings so far, either the batch of the next pilot step, or the
// batch to run with, or a failure.
struct batch_decision {
    enum class kind { pilot_again, chosen, failed };
    kind what = kind::failed;
    long long batch = 0;  // next pilot step, or the chosen batch
    bool capped = false;  // the chosen batch is the cap's
    std::string note;     // the cap's reason when capped; why, when failed
};

batch_decision decide_batch(const std::vector<pilot_reading> &readings, const batch_cap &cap);

// ceil(2000 us / trimmed mean), at least 1, at most largest_batch; nullopt for
// a mean that is 0, negative or not finite, which sizes nothing.
std::optional<long long> batch_for_mean(double trimmed_mean_us);

// A batch given with --batch, lowered to the cap.
batch_decision fixed_batch(long long batch, const batch_cap &cap);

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
