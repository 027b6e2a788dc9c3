#include "compare_match.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "catalogue.h"
#include "number_text.h"

namespace dravik {

namespace {

using nlohmann::json;

const json &member(const json &object, const char *field) {
    static const json absent;
    if (!object.is_object()) return absent;
    auto found = object.find(field);
    return found == object.end() ? absent : *found;
}

std::optional<double> figure_of(const json &run) {
    return number_at(member(run, "result"), "usecs_per_call");
}

std::string status_of(const json &run) {
    const json &s = member(run, "status");
    return s.is_string() ? s.get<std::string>() : std::string("(no status)");
}

bool counted_errors(const json &run) {
    std::optional<double> errors = number_at(member(run, "result"), "errors");
    return errors && *errors > 0;
}

bool warned_of_quantization(const json &run) {
    const json &warnings = member(run, "warnings");
    if (!warnings.is_array()) return false;
    const std::string head = "Quantization error likely";
    for (const json &w : warnings)
        if (w.is_string() && w.get_ref<const std::string &>().compare(0, head.size(), head) == 0)
            return true;
    return false;
}

std::optional<double> median_of(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    size_t half = values.size() / 2;
    if (values.size() % 2 == 1) return values[half];
    return (values[half - 1] + values[half]) / 2;
}

std::optional<double> median_figure(const std::vector<const json *> &runs) {
    std::vector<double> figures;
    for (const json *run : runs)
        if (std::optional<double> f = figure_of(*run)) figures.push_back(*f);
    return median_of(std::move(figures));
}

// The within-run estimate of one run: its trimmed mean, stddev and samples.
side_estimate estimate_of_run(const json &run) {
    const json &stats = member(run, "stats");
    const json &trimmed = member(stats, "trimmed");
    side_estimate e;
    e.mean = number_at(trimmed, "mean");
    e.sd = number_at(trimmed, "stddev");
    e.n = number_at(stats, "samples").value_or(0);
    return e;
}

// The run-to-run estimate: the repetitions' trimmed means.
side_estimate estimate_of_repetitions(const std::vector<const json *> &runs) {
    std::vector<double> means;
    for (const json *run : runs) {
        std::optional<double> m = number_at(member(member(*run, "stats"), "trimmed"), "mean");
        if (!m) {
            side_estimate unknown;
            unknown.n = double(runs.size());
            return unknown;
        }
        means.push_back(*m);
    }
    return estimate_of(means);
}

// What is wrong with the figures of one side, if anything: a time at or
// below zero, or one that is not finite (a mean that overflowed), has no
// ratio and no percentage that means anything.
std::optional<std::string> figure_fault(const std::vector<const json *> &runs,
                                        const side_summary &side) {
    std::vector<std::optional<double>> figures{side.median, side.estimate.mean};
    for (const json *run : runs) {
        figures.push_back(figure_of(*run));
        figures.push_back(number_at(member(member(*run, "stats"), "trimmed"), "mean"));
    }
    bool not_finite = false, not_positive = false;
    for (const std::optional<double> &f : figures) {
        if (!f) continue;
        not_finite = not_finite || !std::isfinite(*f);
        not_positive = not_positive || *f <= 0;
    }
    if (not_positive) return "figure at or below zero";
    if (not_finite) return "figure not finite";
    // Figures near the top of double's range whose spread overflows.
    if (side.estimate.sd && !std::isfinite(*side.estimate.sd)) return "spread not finite";
    return std::nullopt;
}

std::string program_of_key(const std::string &key) {
    return key.substr(0, key.find(' '));
}

std::string batch_text(double low, double high) {
    std::string text = number_text(low, 0, 3, "?");
    return low == high ? text : text + "-" + number_text(high, 0, 3, "?");
}

// For a program whose batch is its load (conn_teardown's batch is its number
// of open sockets), a row whose two sides ran with batches more than 2x apart
// measured different loads.
std::optional<std::string> batch_tag(const std::vector<const json *> &base,
                                     const std::vector<const json *> &next) {
    auto range = [](const std::vector<const json *> &runs) {
        std::optional<std::pair<double, double>> r;
        for (const json *run : runs)
            if (std::optional<double> b = number_at(*run, "batch"); b && *b > 0) {
                if (!r)
                    r = std::make_pair(*b, *b);
                else
                    r = std::make_pair(std::min(r->first, *b), std::max(r->second, *b));
            }
        return r;
    };
    auto b = range(base), n = range(next);
    if (!b || !n) return std::nullopt;
    if (n->second <= 2 * b->first && b->second <= 2 * n->first) return std::nullopt;
    return "(batch " + batch_text(b->first, b->second) + " vs " + batch_text(n->first, n->second) +
           ")";
}

struct field_rule {
    const char *name;
    field_kind kind;
};

// Every context field the header shows, in its order.  A difference in
// what the measurement depends on makes the comparison doubtful; a
// different kernel or C library is what a comparison is usually for.
const field_rule context_rules[] = {
    {"build.type", field_kind::doubt},           {"build.sanitize", field_kind::doubt},
    {"build.compiler", field_kind::other},       {"build.commit", field_kind::other},
    {"dravik_version", field_kind::other},       {"programs_version", field_kind::other},
    {"context.host", field_kind::other},         {"context.sysname", field_kind::other},
    {"context.release", field_kind::compared},   {"context.version", field_kind::compared},
    {"context.machine", field_kind::other},      {"context.libc", field_kind::compared},
    {"context.cpu_model", field_kind::doubt},    {"context.cpus_online", field_kind::doubt},
    {"context.cpus_allowed", field_kind::doubt}, {"context.mem_total_kib", field_kind::other},
    {"context.clocksource", field_kind::doubt},  {"context.hypervisor", field_kind::doubt},
    {"context.governor", field_kind::doubt},     {"context.smt", field_kind::doubt},
    {"context.pin", field_kind::doubt},          {"context.pin_each", field_kind::doubt},
    {"context.loadavg", field_kind::other},      {"context.tmpdir_fstype", field_kind::other},
};

// A field's value, or nullopt when the file does not have the field at all.
std::optional<json> field_value(const json &doc, const std::string &name) {
    std::string::size_type dot = name.find('.');
    const json &holder = dot == std::string::npos ? doc : member(doc, name.substr(0, dot).c_str());
    std::string field = dot == std::string::npos ? name : name.substr(dot + 1);
    if (holder.is_object() && holder.contains(field)) return holder[field];
    // Files written before pinning existed ran unpinned.
    if (name == "context.pin") return json();
    if (name == "context.pin_each") return json(false);
    return std::nullopt;
}

file_identity identity_of(const results_file &file) {
    file_identity id;
    id.path = file.path;
    id.schema_version = file.schema_version;
    const json &started = member(file.doc, "started");
    id.started = started.is_string() ? started : json();
    id.interrupted = member(file.doc, "interrupted") == true;
    return id;
}

compare_section compare_one(const results_file &base, const results_file &next,
                            const std::optional<std::regex> &only, const compare_options &options) {
    auto selected = [&](const std::string &key) { return !only || std::regex_search(key, *only); };
    compare_section s;
    s.next = identity_of(next);
    s.context = diff_contexts(base.doc, next.doc);

    std::vector<key_runs> base_keys = group_by_key(base), next_keys = group_by_key(next);
    std::unordered_map<std::string, const key_runs *> next_by_key;
    for (const key_runs &k : next_keys) next_by_key.emplace(k.key, &k);
    std::unordered_map<std::string, bool> in_base;
    std::vector<double> ratios;
    for (const key_runs &k : base_keys) {
        in_base.emplace(k.key, true);
        if (!selected(k.key)) continue;
        auto found = next_by_key.find(k.key);
        if (found == next_by_key.end()) {
            s.only_base.push_back(k.key);
            continue;
        }
        compare_row row = compare_key(k.key, k.runs, found->second->runs, options);
        if (row.outcome != verdict::failed && row.outcome != verdict::unsure && row.ratio)
            ratios.push_back(*row.ratio);
        s.rows.push_back(std::move(row));
    }
    for (const key_runs &k : next_keys)
        if (selected(k.key) && !in_base.count(k.key)) s.only_new.push_back(k.key);
    s.geometric_mean = geometric_mean(ratios);
    s.geometric_mean_rows = s.geometric_mean ? ratios.size() : 0;
    return s;
}

}  // namespace

compare_row compare_key(const std::string &key, const std::vector<const json *> &base,
                        const std::vector<const json *> &next, const compare_options &options) {
    compare_row row;
    row.key = key;
    row.base.repetitions = int(base.size());
    row.next.repetitions = int(next.size());
    row.base.median = median_figure(base);
    row.next.median = median_figure(next);

    bool failed = false;
    for (auto [side, runs] : {std::pair{"base", &base}, std::pair{"new", &next}})
        for (const json *run : *runs)
            if (std::string status = status_of(*run); status != "ok") {
                failed = true;
                row.tags.push_back(std::string(side) + " repetition " +
                                   std::to_string(repetition_of(*run)) + ": " + status);
            }

    bool single =
        row.base.repetitions < least_repetitions || row.next.repetitions < least_repetitions;
    if (!failed) {
        if (single) {
            const json *b = single_run_of(base), *n = single_run_of(next);
            row.base.single_run = repetition_of(*b);
            row.next.single_run = repetition_of(*n);
            row.base.estimate = estimate_of_run(*b);
            row.next.estimate = estimate_of_run(*n);
            row.tags.push_back("single run: run-to-run drift not included");
        } else {
            row.base.estimate = estimate_of_repetitions(base);
            row.next.estimate = estimate_of_repetitions(next);
        }
        judgement j =
            judge(row.base.estimate, row.next.estimate, options.alpha, options.threshold_pct);
        row.outcome = j.outcome;
        row.interval = j.interval;
        const std::optional<double> &mb = row.base.estimate.mean, &mn = row.next.estimate.mean;
        if (mb && mn && *mb > 0) row.ratio = *mn / *mb;
        if (row.interval) {
            row.ci_low_pct = row.interval->low / *mb * 100;
            row.ci_high_pct = row.interval->high / *mb * 100;
        }
        bool unusable = false;
        for (auto [side, runs, summary] :
             {std::tuple{"base", &base, &row.base}, std::tuple{"new", &next, &row.next}})
            if (std::optional<std::string> fault = figure_fault(*runs, *summary)) {
                unusable = true;
                row.tags.push_back("(" + std::string(side) + " " + *fault + ")");
            }
        if (!unusable && row.ratio && !std::isfinite(*row.ratio)) {
            unusable = true;
            row.tags.push_back("(ratio not finite)");
        }
        if (unusable) {
            row.outcome = verdict::unsure;
            row.ratio.reset();
            row.interval.reset();
            row.ci_low_pct.reset();
            row.ci_high_pct.reset();
        }
    } else {
        row.outcome = verdict::failed;
    }

    auto any = [&](bool (*test)(const json &)) {
        return std::any_of(base.begin(), base.end(), [&](const json *r) { return test(*r); }) ||
               std::any_of(next.begin(), next.end(), [&](const json *r) { return test(*r); });
    };
    if (any(counted_errors)) row.tags.push_back("(errors)");
    if (any(warned_of_quantization)) row.tags.push_back("(quantized)");
    if (load_of(program_of_key(key)))
        if (std::optional<std::string> tag = batch_tag(base, next)) row.tags.push_back(*tag);
    return row;
}

std::vector<context_field> diff_contexts(const json &base, const json &next) {
    std::vector<context_field> fields;
    for (const field_rule &rule : context_rules) {
        context_field f;
        f.name = rule.name;
        f.kind = rule.kind;
        std::optional<json> b = field_value(base, f.name), n = field_value(next, f.name);
        f.base_recorded = b.has_value();
        f.next_recorded = n.has_value();
        f.base = b.value_or(json());
        f.next = n.value_or(json());
        f.differs = f.base_recorded != f.next_recorded || f.base != f.next;
        fields.push_back(std::move(f));
    }
    return fields;
}

comparison compare_files(const results_file &base, const std::vector<results_file> &next,
                         const compare_options &options) {
    std::optional<std::regex> only;
    if (options.only) only.emplace(*options.only, std::regex::ECMAScript);
    comparison c;
    c.options = options;
    c.base = identity_of(base);
    for (const results_file &n : next) c.sections.push_back(compare_one(base, n, only, options));
    return c;
}

}  // namespace dravik
