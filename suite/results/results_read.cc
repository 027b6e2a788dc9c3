// SPDX-License-Identifier: Apache-2.0
#include "results_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "utc_time.h"

namespace dravik {

namespace {

using nlohmann::json;

// Reads a results file from disk and builds its model, or throws a results_error that names the
// path and the reason. read_results takes the text through stages, each relying on the one before:
// the file's kind and size, a parse of bounded depth, the header, the kinds of the fields run by
// run, and then the model. Checks on the JSON come before model_of, because that conversion turns
// a bad value into an empty one without complaint; checks on times and on repeated runs use the
// finished model. group_by_key then sorts a model's runs for the readers.
[[noreturn]] void refuse(const std::string &path, const std::string &why) {
    throw results_error(path + ": " + why);
}

// Reads errno, so it has to be called straight after the call that failed. In read_text the
// message is complete before the descriptor is closed, which could change errno.
std::string system_error(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Names the kinds that are neither a directory nor a regular file; check_kind deals with those two
// itself.
const char *file_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

std::string too_large() {
    // The shift divides by 1048576, so a limit of 67108864 bytes would be shown as 64 MiB.
    return "larger than " + std::to_string(results_largest_file >> 20) + " MiB";
}

// Only a regular file of bounded size is read: a FIFO would block, a device
// such as /dev/zero never ends, and a directory has no text.
void check_kind(const std::string &path, const struct stat &st) {
    if (S_ISDIR(st.st_mode)) refuse(path, "is a directory");
    if (!S_ISREG(st.st_mode))
        refuse(path, std::string("not a regular file (") + file_kind(st.st_mode) + ")");
    // A file of exactly the limit is accepted, as in the read loop of read_text.
    if (st.st_size > off_t(results_largest_file)) refuse(path, too_large());
}

// The file's text.  Checked before it is opened, so that nothing but a
// regular file is ever opened, and again on the descriptor, in case the
// path was replaced in between.
std::string read_text(const std::string &path) {
    struct stat st;
    // stat follows symbolic links, so a link is judged by the file it leads to.
    if (stat(path.c_str(), &st) != 0) refuse(path, system_error("cannot read"));
    check_kind(path, st);
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the path's place
    // since the check, and O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) refuse(path, system_error("cannot read"));
    // Closes the descriptor on every way out, including the exceptions refuse throws from here on.
    // It is set up only once fd is known to be valid.
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } closing{fd};
    if (fstat(fd, &st) != 0) refuse(path, system_error("cannot read"));
    check_kind(path, st);
    std::string text;
    // Only saves reallocations: the size was bounded by the check just above, and the loop reads
    // to the end of the file whatever size was reported.
    text.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal interrupted the read before it gave any bytes; nothing is lost by trying again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(path, system_error("cannot read"));
        if (n == 0) break;
        // A file that grows while it is read is held to the same bound.
        if (text.size() + size_t(n) > results_largest_file) refuse(path, too_large());
        text.append(buf, size_t(n));
    }
    return text;
}

// Thrown by the parse callback and caught in parse_bounded, where the path for the message is
// known.
struct too_deep {};

// The parse stops at the first value nested deeper than the limit, before
// any of it is built: every later walk of the tree (comparing, printing,
// destroying) recurses once per level.
json parse_bounded(const std::string &path, const std::string &text) {
    // depth is the number of lists and objects around the value, 0 for the outermost. With a limit
    // of 2, [[1]] would pass with depths 0 and 1, and [[[1]]] would stop at its third bracket with
    // depth 2.
    auto bounded = [](int depth, json::parse_event_t event, json &) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= results_deepest_nesting)
            throw too_deep{};
        // True keeps the value; false would drop it from the tree without an error.
        return true;
    };
    try {
        return json::parse(text, bounded);
    } catch (const too_deep &) {
        refuse(path, "not a dravik results file (nested deeper than " +
                         std::to_string(results_deepest_nesting) + " levels)");
    } catch (const json::parse_error &e) {
        refuse(path, std::string("not JSON: ") + e.what());
    } catch (const json::out_of_range &e) {
        // 1e400: a number no double holds.
        refuse(path, std::string("a number out of range: ") + e.what());
    }
}

// The kinds of JSON value a field may hold, as a set.
enum kind : unsigned {
    // Each kind is a bit of its own, so that kinds combine with | and are tested with &: string |
    // null is 9, and a number, 4, shares no bit with it.
    null = 1,
    boolean = 2,
    number = 4,
    string = 8,
    array = 16,
    object = 32,
};

