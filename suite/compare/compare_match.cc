// SPDX-License-Identifier: Apache-2.0
#include "compare_match.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "catalogue.h"
#include "key_pattern.h"
#include "looks.h"
#include "modes.h"
#include "number_text.h"
#include "results_key.h"
#include "spread.h"
#include "trimmed_test.h"
#include "verdict.h"

namespace dravik {

namespace {

using nlohmann::json;

// A status as the row's tag names it; a run the file gives no status.
std::string status_of(const run_entry &run) {
    if (run.status == run_status::other && !run.status_text) return "(no status)";
    return status_text_of(run);
}

// The statistic a row compares, of one repetition: its figure, or a
// percentile of its samples (none for a run without samples).
std::optional<double> statistic_of(const run_entry &run, compare_statistic statistic) {
    if (statistic == compare_statistic::figure) return figure_of(run);
    if (!run.percentiles) return std::nullopt;
    switch (statistic) {
        case compare_statistic::p50:
            return run.percentiles->p50;
        case compare_statistic::p90:
            return run.percentiles->p90;
        case compare_statistic::p99:
            return run.percentiles->p99;
        case compare_statistic::figure:
            break;
    }
    return std::nullopt;
}

std::optional<double> median_figure(const std::vector<const run_entry *> &runs,
                                    compare_statistic statistic) {
    std::vector<double> figures;
    for (const run_entry *run : runs)
        if (std::optional<double> f = statistic_of(*run, statistic)) figures.push_back(*f);
    return median_of(std::move(figures));
}

// The figures of a side, when every repetition has one.
std::optional<std::vector<double>> figures_of(const std::vector<const run_entry *> &runs,
                                              compare_statistic statistic) {
    std::vector<double> figures;
    for (const run_entry *run : runs) {
        std::optional<double> f = statistic_of(*run, statistic);
        if (!f) return std::nullopt;
        figures.push_back(*f);
    }
    return figures;
}

// The side's estimate on the scale the test works on (compare_model.h).
side_estimate estimate_of_figures(const std::vector<double> &figures) {
    side_estimate e;
    e.n = double(figures.size());
    e.mean = trimmed_log_mean(figures);
    if (e.mean) e.mean = std::exp(*e.mean);
    if (std::optional<trimmed_side> t = trimmed_side_of(figures))
        e.sd = std::sqrt(t->winsorized_var);
    return e;
}

// Both sides' runs in the order of their rounds, when each side holds every
// round once and the same rounds as the other.
std::optional<std::pair<std::vector<const run_entry *>, std::vector<const run_entry *>>>
in_round_order(std::vector<const run_entry *> base, std::vector<const run_entry *> next) {
    auto by_round = [](const run_entry *a, const run_entry *b) {
        return a->repetition < b->repetition;
    };
    std::sort(base.begin(), base.end(), by_round);
    std::sort(next.begin(), next.end(), by_round);
    if (base.size() != next.size()) return std::nullopt;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (base[i]->repetition != next[i]->repetition ||
            (i > 0 && base[i]->repetition == base[i - 1]->repetition))
            return std::nullopt;
    return std::pair{std::move(base), std::move(next)};
}

// What is wrong with the figures of one side, if anything: a time at or
// below zero, or one that is not finite (a mean that overflowed), has no
// ratio and no percentage that means anything; a repetition without a
// figure leaves nothing to test.
std::optional<std::string> figure_fault(const std::vector<const run_entry *> &runs,
                                        compare_statistic statistic) {
    bool not_finite = false, not_positive = false, missing = false;
    for (const run_entry *run : runs) {
        std::optional<double> f = statistic_of(*run, statistic);
        missing = missing || !f;
        if (!f) continue;
        not_finite = not_finite || !std::isfinite(*f);
        not_positive = not_positive || *f <= 0;
    }
    if (not_positive) return "figure at or below zero";
    if (not_finite) return "figure not finite";
    if (missing) return "figure missing";
    return std::nullopt;
}

// Two sides whose median repetitions ran with batches more than this factor
// apart did different work per timed call: a small batch reads high, and for
// a program whose batch is its load (conn_teardown's open sockets) they
// measured different loads.
constexpr double batch_factor = 1.25;

std::optional<std::string> batch_tag(const side_summary &base, const side_summary &next) {
    if (!base.batch || !next.batch || *base.batch <= 0 || *next.batch <= 0) return std::nullopt;
    const double b = double(*base.batch), n = double(*next.batch);
    if (std::max(b, n) <= batch_factor * std::min(b, n)) return std::nullopt;
    return "(batch " + number_text(b, 0, 3, "?") + " vs " + number_text(n, 0, 3, "?") + ")";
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

// Files written before --pin-one existed placed no participant on one CPU.
std::optional<json> pin_one_value(const results_model &m) {
    if (!m.context || !m.recorded("context.pin_one")) return json();
    return value_json(m.context->pin_one);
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
    {"context.pin_one", field_kind::doubt, pin_one_value, true},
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

// Ring programs pass a token around their participants: with more than one,
// every hand-off that crosses CPUs is a wake-up (the catalogue says which
// rings hand nothing on at all).
bool ring_with_hand_offs(const std::string &key) {
    std::optional<results_key> k = parse_key(key);
    const variant_spec *v = k ? find_variant(k->variant) : nullptr;
    if (!v || v->kind == hand_off::not_a_relay) return false;
    return k->processes * k->threads > 1 && !nothing_hands_off(v->kind, k->processes, k->threads);
}

// The spread above which an unsure ring row reads as cross-CPU wake-ups
// landing in modes, as a hypervisor makes them.
constexpr double ring_spread_pct = 3;

std::string hypervisor_of(const results_model &m) {
    if (!m.context || !m.context->hypervisor) return "";
    const std::string &h = *m.context->hypervisor;
    return h == "none" ? "" : h;
}

std::string pin_one_hint(const compare_section &s, const results_model &base,
                         const results_model &next) {
    std::string hypervisor = hypervisor_of(next);
    if (hypervisor.empty()) hypervisor = hypervisor_of(base);
    if (hypervisor.empty()) return "";
    // Already on one CPU: its spread is not the cross-CPU wake-ups'.
    for (const results_model *m : {&base, &next})
        if (m->context && m->context->pin_one) return "";
    size_t rings = 0;
    for (const compare_row &r : s.rows)
        if (r.outcome == verdict::unsure && ring_with_hand_offs(r.key) &&
            (r.modes || r.spread_pct.value_or(0) > ring_spread_pct))
            ++rings;
    if (rings == 0) return "";
    return std::to_string(rings) + " unsure ring row(s) spread above " +
           number_text(ring_spread_pct, 0, 2, "?") + " % on a virtual machine (" + hypervisor +
           "), where a wake-up across CPUs costs the hypervisor's time: --pin-one CPU "
           "measures the same-CPU hand-off, which is stable there.";
}

// The looks `dravik ab` recorded, when the files are its two: then its rows
// are judged at alpha over the looks, as ab judged them.
std::vector<int> looks_recorded(const results_file &base, const std::vector<results_file> &next) {
    if (!base.model.options || !base.model.options->ab_rounds) return {};
    for (const results_file &n : next)
        if (pairing_of(base.model, n.model) != repetition_pairing::by_round ||
            n.model.options->ab_rounds != base.model.options->ab_rounds)
            return {};
    return base.model.options->ab_rounds->looks;
}

compare_section compare_one(const results_file &base, const results_file &next,
                            const std::optional<key_pattern> &only, const compare_options &options,
                            const std::vector<int> &looks) {
    auto selected = [&](const std::string &key) { return !only || only->finds(key); };
    compare_section s;
    s.next = identity_of(next);
    s.context = diff_contexts(base.model, next.model);
    s.paired = pairing_of(base.model, next.model) == repetition_pairing::by_round;

    std::vector<key_entries> base_keys = group_by_key(base.model),
                             next_keys = group_by_key(next.model);
    std::unordered_map<std::string, const key_entries *> next_by_key;
    for (const key_entries &k : next_keys) next_by_key.emplace(k.key, &k);
    std::unordered_map<std::string, bool> in_base;
    for (const key_entries &k : base_keys) {
        in_base.emplace(k.key, true);
        if (!selected(k.key)) continue;
        auto found = next_by_key.find(k.key);
        if (found == next_by_key.end()) {
            s.only_base.push_back(k.key);
            continue;
        }
        compare_row row =
            compare_key(k.key, k.runs, found->second->runs, options,
                        s.paired ? repetition_pairing::by_round : repetition_pairing::independent);
        row.base.counters = counters_of_key(k.runs, k.counted);
        row.next.counters = counters_of_key(found->second->runs, found->second->counted);
        s.rows.push_back(std::move(row));
    }
    for (const key_entries &k : next_keys)
        if (selected(k.key) && !in_base.count(k.key)) s.only_new.push_back(k.key);
    judge_among(s, options);
    if (!looks.empty())
        judge_looks(s, options, looks,
                    base.model.options->ab_rounds->max_repeat.value_or(looks.back()),
                    base.model.interrupted || next.model.interrupted);
    s.pin_one_hint = pin_one_hint(s, base.model, next.model);
    s.geometric = geometric_of(s.rows, options);
    return s;
}

}  // namespace

namespace {

// What in the repetitions can leave a row unsure: separate modes on a side
// (which no number of rounds averages away), else how far the rounds
// spread (each round's ratio when paired, the wider side's repetitions
// when not), as the median absolute deviation over the median.
std::string spread_reason(const std::vector<double> &base, const std::vector<double> &next,
                          repetition_pairing pairing, compare_row &row) {
    char text[96];
    for (const std::vector<double> *side : {&next, &base})
        if (std::optional<two_modes> m = modes_of(*side)) {
            std::snprintf(text, sizeof text, "two modes (%.2g and %.2g us)", m->low, m->high);
            row.modes = true;
            return text;
        }
    std::optional<double> spread;
    const bool by_round = pairing == repetition_pairing::by_round && base.size() == next.size();
    if (by_round) {
        std::vector<double> ratios;
        for (size_t i = 0; i < base.size(); ++i)
            if (base[i] > 0) ratios.push_back(next[i] / base[i]);
        spread = spread_pct(ratios);
    } else {
        std::optional<double> b = spread_pct(base), n = spread_pct(next);
        if (b && n) spread = std::max(*b, *n);
    }
    if (!spread) return "";
    row.spread_pct = spread;
    std::snprintf(text, sizeof text, "spread %.2g %% between %s", *spread,
                  by_round ? "rounds" : "repetitions");
    return text;
}

}  // namespace

void judge_among(compare_section &s, const compare_options &options) {
    s.rows_judged = size_t(std::count_if(s.rows.begin(), s.rows.end(), [](const compare_row &r) {
        return r.interval.has_value() && r.outcome != verdict::failed;
    }));
    s.row_alpha = options.alpha / double(std::max<size_t>(s.rows_judged, 1));
    for (compare_row &r : s.rows) {
        if (!r.interval || r.outcome == verdict::failed) continue;
        r.outcome = verdict_of_test(*r.interval, options.threshold_pct, s.row_alpha);
        if (beyond_threshold_but_not_significant(*r.interval, options.threshold_pct, s.row_alpha)) {
            char tag[160];
            std::snprintf(tag, sizeof tag, "not significant over %zu rows: p %.2g > %.10g/%zu",
                          s.rows_judged, r.interval->p_value, options.alpha, s.rows_judged);
            r.tags.push_back(tag);
        } else if (r.outcome == verdict::unsure && !r.unsure_because.empty()) {
            r.tags.push_back(r.unsure_because);
        }
    }
}

void judge_looks(compare_section &s, const compare_options &options, const std::vector<int> &looks,
                 int most, bool interrupted) {
    for (compare_row &r : s.rows) {
        if (r.outcome != verdict::unsure || !r.interval || !r.paired) continue;
        r.more_rounds_could_decide =
            more_rounds_for(*r.interval, r.rounds, most, options.threshold_pct, options.alpha,
                            s.row_alpha, r.robust) == more_rounds::could_decide;
        if (interrupted || looks.size() < 2) continue;
        // A row given rounds up to the last look got them because more
        // could decide it; one left at an earlier look that more rounds
        // could still decide was stopped by the budget.
        if (r.rounds >= most)
            r.tags.push_back("too few rounds");
        else if (r.more_rounds_could_decide)
            r.tags.push_back("budget spent");
    }
}

compare_row compare_key(const std::string &key, const std::vector<const run_entry *> &base,
                        const std::vector<const run_entry *> &next, const compare_options &options,
                        repetition_pairing pairing) {
    compare_row row;
    row.key = key;
    bool failed = false;
    for (auto [side, runs, summary] :
         {std::tuple{"base", &base, &row.base}, std::tuple{"new", &next, &row.next}}) {
        summary->repetitions = int(runs->size());
        summary->median = median_figure(*runs, options.statistic);
        if (const run_entry *median = single_run_of(*runs)) {
            summary->batch = median->batch;
            if (std::min(base.size(), next.size()) < least_repetitions_for_verdict)
                summary->single_run = median->repetition;
        }
        for (const run_entry *run : *runs)
            if (run->status != run_status::ok) {
                failed = true;
                row.tags.push_back(std::string(side) + " repetition " +
                                   std::to_string(run->repetition) + ": " + status_of(*run));
            }
    }

    if (failed) {
        row.outcome = verdict::failed;
    } else {
        bool unusable = false;
        // A percentile of runs that kept no samples (files of earlier
        // versions) is not there to test: unsure, and said why.
        auto without_samples = [&](const run_entry *r) { return !r->percentiles; };
        if (options.statistic != compare_statistic::figure &&
            (std::any_of(base.begin(), base.end(), without_samples) ||
             std::any_of(next.begin(), next.end(), without_samples))) {
            unusable = true;
            row.reason = verdict_reason::unusable_figures;
            row.tags.push_back("no samples");
        }
        for (auto [side, runs] : {std::pair{"base", &base}, std::pair{"new", &next}})
            if (std::optional<std::string> fault =
                    unusable ? std::nullopt : figure_fault(*runs, options.statistic)) {
                unusable = true;
                row.tags.push_back("(" + std::string(side) + " " + *fault + ")");
            }
        if (!unusable) {
            std::optional<std::pair<std::vector<const run_entry *>, std::vector<const run_entry *>>>
                rounds;
            if (pairing == repetition_pairing::by_round) {
                rounds = in_round_order(base, next);
                if (!rounds) {
                    pairing = repetition_pairing::independent;
                    row.tags.push_back("(not paired: the rounds differ)");
                }
            }
            row.paired = pairing == repetition_pairing::by_round;
            std::vector<double> b = *figures_of(rounds ? rounds->first : base, options.statistic),
                                n = *figures_of(rounds ? rounds->second : next, options.statistic);
            row.base.estimate = estimate_of_figures(b);
            row.next.estimate = estimate_of_figures(n);
            row.unsure_because = spread_reason(b, n, pairing, row);
            if (row.paired) {
                row.rounds = int(b.size());
                row.robust = robust_rounds_of(b, n);
            }
            ratio_verdict v =
                judge_repetitions(b, n, options.alpha, options.threshold_pct, pairing);
            row.outcome = v.outcome;
            row.reason = v.reason;
            row.ratio = v.ratio;
            row.interval = v.interval;
            if (row.ratio && !std::isfinite(*row.ratio)) {
                // Figures at the two ends of double's range.
                row.tags.push_back("(ratio not finite)");
                row.outcome = verdict::unsure;
                row.reason = verdict_reason::unusable_figures;
                row.ratio.reset();
                row.interval.reset();
            }
        }
        if (row.interval) {
            ratio_percentages pct = percentages_of(*row.interval);
            row.ci_low_pct = pct.low;
            row.ci_high_pct = pct.high;
        }
        if (row.reason == verdict_reason::too_few_repetitions) {
            row.tags.push_back(verdict_reason_text(row.reason));
            if (row.base.repetitions == 1 || row.next.repetitions == 1)
                row.tags.push_back("single run: run-to-run drift not included");
        }
    }

    auto any = [&](auto test) {
        auto holds = [&](const run_entry *r) { return test(*r); };
        return std::any_of(base.begin(), base.end(), holds) ||
               std::any_of(next.begin(), next.end(), holds);
    };
    if (any([](const run_entry &r) { return counted_errors(r); })) row.tags.push_back("(errors)");
    if (any([](const run_entry &r) { return warned_of_quantization(r); }))
        row.tags.push_back("(quantized)");
    if (std::optional<std::string> tag = batch_tag(row.base, row.next)) row.tags.push_back(*tag);
    return row;
}

geometric_row geometric_of(const std::vector<compare_row> &rows, const compare_options &options) {
    geometric_row g;
    std::vector<double> ratios;
    bool too_few = false;
    for (const compare_row &r : rows)
        if (r.outcome != verdict::failed && r.ratio && std::isfinite(*r.ratio) && *r.ratio > 0) {
            ratios.push_back(*r.ratio);
            too_few = too_few || r.reason == verdict_reason::too_few_repetitions;
        }
    g.rows = ratios.size();
    ratio_verdict v = judge_geometric_mean(ratios, options.alpha, options.threshold_pct);
    g.ratio = v.ratio;
    g.interval = v.interval;
    g.outcome = v.outcome;
    g.reason = v.reason;
    if (g.interval) {
        ratio_percentages pct = percentages_of(*g.interval);
        g.ci_low_pct = pct.low;
        g.ci_high_pct = pct.high;
    }
    // Rows without a verdict of their own give the mean none either, so
    // that they never fail the gate through it.
    if (too_few && g.outcome != verdict::unsure) {
        g.outcome = verdict::unsure;
        g.reason = verdict_reason::too_few_repetitions;
    }
    if (g.reason != verdict_reason::none && g.reason != verdict_reason::unusable_figures)
        g.tags.push_back(verdict_reason_text(g.reason));
    return g;
}

repetition_pairing pairing_of(const results_model &base, const results_model &next) {
    if (!base.options || !next.options) return repetition_pairing::independent;
    const std::optional<ab_record> &b = base.options->ab, &n = next.options->ab;
    if (!b || !n || b->side != "base" || n->side != "new") return repetition_pairing::independent;
    ab_record same = *n;
    same.side = b->side;
    return same == *b ? repetition_pairing::by_round : repetition_pairing::independent;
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
    std::optional<key_pattern> only;
    if (options.only) only.emplace(*options.only);
    comparison c;
    c.options = options;
    c.base = identity_of(base);
    c.looks = looks_recorded(base, next);
    const compare_options judged = c.judged_options();
    for (const results_file &n : next)
        c.sections.push_back(compare_one(base, n, only, judged, c.looks));
    return c;
}

}  // namespace dravik
