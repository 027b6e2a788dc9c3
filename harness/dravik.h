// SPDX-License-Identifier: Apache-2.0
// The Dravik harness: what a benchmark module and the harness share.
//
// A benchmark program is this harness library linked with one module.  The
// module writes its defaults into the dv_ settings from benchmark_init and
// supplies the benchmark_ hooks; the harness owns the command line, the
// processes and threads, the timed batches and the report.
#ifndef DRAVIK_HARNESS_DRAVIK_H
#define DRAVIK_HARNESS_DRAVIK_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "dravik_version.h"

constexpr const char *dv_version = DRAVIK_PROGRAMS_VERSION;
constexpr int dv_textsize = 1024;

// What one participant's batch did; `benchmark` sets count and adds to errors.
struct batch_result {
    int64_t count;
    int64_t errors;
    int64_t t_start;  // ns
    int64_t t_end;    // ns
};

// Statistics of a set of samples, in the order the report prints them.
struct run_stats {
    double min;
    double max;
    double mean;
    double median;
    double stddev;
    double std_error;
    double confidence99;
    double skew;
    double kurtosis;
    double time_correlation;
};

// A count every participant took over its part of the run, added up over
// all of them (the kinds are the harness's; the samples document names them).
constexpr int dv_counter_kinds = 11;
struct run_counter {
    int64_t total;
    int32_t status;  // the worst any participant had
    int32_t error;   // the errno behind that status, or 0
};

// The run record: one anonymous shared mapping that is at once the barrier of
// every participant of every process and the accumulator of the samples.
struct run_barrier {
    int32_t nparties;
    int32_t running;  // atomic: cleared by the stop test without the lock
    int64_t deadline;
    uint32_t generation;  // unsigned, so that a long run wraps it harmlessly
    int32_t arrived;
    pthread_mutex_t lock;
    pthread_cond_t cv;
    int64_t count_total;
    int64_t errors_total;
    int32_t quantized;  // saturates at INT32_MAX
    int32_t nsamples;   // atomic: read by the stop test; saturates at INT32_MAX
    double start_ns;
    double end_ns;
    run_stats raw;
    run_stats trimmed;
    int32_t outliers;
    int64_t batch_t0;
    int64_t batch_t1;
    int64_t batch_count;
    int64_t batch_errors;
    int32_t capacity;
    uint64_t cycles;      // every batch cycle ever recorded; places the next sample in the ring
    double *samples;      // `capacity` doubles, in the same mapping right after the record
    int64_t first_start;  // ns: when the first cycle recorded began
    int64_t *ends;        // ns: each sample's cycle end, `capacity` of them after the samples
    run_counter counters[dv_counter_kinds];  // added to under `lock`
};

// Settings a module may write in benchmark_init.
extern int dv_def1;
extern int dv_defB;
extern int dv_defD;
extern int dv_defH;
extern const char *dv_defN;
extern int dv_defP;
extern int dv_defS;
extern int dv_defT;
extern int dv_nsecs_per_op;
extern int64_t dv_tsdsize;
extern int dv_ringsize;  // samples the run record keeps; older ones give way to newer
extern char dv_optstr[dv_textsize];
extern char dv_usage[dv_textsize];
extern char dv_header[dv_textsize];

// Settings in force.
extern int dv_opt1;
extern int dv_optA;
extern int dv_optB;
extern int dv_optC;
extern int dv_optD;
extern int dv_optE;
extern int dv_optH;
extern int dv_optI;
extern int dv_optL;
extern int dv_optM;
extern const char *dv_optN;
extern int dv_optP;
extern int dv_optS;
extern int dv_optT;
extern int dv_optW;

// Set by the harness before the command line is read.
extern int dv_argc;
extern char **dv_argv;
extern char dv_procname[dv_textsize];
extern char *dv_procpath;

// The hooks.  C linkage makes a module's definition with the wrong signature a
// compile error rather than an overload that silently loses to the default.
extern "C" {
int benchmark_init(void);
int benchmark_optswitch(int opt, char *arg);
int benchmark_initrun(void);
int benchmark_initworker(void *tsd);
int benchmark_initbatch(void *tsd);
int benchmark(void *tsd, batch_result *result);
int benchmark_finibatch(void *tsd);
int benchmark_finiworker(void *tsd);
int benchmark_finirun(void);
int benchmark_fini(void);
char *benchmark_result(void);
}

// Services for modules.
int gettindex();
int getpindex();
void *gettsd(int p, int t);
int setfdlimit(int n);
// Memory and locks that every worker process shares, made before the fork: an
// anonymous shared mapping of `bytes` zero bytes (nullptr on failure, with
// errno set), and a process-shared mutex or condition variable placed in one
// (the pthread_*_init result).
void *mapshared(size_t bytes);
int initsharedmutex(pthread_mutex_t *mutex);
int initsharedcond(pthread_cond_t *cond);
int sizetoint(const char *text);
int64_t sizetoll(const char *text);
int nop();

int64_t getnsecs();
int64_t getusecs();
int64_t get_nsecs_resolution();
int fit_line(const double *x, const double *y, int count, double *a, double *b);

run_barrier *barrier_create(int nparties, int capacity);
int barrier_queue(run_barrier *barrier, batch_result *result);
int barrier_destroy(run_barrier *barrier);

void print_warnings(const run_barrier *record);

int actual_main(int argc, char **argv);

#endif
