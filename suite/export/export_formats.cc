// SPDX-License-Identifier: Apache-2.0
#include "export_formats.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numeric>

#include "run_facts.h"

namespace dravik {

namespace {

using ojson = nlohmann::ordered_json;

// The ok repetitions of each key that has any, in file order, with the
// figures written, in nanoseconds.
struct key_figures {
    std::string key;
    std::vector<const run_entry *> runs;
    std::vector<double> ns;  // each run's figure
    double median = 0, mean = 0, low = 0, high = 0;
};

// A figure as the JSON writer prints it, for a message.
std::string json_number_text(double value) {
    return ojson(value).dump();
}

// The members whose numbers are figures converted to nanoseconds: gbench's
// rows and bmf's latency.  The context's load averages are no such figure.
bool is_converted_member(const std::string &name) {
    return name == "real_time" || name == "cpu_time" || name == "value" || name == "lower_value" ||
           name == "upper_value";
}

// As ojson::dump(2) lays a document out, but with each converted figure in
// its shortest text (the writer's own is not always the shortest: it gives
// 6601926.9286876395 for the double read from 6601926.92868764).
void write_json(std::string &out, const ojson &node, int indent, bool converted) {
    const std::string inner(std::size_t(indent) + 2, ' ');
    if (node.is_object() && !node.empty()) {
        out += "{\n";
        std::size_t left = node.size();
        for (const auto &[name, value] : node.items()) {
            out += inner;
            out += ojson(name).dump(-1, ' ', false, ojson::error_handler_t::replace);
            out += ": ";
            write_json(out, value, indent + 2, is_converted_member(name));
            out += --left ? ",\n" : "\n";
        }
        out += std::string(std::size_t(indent), ' ') + "}";
    } else if (node.is_array() && !node.empty()) {
        out += "[\n";
        std::size_t left = node.size();
        for (const ojson &value : node) {
            out += inner;
            write_json(out, value, indent + 2, false);
            out += --left ? ",\n" : "\n";
        }
        out += std::string(std::size_t(indent), ' ') + "]";
    } else if (converted && node.is_number_float()) {
        out += shortest_number_text(node.get<double>());
    } else {
        out += node.dump(-1, ' ', false, ojson::error_handler_t::replace);
    }
}

// The keys to write; a key with a figure (or a mean) that is no finite
// number of nanoseconds is named in left_out instead, so that no reader
// gets a null or a half-charted key.
std::vector<key_figures> exported_keys(const results_file &file,
                                       std::vector<std::string> &left_out) {
    std::vector<key_figures> out;
    for (const key_entries &k : group_by_key(file.model)) {
        key_figures f{k.key, {}, {}};
        std::vector<double> usecs;
        for (const run_entry *r : k.runs) {
            std::optional<double> figure = ok_figure_of(*r);
            if (!figure || *figure < 0) continue;
            f.runs.push_back(r);
            usecs.push_back(*figure);
        }
        if (usecs.empty()) continue;
        // Median and mean of the figures as measured, then converted, so
        // that each is rounded once.
        auto [low, high] = std::minmax_element(usecs.begin(), usecs.end());
        double mean = std::accumulate(usecs.begin(), usecs.end(), 0.0) / double(usecs.size());
        std::optional<double> why_not;  // the figure that cannot be written
        for (double u : usecs) {
            std::optional<double> ns = nanoseconds_of(u);
            if (!ns) {
                why_not = u;
                break;
            }
            f.ns.push_back(*ns);
        }
        std::optional<double> median = nanoseconds_of(*median_of(usecs));
        std::optional<double> in_ns_mean = nanoseconds_of(mean);
        if (why_not || !median || !in_ns_mean) {
            left_out.push_back("'" + k.key + "': " +
                               (why_not ? json_number_text(*why_not) + " usecs/call"
                                        : "the mean of its repetitions") +
                               " is no finite number of nanoseconds");
            continue;
        }
        f.median = *median;
        f.mean = *in_ns_mean;
        f.low = *nanoseconds_of(*low);
        f.high = *nanoseconds_of(*high);
        out.push_back(std::move(f));
    }
    return out;
}

long long participants_of(const run_entry &r) {
    return (long long)r.processes.value_or(1) * r.threads.value_or(1);
}

// Calls measured: samples times calls per sample, as the result line says.
long long iterations_of(const run_entry &r) {
    if (!r.result || !r.result->samples) return 1;
    long long n = *r.result->samples * r.result->cnt_per_samp.value_or(1);
    return std::max(n, 1LL);
}

std::string lower(std::string text) {
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

ojson gbench_context(const results_file &file) {
    const results_model &m = file.model;
    context_record c = m.context.value_or(context_record{});
    ojson o;
    o["date"] = m.started.value_or("");
    o["host_name"] = c.host.value_or("");
    o["executable"] = "dravik";
    o["num_cpus"] = c.cpus_online.value_or(c.cpus_allowed.value_or(0));
    o["mhz_per_cpu"] = 0;  // not recorded
    // Frequency scaling is off only under the performance governor.
    o["cpu_scaling_enabled"] = c.governor ? *c.governor != "performance" : false;
    o["caches"] = ojson::array();
    ojson load = ojson::array();
    if (c.loadavg)
        for (const std::optional<double> &l : *c.loadavg) load.push_back(l.value_or(0.0));
    o["load_avg"] = load;
    std::string type = m.build && m.build->type ? lower(*m.build->type) : "";
    o["library_build_type"] = type == "debug" ? "debug" : "release";
    o["dravik_version"] = m.dravik_version.value_or("");
    if (m.options && m.options->label) o["dravik_label"] = *m.options->label;
    return o;
}

ojson gbench_row(const key_figures &k, std::size_t index, std::size_t family) {
    const run_entry &r = *k.runs[index];
    ojson row;
    row["name"] = k.key;
    row["family_index"] = family;
    row["per_family_instance_index"] = 0;
    row["run_name"] = k.key;
    row["run_type"] = "iteration";
    row["repetitions"] = k.runs.size();
    row["repetition_index"] = std::max(r.repetition - 1, 0);
    row["threads"] = participants_of(r);
    row["iterations"] = iterations_of(r);
    // A program measures wall-clock time per call; it has no CPU time of its own.
    row["real_time"] = k.ns[index];
    row["cpu_time"] = k.ns[index];
    row["time_unit"] = "ns";
    return row;
}

ojson gbench_aggregate(const key_figures &k, std::size_t family, const char *which, double value) {
    ojson row;
    row["name"] = k.key + "_" + which;
    row["family_index"] = family;
    row["per_family_instance_index"] = 0;
    row["run_name"] = k.key;
    row["run_type"] = "aggregate";
    row["repetitions"] = k.runs.size();
    row["threads"] = participants_of(*k.runs.front());
    row["aggregate_name"] = which;
    row["aggregate_unit"] = "time";
    row["iterations"] = k.runs.size();
    row["real_time"] = value;
    row["cpu_time"] = value;
    row["time_unit"] = "ns";
    return row;
}

}  // namespace

export_document gbench_document(const results_file &file, const gbench_choice &choice) {
    export_document doc;
    doc.json["context"] = gbench_context(file);
    ojson rows = ojson::array();
    std::vector<key_figures> keys = exported_keys(file, doc.left_out);
    for (std::size_t family = 0; family < keys.size(); ++family) {
        const key_figures &k = keys[family];
        if (!choice.aggregates_only)
            for (std::size_t i = 0; i < k.runs.size(); ++i)
                rows.push_back(gbench_row(k, i, family));
        if (choice.aggregates_only || k.runs.size() > 1) {
            rows.push_back(gbench_aggregate(k, family, "median", k.median));
            rows.push_back(gbench_aggregate(k, family, "mean", k.mean));
        }
    }
    doc.json["benchmarks"] = rows;
    doc.keys = keys.size();
    return doc;
}

export_document bmf_document(const results_file &file) {
    export_document doc;
    doc.json = ojson::object();
    std::vector<key_figures> keys = exported_keys(file, doc.left_out);
    for (const key_figures &k : keys) {
        ojson latency;
        latency["value"] = k.median;
        latency["lower_value"] = k.low;
        latency["upper_value"] = k.high;
        doc.json[k.key]["latency"] = latency;
    }
    doc.keys = keys.size();
    return doc;
}

std::string export_text(const nlohmann::ordered_json &doc) {
    std::string out;
    write_json(out, doc, 0, false);
    return out + "\n";
}

std::string shortest_number_text(double value) {
    // The JSON writer's nulls for what JSON cannot hold, and its "0.0".
    if (!std::isfinite(value) || value == 0) return ojson(value).dump();
    std::string sign = std::signbit(value) ? "-" : "";
    // to_chars without a precision gives the shortest digits that read back
    // as the same double: "d.ddde+XX".
    char text[64];
    std::to_chars_result printed =
        std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
    std::string scientific(text, printed.ptr);
    std::size_t e = scientific.find('e');
    std::string digits = scientific.substr(0, 1) + (e > 1 ? scientific.substr(2, e - 2) : "");
    int exponent = std::stoi(scientific.substr(e + 1));
    // Laid out as the JSON writer lays out its own digits (as printf's %g,
    // with a whole value ending ".0"): k digits, the point after the n-th.
    const int k = int(digits.size()), n = exponent + 1;
    const int min_exp = -4, max_exp = 15;
    if (k <= n && n <= max_exp) return sign + digits + std::string(std::size_t(n - k), '0') + ".0";
    if (0 < n && n <= max_exp)
        return sign + digits.substr(0, std::size_t(n)) + "." + digits.substr(std::size_t(n));
    if (min_exp < n && n <= 0) return sign + "0." + std::string(std::size_t(-n), '0') + digits;
    std::string mantissa = k == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
    int shown = n - 1;
    std::string power = std::to_string(shown < 0 ? -shown : shown);
    if (power.size() < 2) power = "0" + power;
    return sign + mantissa + "e" + (shown < 0 ? "-" : "+") + power;
}

std::optional<double> nanoseconds_of(double usecs) {
    double ns = usecs * 1000;
    if (!std::isfinite(ns)) return std::nullopt;
    // Locale-independent, and exact: to_chars rounds correctly, from_chars
    // reads back the double nearest to those 15 digits.
    char text[64];
    std::to_chars_result printed =
        std::to_chars(text, text + sizeof text, ns, std::chars_format::general, 15);
    double rounded = ns;
    std::from_chars_result read = std::from_chars(text, printed.ptr, rounded);
    // A subnormal product may read back as out of range; it is kept as it is.
    if (read.ec != std::errc()) return ns;
    return rounded;
}

}  // namespace dravik