// Gives exactly one bit. Whole and fractional numbers are one kind here; where only a whole number
// will do, as for schema_version, the caller checks that itself.
unsigned kind_of(const json &v) {
    if (v.is_null()) return null;
    if (v.is_boolean()) return boolean;
    if (v.is_number()) return number;
    if (v.is_string()) return string;
    if (v.is_array()) return array;
    // What remains can only be an object, since parsed JSON text has no other kinds.
    return object;
}

// Takes a single kind, not a set; a combination would fall to the default and be called an object.
// Sets go through kinds_text.
const char *kind_name(unsigned k) {
    switch (k) {
        case null:
            return "null";
        case boolean:
            return "a boolean";
        case number:
            return "a number";
        case string:
            return "a string";
        case array:
            return "a list";
        default:
            return "an object";
    }
}

std::string kinds_text(unsigned kinds) {
    std::string text;
    // Null comes last in this order, so that string | null reads "a string or null".
    for (unsigned k : {boolean, number, string, array, object, null})
        if (kinds & k) text += (text.empty() ? "" : " or ") + std::string(kind_name(k));
    return text;
}

// One row of the tables below: a field's name and the set of kinds accepted for it. Without null
// in the set, a field may be absent but not null.
struct field_type {
    const char *name;
    unsigned kinds;
};

// The fields the commands read, with what the writer puts there.  A field
// that is absent is not checked (older files lack some); one of the wrong
// kind is refused here, so that no later reading meets it.
const field_type top_fields[] = {
    {"dravik_version", string | null},
    {"programs_version", string | null},
    {"build", object},
    {"started", string | null},
    {"ended", string | null},
    {"command_line", array},
    {"options", object},
    {"context", object},
    {"warnings", array},
    {"interrupted", boolean},
};
const field_type build_fields[] = {
    {"type", string | null},
    {"compiler", string | null},
    {"commit", string | null},
    {"sanitize", string | null},
};
const field_type context_fields[] = {
    {"host", string | null},
    {"sysname", string | null},
    {"release", string | null},
    {"version", string | null},
    {"machine", string | null},
    {"libc", string | null},
    {"cpu_model", string | null},
    {"cpus_online", number | null},
    {"cpus_allowed", number | null},
    {"mem_total_kib", number | null},
    {"clocksource", string | null},
    {"hypervisor", string | null},
    {"governor", string | null},
    {"smt", boolean | null},
    {"loadavg", array | null},
    {"tmpdir_fstype", string | null},
    {"pin", string | null},
    {"pin_each", boolean},
    {"machine_id_sha256", string | null},
    {"pin_one", number | null},
};
// The key is not listed, because read_results requires it before it checks a run. The objects and
// lists named here are checked only for their kind; what they hold has tables and checks of its
// own.
const field_type run_fields[] = {
    {"repetition", number},
    {"program", string},
    {"processes", number},
    {"threads", number},
    {"batch", number | null},
    {"batch_source", string | null},
    {"status", string},
    {"message", string | null},
    {"result", object | null},
    {"stats", object | null},
    {"distribution", object | null},
    {"series", object | null},
    {"percentiles", object | null},
    {"drift", object | null},
    {"counters", object | null},
    {"counted", boolean},
    {"warnings", array},
};
const field_type result_fields[] = {
    {"name", string},
    {"usecs_per_call", number | null},
    {"samples", number},
    {"errors", number},
};
const field_type stats_fields[] = {
    {"raw", object | null}, {"trimmed", object | null}, {"samples", number}};
const field_type statistics_fields[] = {
    {"min", number | null},    {"max", number | null},    {"mean", number | null},
    {"median", number | null}, {"stddev", number | null}, {"std_error", number | null},
};
const field_type distribution_fields[] = {
    {"buckets", array},     {"not_finite", number | null},   {"tail", object | null},
    {"p95", number | null}, {"data_dropped", number | null},
};
// The kinds of the list entries are checked in check_series, which also compares the lengths.
const field_type series_fields[] = {{"usecs_per_call", array},
                                    {"t_us", array},
                                    {"outlier", array},
                                    {"recorded", number | null},
                                    {"stride", number | null}};
const field_type percentiles_fields[] = {{"p50", number | null},       {"p90", number | null},
                                         {"p99", number | null},       {"p99_9", number | null},
                                         {"max", number | null},       {"finite", number | null},
                                         {"not_finite", number | null}};
