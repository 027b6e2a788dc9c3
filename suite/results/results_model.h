// SPDX-License-Identifier: Apache-2.0
// The one model of a results file: what `dravik run` writes, and what every
// command reads back.  Each field holds what the file holds; a value the file
// does not have (absent, null, or of no use) is nullopt or empty.  Run
// writes it, compare and report read it, nobody reads the JSON itself.
#ifndef DRAVIK_SUITE_RESULTS_MODEL_H
#define DRAVIK_SUITE_RESULTS_MODEL_H

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik {

// How a run ended.  `other` is a status this dravik does not know (a file
// made by hand or by a later version); its text is kept beside it.
enum class run_status { ok, error, timeout, parse_error, missing, other };

// Where a run's batch came from.  `other` as for run_status.  batch_from:
// the same key's batch in the file --batch-from named; load: the program's
// own default load (conn_teardown), not piloted.
enum class batch_origin { pilot, fixed, capped, batch_from, load, other };

// The name in the file ("parse_error"); "" for other.
const char *status_name(run_status status);
// The status a name stands for; nullopt for a name this dravik does not know.
std::optional<run_status> status_named(std::string_view name);
// How the commands show a status name to a reader: "parse_error" is
// "unparsed", every other name as it is.
std::string_view status_shown(std::string_view name);

const char *batch_origin_name(batch_origin origin);
std::optional<batch_origin> batch_origin_named(std::string_view name);

// One column of a program's statistics block.
struct stats_record {
    std::optional<double> min, max, mean, median, stddev, std_error, confidence99, skew, kurtosis,
        time_correlation;
    bool operator==(const stats_record &) const = default;
};

struct result_record {
    std::string name;
    std::optional<long long> prc, thr;
    std::optional<double> usecs_per_call;
    std::optional<long long> samples, errors, cnt_per_samp;
    std::optional<std::string> module;
    bool operator==(const result_record &) const = default;
};

struct run_stats_record {
    std::optional<stats_record> raw, trimmed;
    std::optional<double> elapsed_s;
    std::optional<long long> samples, outliers, getnsecs_overhead;
    bool operator==(const run_stats_record &) const = default;
};

struct bucket_record {
    std::optional<double> lower;
    std::optional<long long> count;
    std::optional<double> mean;
    bool operator==(const bucket_record &) const = default;
};

struct tail_record {
    std::optional<long long> count;
    std::optional<double> mean;
    bool operator==(const tail_record &) const = default;
};

struct distribution_record {
    std::vector<bucket_record> buckets;
    std::optional<long long> not_finite;
    std::optional<tail_record> tail;
    std::optional<double> mean_of_95, p95;
    std::optional<long long> data_dropped;
    bool operator==(const distribution_record &) const = default;
};

// A run's samples as its program wrote them (DRAVIK_SAMPLES), one entry per
// recorded batch cycle in time order; nullopt where the file has null (a
// cycle that made no call).  Beyond the samples a record keeps, every
// stride-th from the first is kept.
struct series_record {
    std::vector<std::optional<double>> usecs_per_call, t_us;
    std::vector<bool> outlier;
    std::optional<long long> recorded;  // the samples the program wrote
    std::optional<long long> stride;    // 1 when every one is kept
    bool operator==(const series_record &) const = default;
};

// Over every finite sample the program wrote, outliers included.
struct percentiles_record {
    std::optional<double> p50, p90, p99, p99_9, max;
    std::optional<long long> finite, not_finite;
    bool operator==(const percentiles_record &) const = default;
};

// The Theil-Sen slope of usecs/call against t_us, in percent of the median
// per second, with its 95 % interval.
struct drift_record {
    std::optional<double> slope_pct_per_s, low_pct_per_s, high_pct_per_s;
    std::optional<long long> samples;
    bool drifting = false;
    bool operator==(const drift_record &) const = default;
};

// One count the program kept of its participants (DRAVIK_SAMPLES), added up
// over them from the first start barrier to the last end barrier.  status is
// the program's: "ok", "scaled", "user only", "not supported", "denied",
// "unavailable: <errno name>"; a counter without a count has no total.
struct counter_record {
    std::string status;
    std::optional<long long> total;
    std::optional<double> per_call;  // total over the run's calls
    std::optional<std::string> message;
    bool operator==(const counter_record &) const = default;
};

// The counters a program keeps, in the order it writes them: getrusage's
// three (free: in every run), then the perf events (DRAVIK_COUNTERS=1).
inline constexpr const char *counter_names[] = {
    "voluntary_context_switches",
    "involuntary_context_switches",
    "minor_faults",
    "context_switches",
    "cpu_migrations",
    "page_faults",
    "task_clock_ns",
    "cycles",
    "instructions",
    "cache_misses",
    "branch_misses",
};
inline constexpr int rusage_counters = 3;

// Whether a counter is a perf event's (any name but getrusage's three).
bool is_perf_counter(std::string_view name);

// The counters of one run: calls is every participant's iterations added
// up, so that a total over calls is a count per participant-call.
struct counters_record {
    std::optional<long long> calls;
    std::map<std::string, counter_record> events;  // by the program's name
    bool operator==(const counters_record &) const = default;

    // The per-call figure of a counter whose count is usable.
    std::optional<double> per_call(const std::string &name) const;
};

// One pilot step, or the first real run the check resized.  Before version
// 3 a step held only its batch and raw mean: mark is nullopt then, and the
// writer leaves the later fields out.
struct pilot_step {
    std::optional<long long> batch;
    std::optional<double> raw_mean;
    std::optional<double> median;     // us per call, the first cycle dropped
    std::optional<long long> cycles;  // the median is of these
    std::optional<double> cycle_us;   // batch x median
    std::optional<double> change;     // a fourfold step's: median / the one before - 1
    // "short", "reached", "agrees", "differs", "no figure"; "unsettled" for
    // the step an unsettled batch was sized from; "resized" for a first run.
    std::optional<std::string> mark;
    bool operator==(const pilot_step &) const = default;
};

// One run of a configuration (or the record of one that could not run).
struct run_entry {
    std::string key;
    int repetition = 1;  // the round of --repeat, from 1; 1 in a version 1 file
    std::string program;
    std::vector<std::string> module_options;
    // Whole numbers within int; nullopt otherwise (a hand-made file).
    std::optional<int> processes, threads;
    std::optional<long long> batch;
    // A "batch" that is a number but no whole one (2.5, a hand-made file),
    // for the messages that name it; nullopt otherwise.
    std::optional<double> batch_not_whole;
    batch_origin batch_source = batch_origin::pilot;
    std::optional<std::string> batch_source_text;  // for batch_origin::other; nullopt for null
    std::optional<std::string> batch_note;
    std::vector<pilot_step> pilot;
    std::vector<std::string> argv;
    run_status status = run_status::ok;
    std::optional<std::string> status_text;  // for run_status::other; nullopt when absent
    std::optional<std::string> message;
    std::optional<int> exit_code, exit_signal;
    std::optional<double> wall_s;
    std::optional<result_record> result;
    std::optional<run_stats_record> stats;
    std::optional<distribution_record> distribution;
    // From version 3: null when the program wrote no samples.
    std::optional<series_record> series;
    std::optional<percentiles_record> percentiles;
    std::optional<drift_record> drift;
    // From version 3: the program's counters (null without a samples file).
    std::optional<counters_record> counters;
    // A run with the perf counters on (--counters): its figure carries their
    // cost, so nothing that judges or summarises figures takes it.
    bool counted = false;
    std::vector<std::string> warnings;
    std::string out, err;  // "stdout", "stderr"
    long long out_dropped = 0, err_dropped = 0;
    bool operator==(const run_entry &) const = default;
};

// The status as the file names it: its name, or the text of an other.
std::string status_text_of(const run_entry &run);
// The batch source as the file names it ("" for none).
std::string batch_source_text_of(const run_entry &run);

struct build_record {
    std::optional<std::string> type, compiler, commit, sanitize;
    bool operator==(const build_record &) const = default;
};

// The pairing of a file `dravik ab` wrote: which side the file holds, both
// folders of programs and both files; from version 3.
struct ab_record {
    std::string side;  // "base" or "new"
    std::string base_bin, new_bin;
    std::string base_file, new_file;
    bool operator==(const ab_record &) const = default;
};

// The rounds of a `dravik ab` session, in options.ab beside its pairing from
// version 5: the rounds after which rows were judged (the first rounds, then
// each block of more rounds for the rows still unsure), --max-repeat and
// the wall time the extra rounds could take.
struct ab_rounds_record {
    std::vector<int> looks;
    std::optional<int> max_repeat;
    std::optional<double> budget_s;
    bool operator==(const ab_rounds_record &) const = default;
};

struct options_record {
    std::optional<std::string> profile;
    std::vector<int> participants;
    std::optional<std::string> only;
    std::optional<int> duration_ms, min_samples;
    std::map<std::string, long long> batch;  // program -> --batch
    std::optional<double> timeout_s;
    std::optional<std::string> bin;
    std::optional<int> repeat;  // absent in a version 1 file
    std::optional<std::string> pin;
    bool pin_each = false;
    std::optional<std::string> batch_from;      // --batch-from as given
    std::optional<std::string> label;           // --label: what is under test; from version 3
    std::optional<ab_record> ab;                // only in the files of `dravik ab`
    std::optional<int> pin_one;                 // --pin-one's CPU; from version 4
    std::optional<ab_rounds_record> ab_rounds;  // with ab, from version 5
    bool operator==(const options_record &) const = default;
};

struct context_record {
    std::optional<std::string> host, sysname, release, version, machine, libc, cpu_model;
    std::optional<long long> cpus_online, cpus_allowed, mem_total_kib;
    std::optional<std::string> clocksource, hypervisor, governor;
    std::optional<bool> smt;
    // As many entries as the file lists; one that is not a number is nullopt.
    std::optional<std::vector<std::optional<double>>> loadavg;
    std::optional<std::string> tmpdir_fstype, pin;
    bool pin_each = false;
    // The SHA-256 of /etc/machine-id, so that cloned guests of one host name
    // stay apart without the id itself being published; from version 3.
    std::optional<std::string> machine_id_sha256;
    // The one CPU of every participant (--pin-one), null when the runs were
    // not placed so; from version 4.
    std::optional<int> pin_one;
    // Fields this dravik does not know (a later version's), as the file has them.
    std::map<std::string, nlohmann::json> unknown;
    bool operator==(const context_record &) const = default;
};

// The names of the context fields this dravik knows, in the order written.
extern const std::vector<const char *> context_field_names;

struct results_model {
    int schema_version = 2;
    std::optional<std::string> dravik_version, programs_version;
    std::optional<build_record> build;
    std::optional<std::string> started, ended;  // RFC 3339, UTC
    std::vector<std::string> command_line;
    std::optional<options_record> options;
    std::optional<context_record> context;
    std::vector<std::string> warnings;
    bool interrupted = false;
    std::vector<run_entry> runs;
    // The header fields the file lacks, as "build.commit" or "context.pin":
    // an older file lacks some, and a command may tell "not recorded" from
    // null.  Empty for what `dravik run` writes; the writer leaves these out.
    std::vector<std::string> absent;
    bool operator==(const results_model &) const = default;

    bool recorded(std::string_view field) const;
};

}  // namespace dravik

#endif
