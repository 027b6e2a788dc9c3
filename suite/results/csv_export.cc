// SPDX-License-Identifier: Apache-2.0
#include "csv_export.h"

#include <cmath>
#include <string_view>

#include "atomic_write.h"
#include "results_json.h"

namespace dravik {

// Later columns go at the end: scripts index the earlier ones.
const std::array<const char *, csv_column_count> csv_columns = {
    "key",
    "repetition",
    "program",
    "module_options",
    "processes",
    "threads",
    "batch",
    "batch_source",
    "status",
    "usecs_per_call",
    "samples",
    "errors",
    "trimmed_mean",
    "trimmed_stddev",
    "outliers",
    "p95",
    "wall_s",
    "warnings",
    "p50",
    "p90",
    "p99",
    "p99_9",
    "max",
    "drift_pct_per_s",
    "drift_low_pct_per_s",
    "drift_high_pct_per_s",
    "drifting",
    "counted",
    "counter_calls",
    "voluntary_context_switches_per_call",
    "involuntary_context_switches_per_call",
    "minor_faults_per_call",
    "context_switches_per_call",
    "cpu_migrations_per_call",
    "page_faults_per_call",
    "task_clock_ns_per_call",
    "cycles_per_call",
    "instructions_per_call",
    "cache_misses_per_call",
    "branch_misses_per_call",
};

namespace {

// Only an absent value leaves the cell empty; a zero is written as "0", so the two stay distinct.
std::string integer_cell(const std::optional<long long> &value) {
    return value ? std::to_string(*value) : "";
}

// A double as JSON writes it, the shortest form that reads back to the same
// value ("0.0", "1e-05"), so that the CSV shows what the results file holds.
std::string real_cell(const std::optional<double> &value) {
    // JSON has no infinity or NaN, and dump() would write "null" for them; the cell is left empty
    // instead.
    if (!value || !std::isfinite(*value)) return "";
    return nlohmann::json(*value).dump();
}

// An empty list gives an empty cell, and one item stands without a separator. Commas or quotes
// inside an item are left alone here, because csv_field quotes the finished cell.
std::string joined(const std::vector<std::string> &items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += "; ";
        text += items[i];
    }
    return text;
}

// A counter per participant-call, empty unless its count is usable (a
// count in user mode only is not).
std::string counter_cell(const run_entry &run, size_t which) {
    // Ties the table of counter names to the eleven counter_cell calls in cells_of, indexes 0 to
    // 10. It catches a change in their number but not in their order, which must follow the last
    // eleven columns.
    static_assert(std::size(counter_names) == 11);
    return run.counters ? real_cell(run.counters->per_call(counter_names[which])) : "";
}

// The cells of a run, in column order.
std::array<std::string, csv_column_count> cells_of(const run_entry &run) {
    // These pointers lead into run and are null for the parts it lacks; each cell below tests its
    // pointer, so a missing part becomes empty cells and the row keeps its full width.
    const result_record *result = run.result ? &*run.result : nullptr;
    const run_stats_record *stats = run.stats ? &*run.stats : nullptr;
    // The trimmed figures are nested one level deeper: a run may have stats, and so an outlier
    // count, yet no trimmed mean or deviation.
    const stats_record *trimmed = stats && stats->trimmed ? &*stats->trimmed : nullptr;
    const percentiles_record *p = run.percentiles ? &*run.percentiles : nullptr;
    const drift_record *drift = run.drift ? &*run.drift : nullptr;
    auto small = [](const std::optional<int> &v) { return v ? std::to_string(*v) : std::string(); };
    // Cells match csv_columns by position alone. One initializer too many does not compile, but
    // one too few compiles and leaves the last cell empty, so a new column needs its name, its
    // cell and csv_column_count changed together.
    return {
        run.key,
        std::to_string(run.repetition),
        run.program,
        joined(run.module_options),
        small(run.processes),
        small(run.threads),
        integer_cell(run.batch),
        batch_source_text_of(run),
        status_text_of(run),
        result ? real_cell(result->usecs_per_call) : "",
        result ? integer_cell(result->samples) : "",
        result ? integer_cell(result->errors) : "",
        trimmed ? real_cell(trimmed->mean) : "",
        trimmed ? real_cell(trimmed->stddev) : "",
        stats ? integer_cell(stats->outliers) : "",
        run.distribution ? real_cell(run.distribution->p95) : "",
        real_cell(run.wall_s),
        joined(run.warnings),
        p ? real_cell(p->p50) : "",
        p ? real_cell(p->p90) : "",
        p ? real_cell(p->p99) : "",
        p ? real_cell(p->p99_9) : "",
        p ? real_cell(p->max) : "",
        drift ? real_cell(drift->slope_pct_per_s) : "",
        drift ? real_cell(drift->low_pct_per_s) : "",
        drift ? real_cell(drift->high_pct_per_s) : "",
        drift ? (drift->drifting ? "true" : "false") : "",
        run.counted ? "true" : "false",
        run.counters ? integer_cell(run.counters->calls) : "",
        counter_cell(run, 0),
        counter_cell(run, 1),
        counter_cell(run, 2),
        counter_cell(run, 3),
        counter_cell(run, 4),
        counter_cell(run, 5),
        counter_cell(run, 6),
        counter_cell(run, 7),
        counter_cell(run, 8),
        counter_cell(run, 9),
        counter_cell(run, 10),
    };
}

}  // namespace

// The field say "hi" becomes "say ""hi""", while plain text such as 0.25 comes back unchanged.
std::string csv_field(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string quoted = "\"";
    for (char c : field) {
        // The extra quote goes in before the character itself is copied, which doubles it.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// Builds the whole text in memory, so the writers below have complete content before they touch
// their destination.
std::string results_csv(const results_model &results) {
    std::string out;
    for (size_t i = 0; i < csv_columns.size(); ++i) {
        if (i > 0) out += ',';
        // Each entry of csv_columns must be set: an entry left out of the initializer would be a
        // null pointer here.
        out += csv_field(csv_columns[i]);
    }
    // The header row is written even when there are no runs, so an empty document still gives a
    // table with its columns.
    out += "\r\n";
    for (const run_entry &run : results.runs) {
        std::array<std::string, csv_column_count> cells = cells_of(run);
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += ',';
            // Quoting happens here and nowhere earlier; a cell that cells_of had already quoted
            // would be quoted twice.
            out += csv_field(cells[i]);
        }
        out += "\r\n";
    }
    return out;
}

// Converts once with model_of and then takes the same way as the model overload, so both give the
// same text for one document.
std::string results_csv(const nlohmann::json &results) {
    return results_csv(model_of(results));
}

// The text is finished before the file is written, so an exception while formatting leaves path as
// it was.
void write_results_csv(const std::string &path, const results_model &results) {
    write_file_atomically(path, results_csv(results));
}

void write_results_csv(const std::string &path, const nlohmann::json &results) {
    write_results_csv(path, model_of(results));
}

// The target chooses how to write. A character device must have been opened by target.check()
// before this call, since write uses that descriptor.
void write_results_csv(output_target &target, const results_model &results) {
    target.write(results_csv(results));
}

void write_results_csv(output_target &target, const nlohmann::json &results) {
    write_results_csv(target, model_of(results));
}

}  // namespace dravik