const field_type drift_fields[] = {{"slope_pct_per_s", number | null},
                                   {"low_pct_per_s", number | null},
                                   {"high_pct_per_s", number | null},
                                   {"samples", number | null},
                                   {"drifting", boolean}};
const field_type counters_fields[] = {{"calls", number | null}, {"events", object}};
// A counter without a message has to leave the field out: a null there is refused.
const field_type counter_fields[] = {
    {"status", string}, {"total", number | null}, {"per_call", number | null}, {"message", string}};
const field_type bucket_fields[] = {{"lower", number | null}, {"count", number}};
const field_type tail_fields[] = {{"count", number}, {"mean", number | null}};

// label says where (e.g. "run 3: "), prefix is the field's parent ("result.").
template <size_t N>
void check_fields(const std::string &path, const std::string &label, const std::string &prefix,
                  const json &object, const field_type (&fields)[N]) {
    // An absent or null parent has no fields to check. Whether null was allowed for it is decided
    // by the table of the object around it, which has to be checked as well.
    if (!object.is_object()) return;
    for (const field_type &f : fields) {
        auto found = object.find(f.name);
        // A status of 5 has the kind 4 against the set 8: no common bit, so it is refused. Fields
        // of the object that are in no table are not looked at.
        if (found == object.end() || (kind_of(*found) & f.kinds)) continue;
        refuse(path, label + "\"" + prefix + f.name + "\" is " + kind_name(kind_of(*found)) +
                         ", not " + kinds_text(f.kinds));
    }
}

void check_strings(const std::string &path, const std::string &label, const json &object,
                   const char *field) {
    // A field that is no list is passed over here, so check_fields has to cover its kind.
    auto found = object.find(field);
    if (found == object.end() || !found->is_array()) return;
    for (const json &item : *found)
        if (!item.is_string())
            refuse(path, label + "\"" + field + "\" holds " + kind_name(kind_of(item)) +
                             ", not only strings");
}

// Gives a null value for a missing field, and also when object is itself no object, because find
// then returns the end. Calls can therefore be chained through absent parents, as check_run does
// for distribution and its tail. The reference points into object, or to the shared null, so it
// must not outlive the document.
const json &member(const json &object, const char *field) {
    static const json absent;
    auto found = object.find(field);
    return found == object.end() ? absent : *found;
}

// The caller makes sure that list is an array. The kinds are a set, so a list may mix numbers and
// nulls.
void check_items(const std::string &path, const std::string &label, const json &list,
                 const std::string &field, unsigned kinds) {
    for (const json &item : list)
        if (!(kind_of(item) & kinds))
            refuse(path, label + "\"" + field + "\" holds " + kind_name(kind_of(item)) +
                             ", not only " + kinds_text(kinds));
}

