// SPDX-License-Identifier: Apache-2.0
// Harness-private state and the pieces of the harness that its own sources
// (and its unit tests) share, but modules do not.
#ifndef DRAVIK_HARNESS_INTERNAL_H
#define DRAVIK_HARNESS_INTERNAL_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "dravik.h"
#include "program_facts.h"

constexpr int dv_ring_capacity = 100000;
constexpr int64_t dv_max_participants = 1073741818;  // (INT_MAX - 10) / 2: keeps 2N + 10 in an int

// Run state, written by the driver and worker_process.
extern int pindex;
extern thread_local int tindex;
extern pid_t *pids;
extern pthread_t *tids;
extern char *tsdseg;
extern int64_t tsdsize;
extern run_barrier *dv_barrier;

// Start-up calibration results.
extern int64_t nsecs_overhead;
extern int64_t nsecs_resolution;

// Settings and command line.
void apply_defaults();
void set_program_names(const char *argv0);
void parse_command_line(int argc, char **argv);
void apply_rules_after_parsing();
int derive_batch_size(int64_t resolution, int *nsecs_per_op, int opt_i);
bool participants_valid(int procs, int threads);
void usage();

// Limits on tasks, read below root ("" on a live system).  A value is -1
// when it cannot be read or does not apply: "max", or RLIMIT_NPROC for a
// process the kernel exempts (real uid 0, CAP_SYS_ADMIN or CAP_SYS_RESOURCE).
enum task_limit_kind { limit_threads_max, limit_pid_max, limit_cgroup_pids, limit_nproc };
constexpr int task_limit_kinds = 4;
extern const char *const task_limit_names[task_limit_kinds];
struct task_limits {
    int64_t value[task_limit_kinds];
};
// nproc is the soft RLIMIT_NPROC, -1 for none.
task_limits read_task_limits(const std::string &root, int64_t nproc);
// The kind of the smallest limit that count exceeds, or -1.
int smallest_exceeded(const task_limits &limits, int64_t count);
// Ends the program with a message and status 1 when count tasks exceed a limit.
void refuse_participants_beyond_limits(int64_t count);

// cap is one of program_facts.h's capability numbers.
bool capability_effective(const std::string &root, int cap);
// The number a file such as /proc/sys/fs/nr_open starts with, or -1.
int64_t read_count_file(const std::string &path);

// Standard output.  open_standard_descriptors runs first of all: it opens
// /dev/null on any of descriptors 0, 1 and 2 that is closed, and ends the
// program with status 1 when 1 was, since its output could only be lost.
void open_standard_descriptors(const char *argv0);
// Flushes standard output, keeping the first failure for output_status.
void flush_output();
// 0, or 1 after "<program>: write error on standard output: ..." when
// anything written to standard output was lost.
int output_status();
// Ends the program: with status, or 1 when output_status says so.
[[noreturn]] void exit_after_output(int status);

// Clock and calibration.
void calibrate_clock();
int64_t select_resolution(const int64_t *measurements, int n);
int64_t overhead_from(double *pairs, int n);

// Statistics.
int doublecmp(const void *a, const void *b);
void crunch_stats(const double *data, int count, run_stats *stats);
int trim_pass(double *values, int n, const run_stats *bounds);
int trim_samples(run_barrier *record);

// Run record.
void update_stats(run_barrier *barrier, const batch_result *result);

// Participants and worker processes.
void worker_process();
void *worker_thread(void *block);
void fork_workers();
void wait_for_workers();

// Output.
void print_argument_line();
void print_header_line();
void print_result_line(const run_barrier *record);

// The detailed report.  recorded is the sample count before trim_samples
// clamped it to the ring; the rest comes from the record, nsecs_overhead,
// nsecs_resolution, dv_optB and dv_optW.  The distribution sorts the samples.
void print_report(run_barrier *record, int recorded);
void print_distribution(run_barrier *record);
void print_bar(int64_t count, int64_t largest);
// The bucket width for w, at least 1; 0 when w is not finite or beyond 1e15.
int64_t bucket_width(double w);
// False when the factor is no number from 1 to INT_MAX (a median of 0, say).
bool quantization_factor(int64_t resolution, int batch, double median, int *factor);

#endif
