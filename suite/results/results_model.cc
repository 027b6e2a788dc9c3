// SPDX-License-Identifier: Apache-2.0
#include "results_model.h"

#include <algorithm>

namespace dravik {

namespace {

// Translates the model's enum values to and from the names a file uses, through one table per enum
// that is searched in both directions. The value other stands in neither table: looking it up
// gives an empty name, and the functions that take a run use the text kept beside it instead. The
// rest answers small questions about a model, such as whether a header field was recorded or a
// counter's figure can be used.
struct status_entry {
    run_status status;
    const char *name;
};

// The statuses a run may have, each with its one name.
constexpr status_entry status_names[] = {
    {run_status::ok, "ok"},           {run_status::error, "error"},
    {run_status::timeout, "timeout"}, {run_status::parse_error, "parse_error"},
    {run_status::missing, "missing"},
};

// As status_entry: a new origin needs its row in the table below, or it has no name and its name
// is not recognised.
struct origin_entry {
    batch_origin origin;
    const char *name;
};

constexpr origin_entry origin_names[] = {
    {batch_origin::pilot, "pilot"},   {batch_origin::fixed, "fixed"},
    {batch_origin::capped, "capped"}, {batch_origin::batch_from, "batch-from"},
    {batch_origin::load, "load"},
};

}  // namespace

const char *status_name(run_status status) {
    for (const status_entry &e : status_names)
        if (e.status == status) return e.name;
    return "";
}

std::optional<run_status> status_named(std::string_view name) {
    for (const status_entry &e : status_names)
        if (name == e.name) return e.status;
    return std::nullopt;
}

// Apart from the one replaced name, the result is a view of the caller's own text and lives no
// longer than that text.
std::string_view status_shown(std::string_view name) {
    // The program printed something, but not what a measurement prints.
    if (name == status_name(run_status::parse_error)) return "unparsed";
    return name;
}

const char *batch_origin_name(batch_origin origin) {
    for (const origin_entry &e : origin_names)
        if (e.origin == origin) return e.name;
    return "";
}

std::optional<batch_origin> batch_origin_named(std::string_view name) {
    for (const origin_entry &e : origin_names)
        if (name == e.name) return e.origin;
    return std::nullopt;
}

// An other without a stored text gives "", the same as an absent one.
std::string status_text_of(const run_entry &run) {
    if (run.status != run_status::other) return status_name(run.status);
    return run.status_text.value_or("");
}

std::string batch_source_text_of(const run_entry &run) {
    if (run.batch_source != batch_origin::other) return batch_origin_name(run.batch_source);
    return run.batch_source_text.value_or("");
}

const std::vector<const char *> context_field_names = {
    "host",         "sysname",       "release",           "version",
    "machine",      "libc",          "cpu_model",         "cpus_online",
    "cpus_allowed", "mem_total_kib", "clocksource",       "hypervisor",
    "governor",     "smt",           "loadavg",           "tmpdir_fstype",
    "pin",          "pin_each",      "machine_id_sha256", "pin_one",
};

// Takes the full name as absent lists it, such as "context.pin". A field the file has as null
// still counts as recorded, and so does a name that nobody ever put in the list.
bool results_model::recorded(std::string_view field) const {
    return std::find(absent.begin(), absent.end(), field) == absent.end();
}

// Relies on getrusage's counters being the first rusage_counters entries of counter_names. A name
// in no table counts as a perf event.
bool is_perf_counter(std::string_view name) {
    for (int i = 0; i < rusage_counters; ++i)
        if (name == counter_names[i]) return false;
    return true;
}

// Nullopt has three causes here: no such counter, a status that rules its count out, or a usable
// status with no figure stored.
std::optional<double> counters_record::per_call(const std::string &name) const {
    auto found = events.find(name);
    if (found == events.end()) return std::nullopt;
    const std::string &status = found->second.status;
    // A count in user mode only misses what the kernel does: not a figure.
    if (status != "ok" && status != "scaled") return std::nullopt;
    return found->second.per_call;
}

}  // namespace dravik