// The three lists of a series are one sample per place: a reader pairs them
// by index, so lists of different lengths cannot be read at all.
void check_series(const std::string &path, const std::string &label, const json &series) {
    // Files from before the series have none, and null stands for a run without samples.
    if (!series.is_object()) return;
    check_fields(path, label, "series.", series, series_fields);
    const std::pair<const char *, unsigned> lists[] = {
        {"usecs_per_call", number | null}, {"t_us", number | null}, {"outlier", boolean}};
    // Collects each list's name and length for the message, for example "usecs_per_call 3, t_us 3,
    // outlier 2".
    std::string lengths;
    std::optional<size_t> length;
    bool differ = false;
    for (const auto &[name, kinds] : lists) {
        const json &list = member(series, name);
        // A missing list counts as empty: a series without any of the three passes, while one list
        // of 3 entries and two missing ones are refused as 3, 0 and 0.
        size_t n = list.is_array() ? list.size() : 0;
        if (list.is_array()) check_items(path, label, list, std::string("series.") + name, kinds);
        lengths += (lengths.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(n);
        // Comparing each length with the one before is enough: if no neighbours differ, all are
        // equal.
        differ = differ || (length && *length != n);
        length = n;
    }
    if (differ) refuse(path, label + "the lists of \"series\" differ in length (" + lengths + ")");
}

// Checks one run from its own fields down to its buckets and counters, and refuses the file at the
// first fault. The caller must have made sure that run is an object with a string key, because the
// key is read below without a test. i counts from 0 and appears so in the messages.
void check_run(const std::string &path, size_t i, const json &run) {
    std::string label = "run " + std::to_string(i) + ": ";
    check_fields(path, label, "", run, run_fields);
    check_strings(path, label, run, "warnings");
    check_fields(path, label, "result.", member(run, "result"), result_fields);
    const json &stats = member(run, "stats");
    check_fields(path, label, "stats.", stats, stats_fields);
    for (const char *part : {"raw", "trimmed"})
        check_fields(path, label, std::string("stats.") + part + ".", member(stats, part),
                     statistics_fields);
    // Named by its key too: the refusal points into a file of hundreds of runs.
    std::string named = "run " + std::to_string(i) + ", key " +
                        run["key"].dump(-1, ' ', true, json::error_handler_t::replace) + ": ";
    check_series(path, named, member(run, "series"));
    check_fields(path, label, "percentiles.", member(run, "percentiles"), percentiles_fields);
    check_fields(path, label, "drift.", member(run, "drift"), drift_fields);
    const json &counters = member(run, "counters");
    check_fields(path, label, "counters.", counters, counters_fields);
    // The names of the counters are the file's own, so no table can list them: every entry is
    // checked against the same fields, and its name becomes part of the path in the message.
    if (const json &events = member(counters, "events"); events.is_object())
        for (auto it = events.begin(); it != events.end(); ++it) {
            // check_fields passes over anything that is not an object, so an entry such as
            // "cycles": 5 has to be caught here.
            if (!it->is_object())
                refuse(path, label + "\"counters.events." + it.key() + "\" is " +
                                 kind_name(kind_of(*it)) + ", not an object");
            check_fields(path, label, "counters.events." + it.key() + ".", *it, counter_fields);
        }
    const json &dist = member(run, "distribution");
    check_fields(path, label, "distribution.", dist, distribution_fields);
    check_fields(path, label, "distribution.tail.", member(dist, "tail"), tail_fields);
    const json &buckets = member(dist, "buckets");
    // Covers a run without a distribution as well, for which every member above is null. This
    // leaves the function, so a check added after the buckets would be skipped for such runs.
    if (!buckets.is_array()) return;
    for (const json &b : buckets) {
        // As for the counters, an entry that is no object would slip through check_fields.
        if (!b.is_object())
            refuse(path, label + "a bucket of \"distribution.buckets\" is " +
                             kind_name(kind_of(b)) + ", not an object");
        check_fields(path, label, "distribution.buckets[].", b, bucket_fields);
    }
}

// started and ended as dravik writes them, YYYY-MM-DDTHH:MM:SSZ (a real
// instant): readers compare them as text, which only that form allows.
void check_instant(const std::string &path, const char *name,
                   const std::optional<std::string> &value) {
    // An absent or null time is accepted.
    if (!value) return;
    const std::string &s = *value;
    // The size is tested first, and the && stops there for a shorter text, before any fixed
    // position is read.
    bool form = s.size() == 20 && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' &&
                s[16] == ':' && s[19] == 'Z';
    // These are the positions of the digits; the six left out, 4, 7, 10, 13, 16 and 19, hold the
    // separators tested above.
    for (size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        form = form && at < s.size() && s[at] >= '0' && s[at] <= '9';
    auto field = [&](size_t at, size_t n) { return std::stoi(s.substr(at, n)); };
    // The && also protects the conversions: stoi throws on text without digits, and it runs only
    // when each position is known to hold one. For "2024-05-01T10:20:30Z" the fields are 2024, 5,
    // 1, 10, 20 and 30.
    form = form && utc_instant(field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2),
                               field(17, 2));
    if (!form)
        refuse(path, std::string("\"") + name + "\" " +
                         json(s).dump(-1, ' ', true, json::error_handler_t::replace) +
                         " is not a date and time as YYYY-MM-DDTHH:MM:SSZ");
}

// One record per (key, repetition): a second would count twice in every
// median and series.
void check_runs_unique(const std::string &path, const results_model &m) {
    // Maps each pair to the index of its first run, which the message names beside the second.
    std::unordered_map<std::string, size_t> seen;
    for (size_t i = 0; i < m.runs.size(); ++i) {
        const run_entry &r = m.runs[i];
        // The repetition goes first because a number holds no blank: the first blank ends it, so
        // different pairs cannot give the same text. try_emplace leaves an existing entry alone
        // and returns it.
        auto [at, added] = seen.try_emplace(std::to_string(r.repetition) + " " + r.key, i);
        if (!added)
            refuse(path, "run " + std::to_string(i) + ", key " +
                             json(r.key).dump(-1, ' ', true, json::error_handler_t::replace) +
                             ": repetition " + std::to_string(r.repetition) +
                             " is there twice (run " + std::to_string(at->second) + " too)");
    }
}

}  // namespace

