#include "compare_match.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "catalogue.h"
#include "number_text.h"
#include "results_key.h"

namespace dravik {

namespace {

using nlohmann::json;

// A status as the row's tag names it; a run the file gives no status.
std::string status_of(const run_entry &run) {
    if (run.status == run_status::other && !run.status_text) return "(no status)";
    return status_text_of(run);
}

std::optional<double> median_figure(const std::vector<const run_entry *> &runs) {
    std::vector<double> figures;
    for (const run_entry *run : runs)
        if (std::optional<double> f = figure_of(*run)) figures.push_back(*f);
    return median_of(std::move(figures));
}

const stats_record *trimmed_of(const run_entry &run) {
    return run.stats && run.stats->trimmed ? &*run.stats->trimmed : nullptr;
}

std::optional<double> trimmed_mean_of(const run_entry &run) {
    const stats_record *t = trimmed_of(run);
    return t ? t->mean : std::nullopt;
}

// The within-run estimate of one run: its trimmed mean, stddev and samples.
side_estimate estimate_of_run(const run_entry &run) {
    side_estimate e;
    if (const stats_record *t = trimmed_of(run)) {
        e.mean = t->mean;
        e.sd = t->stddev;
    }
    if (run.stats && run.stats->samples) e.n = double(*run.stats->samples);
    return e;
}

// The run-to-run estimate: the repetitions' trimmed means.
side_estimate estimate_of_repetitions(const std::vector<const run_entry *> &runs) {
    std::vector<double> means;
    for (const run_entry *run : runs) {
        std::optional<double> m = trimmed_mean_of(*run);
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
std::optional<std::string> figure_fault(const std::vector<const run_entry *> &runs,
                                        const side_summary &side) {
    std::vector<std::optional<double>> figures{side.median, side.estimate.mean};
    for (const run_entry *run : runs) {
        figures.push_back(figure_of(*run));
        figures.push_back(trimmed_mean_of(*run));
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

std::string batch_text(double low, double high) {
    std::string text = number_text(low, 0, 3, "?");
    return low == high ? text : text + "-" + number_text(high, 0, 3, "?");
}

// For a program whose batch is its load (conn_teardown's batch is its number
// of open sockets), a row whose two sides ran with batches more than 2x apart
// measured different loads.
std::optional<std::string> batch_tag(const std::vector<const run_entry *> &base,
                                     const std::vector<const run_entry *> &next) {
    auto range = [](const std::vector<const run_entry *> &runs) {
        std::optional<std::pair<double, double>> r;
        for (const run_entry *run : runs)
            if (std::optional<double> b = run->batch; b && *b > 0) {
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

template <typename T>
json value_json(const std::optional<T> &value) {
    return value ? json(*value) : json();
}

std::optional<json> build_value(const results_model &m,
                                std::optional<std::string> build_record::*field) {
    if (!m.build) return std::nullopt;
    return value_json((*m.build).*field);
}

template <typename T>
std::optional<json> context_value(const results_model &m, std::optional<T> context_record::*field) {
    if (!m.context) return std::nullopt;
    return value_json((*m.context).*field);
}

std::optional<json> loadavg_value(const results_model &m) {
    if (!m.context) return std::nullopt;
    if (!m.context->loadavg) return json();
    json load = json::array();
    for (const std::optional<double> &l : *m.context->loadavg) load.push_back(value_json(l));
    return load;
}

// Files written before pinning existed ran unpinned: no pin, not one each.
std::optional<json> pin_value(const results_model &m) {
    if (!m.context || !m.recorded("context.pin")) return json();
    return value_json(m.context->pin);
}

std::optional<json> pin_each_value(const results_model &m) {
    return json(m.context && m.context->pin_each);
}

struct field_rule {
    const char *name;
    field_kind kind;
    // The value, or nullopt when its part of the file is not there.
    std::optional<json> (*value)(const results_model &);
    bool defaulted = false;  // a missing field has a value all the same
};

// Every context field the header shows, in its order.  A difference in
// what the measurement depends on makes the comparison doubtful; a
// different kernel or C library is what a comparison is usually for.
const field_rule context_rules[] = {
    {"build.type", field_kind::doubt,
     [](const results_model &m) { return build_value(m, &build_record::type); }},
    {"build.sanitize", field_kind::doubt,
     [](const results_model &m) { return build_value(m, &build_record::sanitize); }},
    {"build.compiler", field_kind::other,
     [](const results_model &m) { return build_value(m, &build_record::compiler); }},
    {"build.commit", field_kind::other,
     [](const results_model &m) { return build_value(m, &build_record::commit); }},
    {"dravik_version", field_kind::other,
     [](const results_model &m) { return std::optional<json>(value_json(m.dravik_version)); }},
    {"programs_version", field_kind::other,
     [](const results_model &m) { return std::optional<json>(value_json(m.programs_version)); }},
    {"context.host", field_kind::other,
     [](const results_model &m) { return context_value(m, &context_record::host); }},
    {"context.sysname", field_kind::other,
     [](const results_model &m) { return context_value(m, &context_record::sysname); }},
    {"context.release", field_kind::compared,
     [](const results_model &m) { return context_value(m, &context_record::release); }},
    {"context.version", field_kind::compared,
     [](const results_model &m) { return context_value(m, &context_record::version); }},
    {"context.machine", field_kind::other,
     [](const results_model &m) { return context_value(m, &context_record::machine); }},
    {"context.libc", field_kind::compared,
     [](const results_model &m) { return context_value(m, &context_record::libc); }},
    {"context.cpu_model", field_kind::doubt,
     [](const results_model &m) { return context_value(m, &context_record::cpu_model); }},
    {"context.cpus_online", field_kind::doubt,
     [](const results_model &m) { return context_value(m, &context_record::cpus_online); }},
    {"context.cpus_allowed", field_kind::doubt,
     [](const results_model &m) { return context_value(m, &context_record::cpus_allowed); }},
    {"context.mem_total_kib", field_kind::other,
     [](const results_model &m) { return context_value(m, &context_record::mem_total_kib); }},
    {"context.clocksource", field_kind::doubt,
     [](const results_model &m) { return context_value(m, &context_record::clocksource); }},
    {"context.hypervisor", field_kind::doubt,
     [](const results_model &m) { return context_value(m, &context_record::hypervisor); }},
    {"context.governor", field_kind::doubt,
     [](const results_model &m) { return context_value(m, &context_record::governor); }},
    {"context.smt", field_kind::doubt,
     [](const results_model &m) { return context_value(m, &context_record::smt); }},
    {"context.pin", field_kind::doubt, pin_value, true},
    {"context.pin_each", field_kind::doubt, pin_each_value, true},
    {"context.loadavg", field_kind::other, loadavg_value},
    {"context.tmpdir_fstype", field_kind::other,
     [](const results_model &m) { return context_value(m, &context_record::tmpdir_fstype); }},
};

// A field's value, or nullopt when the file does not have the field at all.
std::optional<json> field_value(const results_model &m, const field_rule &rule) {
    std::optional<json> v = rule.value(m);
    if (!rule.defaulted && !m.recorded(rule.name)) return std::nullopt;
    return v;
}

file_identity identity_of(const results_file &file) {
    file_identity id;
    id.path = file.path;
    id.schema_version = file.schema_version;
    id.started = value_json(file.model.started);
    id.interrupted = file.model.interrupted;
    return id;
}

compare_section compare_one(const results_file &base, const results_file &next,
                            const std::optional<std::regex> &only, const compare_options &options) {
    auto selected = [&](const std::string &key) { return !only || std::regex_search(key, *only); };
    compare_section s;
    s.next = identity_of(next);
    s.context = diff_contexts(base.model, next.model);

    std::vector<key_entries> base_keys = group_by_key(base.model),
                             next_keys = group_by_key(next.model);
    std::unordered_map<std::string, const key_entries *> next_by_key;
    for (const key_entries &k : next_keys) next_by_key.emplace(k.key, &k);
    std::unordered_map<std::string, bool> in_base;
    std::vector<double> ratios;
    for (const key_entries &k : base_keys) {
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
    for (const key_entries &k : next_keys)
        if (selected(k.key) && !in_base.count(k.key)) s.only_new.push_back(k.key);
    s.geometric_mean = geometric_mean(ratios);
    s.geometric_mean_rows = s.geometric_mean ? ratios.size() : 0;
    return s;
}

}  // namespace

compare_row compare_key(const std::string &key, const std::vector<const run_entry *> &base,
                        const std::vector<const run_entry *> &next,
                        const compare_options &options) {
    compare_row row;
    row.key = key;
    row.base.repetitions = int(base.size());
    row.next.repetitions = int(next.size());
    row.base.median = median_figure(base);
    row.next.median = median_figure(next);

    bool failed = false;
    for (auto [side, runs] : {std::pair{"base", &base}, std::pair{"new", &next}})
        for (const run_entry *run : *runs)
            if (run->status != run_status::ok) {
                failed = true;
                row.tags.push_back(std::string(side) + " repetition " +
                                   std::to_string(run->repetition) + ": " + status_of(*run));
            }

    bool single =
        row.base.repetitions < least_repetitions || row.next.repetitions < least_repetitions;
    if (!failed) {
        if (single) {
            const run_entry *b = single_run_of(base), *n = single_run_of(next);
            row.base.single_run = b->repetition;
            row.next.single_run = n->repetition;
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

    auto any = [&](auto test) {
        auto holds = [&](const run_entry *r) { return test(*r); };
        return std::any_of(base.begin(), base.end(), holds) ||
               std::any_of(next.begin(), next.end(), holds);
    };
    if (any([](const run_entry &r) { return counted_errors(r); })) row.tags.push_back("(errors)");
    if (any([](const run_entry &r) { return warned_of_quantization(r); }))
        row.tags.push_back("(quantized)");
    const std::optional<results_key> parts = parse_key(key);
    const variant_spec *variant = parts ? find_variant(parts->variant) : nullptr;
    if (variant && variant->load)
        if (std::optional<std::string> tag = batch_tag(base, next)) row.tags.push_back(*tag);
    return row;
}

std::vector<context_field> diff_contexts(const results_model &base, const results_model &next) {
    std::vector<context_field> fields;
    for (const field_rule &rule : context_rules) {
        context_field f;
        f.name = rule.name;
        f.kind = rule.kind;
        std::optional<json> b = field_value(base, rule), n = field_value(next, rule);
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
