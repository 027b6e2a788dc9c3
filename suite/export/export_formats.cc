// SPDX-License-Identifier: Apache-2.0
#include "export_formats.h"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "run_facts.h"

namespace dravik {

namespace {

using ojson = nlohmann::ordered_json;

// The ok repetitions of each key that has any, in file order.
struct key_figures {
    std::string key;
    std::vector<const run_entry *> runs;
    std::vector<double> figures;
};

std::vector<key_figures> exported_keys(const results_file &file) {
    std::vector<key_figures> out;
    for (const key_entries &k : group_by_key(file.model)) {
        key_figures f{k.key, {}, {}};
        for (const run_entry *r : k.runs) {
            std::optional<double> figure = ok_figure_of(*r);
            if (!figure || *figure < 0) continue;
            f.runs.push_back(r);
            f.figures.push_back(*figure);
        }
        if (!f.figures.empty()) out.push_back(std::move(f));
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

ojson gbench_row(const key_figures &k, const run_entry &r, std::size_t family) {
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
    row["real_time"] = *ok_figure_of(r);
    row["cpu_time"] = *ok_figure_of(r);
    row["time_unit"] = "us";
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
    row["time_unit"] = "us";
    return row;
}

}  // namespace

ojson gbench_document(const results_file &file, const gbench_choice &choice) {
    ojson doc;
    doc["context"] = gbench_context(file);
    ojson rows = ojson::array();
    std::vector<key_figures> keys = exported_keys(file);
    for (std::size_t family = 0; family < keys.size(); ++family) {
        const key_figures &k = keys[family];
        if (!choice.aggregates_only)
            for (const run_entry *r : k.runs) rows.push_back(gbench_row(k, *r, family));
        if (choice.aggregates_only || k.runs.size() > 1) {
            double mean =
                std::accumulate(k.figures.begin(), k.figures.end(), 0.0) / double(k.figures.size());
            rows.push_back(gbench_aggregate(k, family, "median", *median_of(k.figures)));
            rows.push_back(gbench_aggregate(k, family, "mean", mean));
        }
    }
    doc["benchmarks"] = rows;
    return doc;
}

ojson bmf_document(const results_file &file) {
    ojson doc = ojson::object();
    for (const key_figures &k : exported_keys(file)) {
        auto [low, high] = std::minmax_element(k.figures.begin(), k.figures.end());
        ojson latency;
        latency["value"] = *median_of(k.figures) * 1000;
        latency["lower_value"] = *low * 1000;
        latency["upper_value"] = *high * 1000;
        doc[k.key]["latency"] = latency;
    }
    return doc;
}

}  // namespace dravik