// Either returns a file whose checks have all passed or throws; there is no partial result. The
// order of the steps matters, since many checks read members that an earlier one has shown to be
// there.
results_file read_results(const std::string &path) {
    results_file file;
    file.path = path;
    const json doc = parse_bounded(path, read_text(path));
    // contains comes before the subscript because reading a missing member of a const document is
    // undefined. A schema of another kind, such as a number, compares unequal and is refused too.
    if (!doc.is_object() || !doc.contains("schema") || doc["schema"] != "dravik-results")
        refuse(path, "not a dravik results file (no \"schema\": \"dravik-results\")");
    // A version written as 3.0 is no integer to the parser and is refused.
    if (!doc.contains("schema_version") || !doc["schema_version"].is_number_integer())
        refuse(path, "not a dravik results file (no schema_version)");
    // Read wide, so that a version beyond int is not wrapped into a known one.
    const json &version = doc["schema_version"];
    // 4294967299 cut to 32 bits would become 3; here it becomes INT_MAX. The unsigned test comes
    // first because a value beyond long long would already wrap in the second get. Negative
    // versions keep their value and are refused below.
    long long wide = version.is_number_unsigned() && version.get<unsigned long long>() > INT_MAX
                         ? INT_MAX
                         : version.get<long long>();
    if (wide < results_oldest_version || wide > results_newest_version)
        refuse(path, "schema version " + version.dump() + " is not one this dravik reads (" +
                         std::to_string(results_oldest_version) + " to " +
                         std::to_string(results_newest_version) + ")");
    // Fits, because the range check above has passed.
    file.schema_version = int(wide);
    if (!doc.contains("runs") || !doc["runs"].is_array())
        refuse(path, "not a dravik results file (no list of runs)");
    // Has to come before the checks of build and context: they pass over a parent that is no
    // object, so only this one refuses "build": 5.
    check_fields(path, "", "", doc, top_fields);
    check_strings(path, "", doc, "command_line");
    check_strings(path, "", doc, "warnings");
    check_fields(path, "", "build.", member(doc, "build"), build_fields);
    check_fields(path, "", "context.", member(doc, "context"), context_fields);
    size_t i = 0;
    for (const json &run : doc["runs"]) {
        // A run without a usable key can be named only by its index. This also establishes what
        // check_run needs of its argument.
        if (!run.is_object() || !run.contains("key") || !run["key"].is_string())
            refuse(path, "run " + std::to_string(i) + " has no key");
        // Comes before check_run, which quotes the key in a message. get_ref looks at the string
        // in place without copying it.
        if (size_t n = run["key"].get_ref<const std::string &>().size(); n > max_key_length)
            refuse(path, "run " + std::to_string(i) + ": its key is " + std::to_string(n) +
                             " characters long; at most " + std::to_string(max_key_length) +
                             " are read");
        check_run(path, i, run);
        ++i;
    }
    // From here on the kinds in the tables are certain, so an empty field in the model means
    // absent or null rather than a wrong kind that was swallowed.
    file.model = model_of(doc);
    check_instant(path, "started", file.model.started);
    check_instant(path, "ended", file.model.ended);
    // Works on the model, where a run without a repetition has 1: two such runs with the same key
    // are therefore refused as well.
    check_runs_unique(path, file.model);
    return file;
}

// Groups the runs by key, in the order in which each key first appears on an uncounted run. The
// groups hold pointers into model.runs, so the model has to outlive them and its list of runs must
// not change meanwhile.
std::vector<key_entries> group_by_key(const results_model &model) {
    std::vector<key_entries> groups;
    std::unordered_map<std::string, size_t> where;
    for (const run_entry &run : model.runs) {
        // Left to the second loop, because a counted run may come before the first uncounted run
        // of its key, when its group does not exist yet.
        if (run.counted) continue;
        // Stores an index rather than a pointer, since groups may move its elements as it grows.
        // The index is the place the new group takes if the key is new.
        auto [at, added] = where.try_emplace(run.key, groups.size());
        if (added) groups.push_back({run.key, {}, {}});
        groups[at->second].runs.push_back(&run);
    }
    // A counted run goes with the runs of its key; without them it has no
    // figure to stand beside, and every reader takes a key's runs as its own.
    for (const run_entry &run : model.runs)
        if (auto at = where.find(run.key); run.counted && at != where.end())
            groups[at->second].counted.push_back(&run);
    return groups;
}

}  // namespace dravik
