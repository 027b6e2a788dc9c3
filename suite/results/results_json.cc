// SPDX-License-Identifier: Apache-2.0
#include "results_json.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace dravik {

namespace {

using nlohmann::json;

// Gives a shared null for a missing field or for a value that is no object, so lookups can be
// nested without checks: member(member(v, "exit"), "code") is null when there is no exit. The
// readers below turn that null into nullopt. A found value is a reference into object, so object
// must outlive its use.
const json &member(const json &object, const char *field) {
    static const json absent;
    if (!object.is_object()) return absent;
    auto found = object.find(field);
    return found == object.end() ? absent : *found;
}

// Tells a missing field from one that holds null, which member() cannot. model_of needs the
// difference to fill its list of absent names.
bool has(const json &object, const char *field) {
    return object.is_object() && object.contains(field);
}

// A value of another type reads as nullopt, just like null or a missing field; a number is not
// turned into text. The readers of the other types follow the same rule, so an odd value in a file
// costs that one value and not the whole document.
std::optional<std::string> text(const json &v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Integers are taken as well as floats, so 3 reads as 3.0.
std::optional<double> real(const json &v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// Only JSON's true and false count; 0 and 1 give nullopt, and the callers that need a plain bool
// then fall back to false.
std::optional<bool> truth(const json &v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

// A whole number within long long: an integer, or a double without a
// fraction (a file written by another tool may hold 137.0).
std::optional<long long> whole(const json &v) {
    // Must come before the integer test, which is true for unsigned values too: there a value
    // above LLONG_MAX would be converted to a negative number instead of being refused.
    if (v.is_number_unsigned()) {
        unsigned long long u = v.get<unsigned long long>();
        if (u > (unsigned long long)LLONG_MAX) return std::nullopt;
        return (long long)u;
    }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The bounds lie just inside the range of long long (about 9.22e18 either way), so the
        // cast is defined. 137.0 gives 137, while 137.5, an infinity and 1e19 give nullopt.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18)
            return (long long)d;
    }
    return std::nullopt;
}

// Refuses what does not fit instead of cutting it down: 3000000000 is a valid long long but gives
// nullopt here.
std::optional<int> small(const json &v) {
    std::optional<long long> w = whole(v);
    if (!w || *w < INT_MIN || *w > INT_MAX) return std::nullopt;
    return int(*w);
}

// A list of texts; a scalar that is not a string stands as JSON writes it,
// null as "".
std::vector<std::string> texts(const json &v) {
    // A missing, null or otherwise unsuitable list reads as an empty one. Whether a top-level list
    // was there at all is kept apart, in the model's absent names.
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const json &item : v) {
        if (item.is_string())
            out.push_back(item.get<std::string>());
        else if (item.is_null())
            out.emplace_back();
        else
            out.push_back(item.dump());
    }
    return out;
}

// Reads a column through a table of field names and the places in s they go to. A field that is
// missing or not a number leaves only its own place empty; the column itself is nullopt only when
// v is no object.
std::optional<stats_record> stats_column_of(const json &v) {
    if (!v.is_object()) return std::nullopt;
    stats_record s;
    std::pair<const char *, std::optional<double> *> fields[] = {
        {"min", &s.min},
        {"max", &s.max},
        {"mean", &s.mean},
        {"median", &s.median},
        {"stddev", &s.stddev},
        {"std_error", &s.std_error},
        {"confidence99", &s.confidence99},
        {"skew", &s.skew},
        {"kurtosis", &s.kurtosis},
        {"time_correlation", &s.time_correlation},
    };
    for (auto &[name, at] : fields) *at = real(member(v, name));
    return s;
}

// A name that is missing or not a string becomes "", so it is written back as "" and not as null.
// The other fields keep their absence.
std::optional<result_record> result_of(const json &v) {
    if (!v.is_object()) return std::nullopt;
    result_record r;
    r.name = text(member(v, "name")).value_or("");
    r.prc = whole(member(v, "prc"));
    r.thr = whole(member(v, "thr"));
    r.usecs_per_call = real(member(v, "usecs_per_call"));
    r.samples = whole(member(v, "samples"));
    r.errors = whole(member(v, "errors"));
    r.cnt_per_samp = whole(member(v, "cnt_per_samp"));
    r.module = text(member(v, "module"));
    return r;
}

// The two columns are optional on their own, so a run can have stats with only one of them.
std::optional<run_stats_record> run_stats_of(const json &v) {
    if (!v.is_object()) return std::nullopt;
    run_stats_record s;
    s.raw = stats_column_of(member(v, "raw"));
    s.trimmed = stats_column_of(member(v, "trimmed"));
    s.elapsed_s = real(member(v, "elapsed_s"));
    s.samples = whole(member(v, "samples"));
    s.outliers = whole(member(v, "outliers"));
    s.getnsecs_overhead = whole(member(v, "getnsecs_overhead"));
    return s;
}

std::optional<distribution_record> distribution_of(const json &v) {
    if (!v.is_object()) return std::nullopt;
    distribution_record d;
    const json &buckets = member(v, "buckets");
    // An entry that is no object still adds a bucket, with its three fields empty, so the number
    // of buckets and their order stay as in the file.
    if (buckets.is_array())
        for (const json &b : buckets)
            d.buckets.push_back(
                {real(member(b, "lower")), whole(member(b, "count")), real(member(b, "mean"))});
    d.not_finite = whole(member(v, "not_finite"));
    const json &tail = member(v, "tail");
    // An empty object gives a tail with both fields empty, while null or a missing field gives no
    // tail. distribution_json writes the two differently, as an object and as null.
    if (tail.is_object())
        d.tail = tail_record{whole(member(tail, "count")), real(member(tail, "mean"))};
    d.mean_of_95 = real(member(v, "mean_of_95"));
    d.p95 = real(member(v, "p95"));
    d.data_dropped = whole(member(v, "data_dropped"));
    return d;
}

std::optional<series_record> series_of(const json &v) {
    if (!v.is_object()) return std::nullopt;
    series_record s;
    // Goes over the two number lists with one body, each field name paired with the vector it
    // fills. A sample that is not a number is kept as nullopt and not skipped, so that index i
    // still means the same sample in both lists and in the outlier flags.
    for (auto [field, at] : {std::pair{"usecs_per_call", &s.usecs_per_call}, {"t_us", &s.t_us}})
        if (const json &values = member(v, field); values.is_array())
            for (const json &value : values) at->push_back(real(value));
    // A flag that is not a boolean counts as false but still takes its place, for the same reason
    // of matching indexes.
    if (const json &flags = member(v, "outlier"); flags.is_array())
        for (const json &flag : flags) s.outlier.push_back(truth(flag).value_or(false));
    s.recorded = whole(member(v, "recorded"));
    s.stride = whole(member(v, "stride"));
    return s;
}

std::optional<percentiles_record> percentiles_of(const json &v) {
    if (!v.is_object()) return std::nullopt;
    // The values are assigned by position, so their order has to follow the fields of
    // percentiles_record. Neighbours share a type, and a swapped pair would compile and only show
    // up as wrong figures.
    return percentiles_record{real(member(v, "p50")),        real(member(v, "p90")),
                              real(member(v, "p99")),        real(member(v, "p99_9")),
                              real(member(v, "max")),        whole(member(v, "finite")),
                              whole(member(v, "not_finite"))};
}

// Also filled by position. A drift without a usable verdict counts as not drifting.
std::optional<drift_record> drift_of(const json &v) {
    if (!v.is_object()) return std::nullopt;
    return drift_record{real(member(v, "slope_pct_per_s")), real(member(v, "low_pct_per_s")),
                        real(member(v, "high_pct_per_s")), whole(member(v, "samples")),
                        truth(member(v, "drifting")).value_or(false)};
}

std::optional<counters_record> counters_of(const json &v) {
    if (!v.is_object()) return std::nullopt;
    counters_record c;
    c.calls = whole(member(v, "calls"));
    // Each event is kept under its own name, even when its value is no object: its status is then
    // "" and the rest is empty. Without an events object the map stays empty, and counters_json
    // writes it as {}.
    if (const json &events = member(v, "events"); events.is_object())
        for (auto it = events.begin(); it != events.end(); ++it)
            c.events[it.key()] = counter_record{
                text(member(*it, "status")).value_or(""), whole(member(*it, "total")),
                real(member(*it, "per_call")), text(member(*it, "message"))};
    return c;
}

std::optional<build_record> build_of(const json &v) {
    if (!v.is_object()) return std::nullopt;
    return build_record{text(member(v, "type")), text(member(v, "compiler")),
                        text(member(v, "commit")), text(member(v, "sanitize"))};
}

std::optional<options_record> options_of(const json &v) {
    if (!v.is_object()) return std::nullopt;
    options_record o;
    o.profile = text(member(v, "profile"));
    // Here, unlike in a series, an entry that is no int is left out, since no other list is
    // matched to it by index: [1, "x", 4] gives 1 and 4.
    if (const json &p = member(v, "participants"); p.is_array())
        for (const json &n : p)
            if (std::optional<int> count = small(n)) o.participants.push_back(*count);
    o.only = text(member(v, "only"));
    o.duration_ms = small(member(v, "duration_ms"));
    o.min_samples = small(member(v, "min_samples"));
    // A program whose batch is not a whole number gets no entry, so a lookup finds nothing for it
    // rather than a made-up value.
    if (const json &b = member(v, "batch"); b.is_object())
        for (auto it = b.begin(); it != b.end(); ++it)
            if (std::optional<long long> batch = whole(it.value())) o.batch[it.key()] = *batch;
    o.timeout_s = real(member(v, "timeout_s"));
    o.bin = text(member(v, "bin"));
    o.repeat = small(member(v, "repeat"));
    o.pin = text(member(v, "pin"));
    o.pin_each = truth(member(v, "pin_each")).value_or(false);
    o.batch_from = text(member(v, "batch_from"));
    o.label = text(member(v, "label"));
    o.pin_one = small(member(v, "pin_one"));
    // The presence of the object is what marks the options as having an ab part; texts missing
    // inside it become "".
    if (const json &ab = member(v, "ab"); ab.is_object()) {
        o.ab = ab_record{
            text(member(ab, "side")).value_or(""), text(member(ab, "base_bin")).value_or(""),
            text(member(ab, "new_bin")).value_or(""), text(member(ab, "base_file")).value_or(""),
            text(member(ab, "new_file")).value_or("")};
        // The looks list decides whether there are rounds: max_repeat and budget_s are read only
        // beside it. An empty list still counts, because emplace() sets ab_rounds before any look
        // is added.
        if (const json &looks = member(ab, "looks"); looks.is_array()) {
            o.ab_rounds.emplace();
            for (const json &k : looks)
                if (std::optional<int> look = small(k)) o.ab_rounds->looks.push_back(*look);
            o.ab_rounds->max_repeat = small(member(ab, "max_repeat"));
            o.ab_rounds->budget_s = real(member(ab, "budget_s"));
        }
    }
    return o;
}

// JSON has no NaN or infinity, so these become null, as does an empty value. Read back, all of
// them are nullopt. Doubles should go through here and not through maybe(), which makes no such
// test.
template <typename J>
J number(const std::optional<double> &value) {
    return value && std::isfinite(*value) ? J(*value) : J(nullptr);
}

// For texts, whole numbers and booleans: the value itself, or an explicit null that keeps the
// field in the file.
template <typename J, typename T>
J maybe(const std::optional<T> &value) {
    return value ? J(*value) : J(nullptr);
}

using out_json = results_json;

// Fields that must be numbers when present: absent stays absent.
template <typename T>
void put_if(out_json &object, const char *field, const std::optional<T> &value) {
    if (value) object[field] = *value;
}

out_json stats_column_json(const std::optional<stats_record> &c) {
    if (!c) return nullptr;
    // Every item is a pair that starts with a string, which is how nlohmann's library knows to
    // build an object from the braces and not an array.
    return {{"min", number<out_json>(c->min)},
            {"max", number<out_json>(c->max)},
            {"mean", number<out_json>(c->mean)},
            {"median", number<out_json>(c->median)},
            {"stddev", number<out_json>(c->stddev)},
            {"std_error", number<out_json>(c->std_error)},
            {"confidence99", number<out_json>(c->confidence99)},
            {"skew", number<out_json>(c->skew)},
            {"kurtosis", number<out_json>(c->kurtosis)},
            {"time_correlation", number<out_json>(c->time_correlation)}};
}

// A record with only the name "x" is written with null for prc, thr, usecs_per_call, cnt_per_samp
// and module, and without samples and errors.
out_json result_json(const std::optional<result_record> &r) {
    if (!r) return nullptr;
    out_json o = out_json::object();
    o["name"] = r->name;
    o["prc"] = maybe<out_json>(r->prc);
    o["thr"] = maybe<out_json>(r->thr);
    o["usecs_per_call"] = number<out_json>(r->usecs_per_call);
    put_if(o, "samples", r->samples);
    put_if(o, "errors", r->errors);
    o["cnt_per_samp"] = maybe<out_json>(r->cnt_per_samp);
    o["module"] = maybe<out_json>(r->module);
    return o;
}

out_json run_stats_json(const std::optional<run_stats_record> &s) {
    if (!s) return nullptr;
    out_json o = out_json::object();
    o["raw"] = stats_column_json(s->raw);
    o["trimmed"] = stats_column_json(s->trimmed);
    o["elapsed_s"] = number<out_json>(s->elapsed_s);
    put_if(o, "samples", s->samples);
    o["outliers"] = maybe<out_json>(s->outliers);
    o["getnsecs_overhead"] = maybe<out_json>(s->getnsecs_overhead);
    return o;
}

out_json distribution_json(const std::optional<distribution_record> &d) {
    if (!d) return nullptr;
    // Set up as an array from the start, so that no buckets is written as []; a value left at its
    // default would be null.
    out_json buckets = out_json::array();
    for (const bucket_record &b : d->buckets) {
        out_json row = out_json::object();
        row["lower"] = number<out_json>(b.lower);
        put_if(row, "count", b.count);
        row["mean"] = number<out_json>(b.mean);
        buckets.push_back(std::move(row));
    }
    // Stays null when there is no tail. With one, it has to become an object before fields are put
    // in.
    out_json tail = nullptr;
    if (d->tail) {
        tail = out_json::object();
        put_if(tail, "count", d->tail->count);
        tail["mean"] = number<out_json>(d->tail->mean);
    }
    return {{"buckets", buckets},
            {"not_finite", maybe<out_json>(d->not_finite)},
            {"tail", tail},
            {"mean_of_95", number<out_json>(d->mean_of_95)},
            {"p95", number<out_json>(d->p95)},
            {"data_dropped", maybe<out_json>(d->data_dropped)}};
}

out_json series_json(const std::optional<series_record> &s) {
    if (!s) return nullptr;
    out_json usecs = out_json::array(), t = out_json::array(), outlier = out_json::array();
    // Empty and non-finite samples become null in place, so the lists match by index in the file
    // as they do in the model, and series_of reads them back the same way.
    for (const std::optional<double> &v : s->usecs_per_call) usecs.push_back(number<out_json>(v));
    for (const std::optional<double> &v : s->t_us) t.push_back(number<out_json>(v));
    for (bool flag : s->outlier) outlier.push_back(flag);
    return {{"usecs_per_call", usecs},
            {"t_us", t},
            {"outlier", outlier},
            {"recorded", maybe<out_json>(s->recorded)},
            {"stride", maybe<out_json>(s->stride)}};
}

out_json percentiles_json(const std::optional<percentiles_record> &p) {
    if (!p) return nullptr;
    return {{"p50", number<out_json>(p->p50)},
            {"p90", number<out_json>(p->p90)},
            {"p99", number<out_json>(p->p99)},
            {"p99_9", number<out_json>(p->p99_9)},
            {"max", number<out_json>(p->max)},
            {"finite", maybe<out_json>(p->finite)},
            {"not_finite", maybe<out_json>(p->not_finite)}};
}

out_json drift_json(const std::optional<drift_record> &d) {
    if (!d) return nullptr;
    return {{"slope_pct_per_s", number<out_json>(d->slope_pct_per_s)},
            {"low_pct_per_s", number<out_json>(d->low_pct_per_s)},
            {"high_pct_per_s", number<out_json>(d->high_pct_per_s)},
            {"samples", maybe<out_json>(d->samples)},
            {"drifting", d->drifting}};
}

out_json counters_json(const std::optional<counters_record> &c) {
    if (!c) return nullptr;
    out_json events = out_json::object();
    for (const auto &[name, e] : c->events) {
        out_json o = {{"status", e.status},
                      {"total", maybe<out_json>(e.total)},
                      {"per_call", number<out_json>(e.per_call)}};
        // Only an event that has a message gets the field, so most of the time its absence, not a
        // null, says there is none.
        if (e.message) o["message"] = *e.message;
        events[name] = o;
    }
    return {{"calls", maybe<out_json>(c->calls)}, {"events", events}};
}

// Leaves out what the model records as absent under prefix ("context.").
void drop_absent(out_json &object, const results_model *model, const std::string &prefix) {
    // No model means there is no earlier file to follow, so all fields stay.
    if (model == nullptr) return;
    // Under the prefix "options.", the name "options.label" erases "label". The search for a
    // further dot keeps nested names out of a shorter prefix: under "", "warnings" is erased but
    // "build.type" is passed over. Erasing a field that is not there does nothing.
    for (const std::string &name : model->absent)
        if (name.compare(0, prefix.size(), prefix) == 0 &&
            name.find('.', prefix.size()) == std::string::npos)
            object.erase(name.substr(prefix.size()));
}

out_json options_json(const options_record &o, const results_model *model) {
    // Made an object first, so that no batches gives {} and not null.
    out_json batch = out_json::object();
    for (const auto &[program, b] : o.batch) batch[program] = b;
    out_json options = {{"profile", maybe<out_json>(o.profile)},
                        {"participants", o.participants},
                        {"only", maybe<out_json>(o.only)},
                        {"duration_ms", maybe<out_json>(o.duration_ms)},
                        {"min_samples", maybe<out_json>(o.min_samples)},
                        {"batch", batch},
                        {"timeout_s", number<out_json>(o.timeout_s)},
                        {"bin", maybe<out_json>(o.bin)},
                        {"repeat", maybe<out_json>(o.repeat)},
                        {"pin", maybe<out_json>(o.pin)},
                        {"pin_each", o.pin_each},
                        {"batch_from", maybe<out_json>(o.batch_from)},
                        {"label", maybe<out_json>(o.label)},
                        {"pin_one", maybe<out_json>(o.pin_one)}};
    // Only a file of `dravik ab` has it, so every other file reads as before.
    if (o.ab)
        options["ab"] = {{"side", o.ab->side},
                         {"base_bin", o.ab->base_bin},
                         {"new_bin", o.ab->new_bin},
                         {"base_file", o.ab->base_file},
                         {"new_file", o.ab->new_file}};
    // The rounds where they decide: a file of version 5 on.
    if (o.ab && o.ab_rounds) {
        // The ab object was put in just above, and these add to it. Without o.ab the indexing
        // would create one, hence the test for both.
        options["ab"]["looks"] = o.ab_rounds->looks;
        options["ab"]["max_repeat"] = maybe<out_json>(o.ab_rounds->max_repeat);
        options["ab"]["budget_s"] = number<out_json>(o.ab_rounds->budget_s);
    }
    // Has to follow the last field set, since it can only take out what is already there. It turns
    // the nulls of fields the file never had back into missing fields.
    drop_absent(options, model, "options.");
    return options;
}

out_json context_json_of(const context_record &c, const results_model *model) {
    // Keeps three cases apart: null for no load figures, [] for an empty list, and a list in which
    // a single unusable figure is null.
    out_json load = nullptr;
    if (c.loadavg) {
        load = out_json::array();
        for (const std::optional<double> &l : *c.loadavg) load.push_back(number<out_json>(l));
    }
    out_json o = {{"host", maybe<out_json>(c.host)},
                  {"sysname", maybe<out_json>(c.sysname)},
                  {"release", maybe<out_json>(c.release)},
                  {"version", maybe<out_json>(c.version)},
                  {"machine", maybe<out_json>(c.machine)},
                  {"libc", maybe<out_json>(c.libc)},
                  {"cpu_model", maybe<out_json>(c.cpu_model)},
                  {"cpus_online", maybe<out_json>(c.cpus_online)},
                  {"cpus_allowed", maybe<out_json>(c.cpus_allowed)},
                  {"mem_total_kib", maybe<out_json>(c.mem_total_kib)},
                  {"clocksource", maybe<out_json>(c.clocksource)},
                  {"hypervisor", maybe<out_json>(c.hypervisor)},
                  {"governor", maybe<out_json>(c.governor)},
                  {"smt", maybe<out_json>(c.smt)},
                  {"loadavg", load},
                  {"tmpdir_fstype", maybe<out_json>(c.tmpdir_fstype)},
                  {"pin", maybe<out_json>(c.pin)},
                  {"pin_each", c.pin_each},
                  {"machine_id_sha256", maybe<out_json>(c.machine_id_sha256)},
                  {"pin_one", maybe<out_json>(c.pin_one)}};
    // These values were kept as the reader's json type, so they go through text to become a
    // results_json. They come after the known fields and are written whatever their type.
    for (const auto &[name, value] : c.unknown) o[name] = out_json::parse(value.dump());
    drop_absent(o, model, "context.");
    return o;
}

}  // namespace

// A missing or non-integer repetition counts as the first, 1. One that is too large for an int is
// held at the limit rather than refused, so 5000000000 gives INT_MAX.
int repetition_of(const json &run) {
    const json &v = member(run, "repetition");
    if (!v.is_number_integer()) return 1;
    // Unsigned values are compared as unsigned: read as long long, one above LLONG_MAX would turn
    // negative and be clamped to the wrong end.
    if (v.is_number_unsigned())
        return int(std::min(v.get<unsigned long long>(), (unsigned long long)INT_MAX));
    return int(std::clamp(v.get<long long>(), (long long)INT_MIN, (long long)INT_MAX));
}

// A value that is no object gives an empty record. model_of tests for an object first, so there a
// file without a context has none, not an empty one.
context_record context_of(const json &v) {
    context_record c;
    if (!v.is_object()) return c;
    c.host = text(member(v, "host"));
    c.sysname = text(member(v, "sysname"));
    c.release = text(member(v, "release"));
    c.version = text(member(v, "version"));
    c.machine = text(member(v, "machine"));
    c.libc = text(member(v, "libc"));
    c.cpu_model = text(member(v, "cpu_model"));
    c.cpus_online = whole(member(v, "cpus_online"));
    c.cpus_allowed = whole(member(v, "cpus_allowed"));
    c.mem_total_kib = whole(member(v, "mem_total_kib"));
    c.clocksource = text(member(v, "clocksource"));
    c.hypervisor = text(member(v, "hypervisor"));
    c.governor = text(member(v, "governor"));
    c.smt = truth(member(v, "smt"));
    if (const json &load = member(v, "loadavg"); load.is_array()) {
        // Set before the loop, so that an empty list stays different from no list.
        c.loadavg.emplace();
        for (const json &l : load) c.loadavg->push_back(real(l));
    }
    c.tmpdir_fstype = text(member(v, "tmpdir_fstype"));
    c.pin = text(member(v, "pin"));
    c.pin_each = truth(member(v, "pin_each")).value_or(false);
    c.machine_id_sha256 = text(member(v, "machine_id_sha256"));
    c.pin_one = small(member(v, "pin_one"));
    // Fields this code does not know are kept with their values, so that reading a file and
    // writing it again does not lose them.
    for (auto it = v.begin(); it != v.end(); ++it) {
        bool known = false;
        // A field read above must also be named in context_field_names. Otherwise it would be
        // taken for unknown too, and context_json_of would write the kept value over the model's.
        // The same list drives the absent names in model_of.
        for (const char *name : context_field_names) known = known || it.key() == name;
        if (!known) c.unknown.emplace(it.key(), it.value());
    }
    return c;
}

// Does not reject a run: an entry that is no object gives a default one, so model_of returns as
// many runs as the file lists. Fields of the wrong type are left empty or take the fallback given
// beside them.
run_entry run_of(const json &v) {
    run_entry r;
    if (!v.is_object()) return r;
    r.key = text(member(v, "key")).value_or("");
    r.repetition = repetition_of(v);
    r.program = text(member(v, "program")).value_or("");
    r.module_options = texts(member(v, "module_options"));
    r.processes = small(member(v, "processes"));
    r.threads = small(member(v, "threads"));
    r.batch = whole(member(v, "batch"));
    // Keeps a number such as 137.5 that whole() refused, so that it can be told from a batch that
    // is missing or no number.
    if (!r.batch && member(v, "batch").is_number()) r.batch_not_whole = real(member(v, "batch"));
    std::optional<std::string> source = text(member(v, "batch_source"));
    // A source this code has no name for becomes other, with the file's own text kept beside it
    // for run_json to write back. When the field is missing the text stays empty too, and null is
    // written.
    std::optional<batch_origin> origin = source ? batch_origin_named(*source) : std::nullopt;
    r.batch_source = origin.value_or(batch_origin::other);
    if (!origin) r.batch_source_text = source;
    r.batch_note = text(member(v, "batch_note"));
    // A step that is no object still takes its place in the list, with all its fields empty.
    if (const json &pilot = member(v, "pilot"); pilot.is_array())
        for (const json &step : pilot)
            r.pilot.push_back({whole(member(step, "batch")), real(member(step, "raw_mean")),
                               real(member(step, "median")), whole(member(step, "cycles")),
                               real(member(step, "cycle_us")), real(member(step, "change")),
                               text(member(step, "mark"))});
    r.argv = texts(member(v, "argv"));
    std::optional<std::string> status = text(member(v, "status"));
    // Handled like the batch source, but other without a text means here that the file had no
    // status, and run_json then leaves the field out.
    std::optional<run_status> known = status ? status_named(*status) : std::nullopt;
    r.status = known.value_or(run_status::other);
    if (!known) r.status_text = status;
    r.message = text(member(v, "message"));
    // With exit missing or null, the inner lookup gives null and both fields stay empty.
    r.exit_code = small(member(member(v, "exit"), "code"));
    r.exit_signal = small(member(member(v, "exit"), "signal"));
    r.wall_s = real(member(v, "wall_s"));
    r.result = result_of(member(v, "result"));
    r.stats = run_stats_of(member(v, "stats"));
    r.distribution = distribution_of(member(v, "distribution"));
    r.series = series_of(member(v, "series"));
    r.percentiles = percentiles_of(member(v, "percentiles"));
    r.drift = drift_of(member(v, "drift"));
    r.counters = counters_of(member(v, "counters"));
    r.counted = truth(member(v, "counted")).value_or(false);
    r.warnings = texts(member(v, "warnings"));
    r.out = text(member(v, "stdout")).value_or("");
    r.err = text(member(v, "stderr")).value_or("");
    // A missing count means that nothing was dropped.
    r.out_dropped = whole(member(v, "stdout_dropped")).value_or(0);
    r.err_dropped = whole(member(v, "stderr_dropped")).value_or(0);
    return r;
}

// Reads what it can and leaves the rest at its defaults; a document that is no object gives an
// empty model. A missing schema_version becomes 0, which run_json treats like the versions before
// 3.
results_model model_of(const json &doc) {
    results_model m;
    if (!doc.is_object()) return m;
    m.schema_version = small(member(doc, "schema_version")).value_or(0);
    m.dravik_version = text(member(doc, "dravik_version"));
    m.programs_version = text(member(doc, "programs_version"));
    m.build = build_of(member(doc, "build"));
    m.started = text(member(doc, "started"));
    m.ended = text(member(doc, "ended"));
    m.command_line = texts(member(doc, "command_line"));
    m.options = options_of(member(doc, "options"));
    if (member(doc, "context").is_object()) m.context = context_of(member(doc, "context"));
    m.warnings = texts(member(doc, "warnings"));
    m.interrupted = truth(member(doc, "interrupted")).value_or(false);
    if (const json &runs = member(doc, "runs"); runs.is_array())
        for (const json &run : runs) m.runs.push_back(run_of(run));
    // Once read, a missing field and a null one look alike, so the names of the missing ones are
    // noted here for drop_absent. The build, options and context objects need no entry, as their
    // empty optionals already keep them out of the written document.
    for (const char *field : {"dravik_version", "programs_version", "started", "ended",
                              "command_line", "warnings", "interrupted"})
        if (!has(doc, field)) m.absent.push_back(field);
    // Noted under a dotted name, such as "build.commit", and only when the object is there:
    // without it there is nothing to take fields out of.
    if (const json &build = member(doc, "build"); build.is_object())
        for (const char *field : {"type", "compiler", "commit", "sanitize"})
            if (!has(build, field)) m.absent.push_back(std::string("build.") + field);
    // Before version 3 no file had the first two, before version 4 the last.
    if (const json &options = member(doc, "options"); options.is_object())
        for (const char *field : {"batch_from", "label", "pin_one"})
            if (!has(options, field)) m.absent.push_back(std::string("options.") + field);
    if (const json &context = member(doc, "context"); context.is_object())
        for (const char *field : context_field_names)
            if (!has(context, field)) m.absent.push_back(std::string("context.") + field);
    return m;
}

// Writes a context on its own, with no file's absent names to follow, so a known field without a
// value shows as null.
results_json context_json(const context_record &context) {
    return context_json_of(context, nullptr);
}

// The version is that of the document the run goes into, not of the run, and decides which fields
// are written at all.
results_json run_json(const run_entry &r, int schema_version) {
    out_json pilot = out_json::array();
    for (const pilot_step &step : r.pilot) {
        out_json entry = {{"batch", maybe<out_json>(step.batch)},
                          {"raw_mean", number<out_json>(step.raw_mean)}};
        // What a step holds since version 3; an older file's steps have no mark.
        if (step.mark) {
            entry["median"] = number<out_json>(step.median);
            entry["cycles"] = maybe<out_json>(step.cycles);
            entry["cycle_us"] = number<out_json>(step.cycle_us);
            entry["change"] = number<out_json>(step.change);
            entry["mark"] = *step.mark;
        }
        pilot.push_back(std::move(entry));
    }
    out_json o = out_json::object();
    o["key"] = r.key;
    o["repetition"] = r.repetition;
    o["program"] = r.program;
    o["module_options"] = r.module_options;
    put_if(o, "processes", r.processes);
    put_if(o, "threads", r.threads);
    o["batch"] = maybe<out_json>(r.batch);
    // A known origin is written by its name, any other with the text found in the file, so an
    // unknown source survives a rewrite.
    if (r.batch_source != batch_origin::other)
        o["batch_source"] = batch_origin_name(r.batch_source);
    else
        o["batch_source"] = maybe<out_json>(r.batch_source_text);
    o["batch_note"] = maybe<out_json>(r.batch_note);
    o["pilot"] = pilot;
    o["argv"] = r.argv;
    // True for every known status and for an unknown one with its text. What remains is a run that
    // had no status, and it gets no field instead of an invented one.
    if (r.status != run_status::other || r.status_text) o["status"] = status_text_of(r);
    o["message"] = maybe<out_json>(r.message);
    // Both fields are written even when neither is known, so an exit that was null in the file
    // comes out as an object with two nulls.
    o["exit"] = {{"code", maybe<out_json>(r.exit_code)},
                 {"signal", maybe<out_json>(r.exit_signal)}};
    o["wall_s"] = number<out_json>(r.wall_s);
    o["result"] = result_json(r.result);
    o["stats"] = run_stats_json(r.stats);
    o["distribution"] = distribution_json(r.distribution);
    // An older version's document stays as that version has it.
    if (schema_version >= 3) {
        // From this version on the fields are there for every run, as null where the run has no
        // such part.
        o["series"] = series_json(r.series);
        o["percentiles"] = percentiles_json(r.percentiles);
        o["drift"] = drift_json(r.drift);
        o["counters"] = counters_json(r.counters);
        o["counted"] = r.counted;
    }
    o["warnings"] = r.warnings;
    o["stdout"] = r.out;
    o["stderr"] = r.err;
    o["stdout_dropped"] = r.out_dropped;
    o["stderr_dropped"] = r.err_dropped;
    return o;
}

// The same form as the counters inside a run's document, and null when the run has none.
results_json counters_document(const run_entry &run) {
    return counters_json(run.counters);
}

// The model goes along so that fields its file did not have stay out here too. Without options the
// result is null.
results_json options_document(const results_model &m) {
    return m.options ? options_json(*m.options, &m) : results_json();
}

// The reverse of model_of: builds every field, then takes out those the model lists as absent, so
// that a file read and written again keeps its set of top-level fields as far as the model records
// it.
results_json document_json(const results_model &m) {
    out_json runs = out_json::array();
    for (const run_entry &r : m.runs) runs.push_back(run_json(r, m.schema_version));
    out_json o = out_json::object();
    o["schema"] = "dravik-results";
    o["schema_version"] = m.schema_version;
    o["dravik_version"] = maybe<out_json>(m.dravik_version);
    o["programs_version"] = maybe<out_json>(m.programs_version);
    if (m.build) {
        out_json build = {{"type", maybe<out_json>(m.build->type)},
                          {"compiler", maybe<out_json>(m.build->compiler)},
                          {"commit", maybe<out_json>(m.build->commit)},
                          {"sanitize", maybe<out_json>(m.build->sanitize)}};
        // Must come before build is stored, because o receives a copy that later changes to build
        // would not reach.
        drop_absent(build, &m, "build.");
        o["build"] = build;
    }
    o["started"] = maybe<out_json>(m.started);
    o["ended"] = maybe<out_json>(m.ended);
    o["command_line"] = m.command_line;
    if (m.options) o["options"] = options_json(*m.options, &m);
    if (m.context) o["context"] = context_json_of(*m.context, &m);
    o["warnings"] = m.warnings;
    o["interrupted"] = m.interrupted;
    o["runs"] = runs;
    // Last, when all fields are in place. The empty prefix limits it to top-level names; the
    // nested ones were handled where their objects were built.
    drop_absent(o, &m, "");
    return o;
}

namespace {

// A run's stdout and stderr can hold bytes that are not valid UTF-8, for which dump() throws by
// default. With replace they become U+FFFD and the document can still be written. The -1 asks for
// the compact form, without line breaks.
void append_scalar(std::string &out, const results_json &v) {
    out += v.dump(-1, ' ', false, results_json::error_handler_t::replace);
}

// As dump(2) writes it, but the lists of a run's series on one line each:
// a sample a line would make them the better part of the file.
void append_value(std::string &out, const results_json &v, size_t indent, bool one_line) {
    bool object = v.is_object();
    // Scalars end the recursion, and so do empty lists and objects, which come out as [] and {}
    // with no line break inside.
    if ((!object && !v.is_array()) || v.empty()) {
        append_scalar(out, v);
        return;
    }
    // Only lists are put on one line; the series object itself passes this by and is laid out as
    // usual below. The indent of 0 has no effect on the scalars such a list holds.
    if (one_line && !object) {
        out += '[';
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it != v.begin()) out += ", ";
            append_value(out, *it, 0, true);
        }
        out += ']';
        return;
    }
    out += object ? "{\n" : "[\n";
    for (auto it = v.begin(); it != v.end(); ++it) {
        // The separator goes before every item but the first, so no comma is left after the last
        // one, which JSON would not allow.
        if (it != v.begin()) out += ",\n";
        out.append(indent + 2, ' ');
        if (object) {
            // Written as a JSON string and not copied, so quotes and control characters in a name
            // are escaped; the names of unknown fields and events come from the file.
            append_scalar(out, results_json(it.key()));
            out += ": ";
        }
        // Traced: at the key "series" the call gets one_line true; its value is an object, so each
        // field still has its own line, but the flag passes on and "t_us" comes out as [0.0, 1.5].
        // It goes by the key alone, so an object named series at any depth is written this way.
        bool series = object && one_line;
        append_value(out, it.value(), indent + 2, series || (object && it.key() == "series"));
    }
    out += '\n';
    out.append(indent, ' ');
    out += object ? '}' : ']';
}

}  // namespace

// Starts at the left margin with one_line off, and ends the text with a line break.
std::string results_text(const results_json &document) {
    std::string out;
    append_value(out, document, 0, false);
    return out + "\n";
}

}  // namespace dravik
