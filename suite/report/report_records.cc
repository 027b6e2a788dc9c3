#include "report_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include "run_facts.h"

namespace dravik::report_parts {

using json = nlohmann::json;

const std::string *string_at(const json &object, const char *field) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(field);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string &>();
}

const json &object_at(const json &object, const char *field) {
    static const json nothing;
    if (!object.is_object()) return nothing;
    auto found = object.find(field);
    return found == object.end() ? nothing : *found;
}

namespace {

// -P and -T of a run: the record's fields, else the key's tail.
std::pair<long, long> participants_of(const json &run, const std::string &key) {
    std::optional<double> p = number_at(run, "processes");
    std::optional<double> t = number_at(run, "threads");
    // Checked before the conversion: a hostile file may hold any number.
    auto count = [](const std::optional<double> &v) {
        return v && *v >= 1 && *v <= 1e6 && *v == std::floor(*v);
    };
    if (count(p) && count(t)) return {long(*p), long(*t)};
    long kp = 1, kt = 1;
    std::string::size_type at = key.rfind(" -P ");
    std::string::size_type t_at = key.rfind(" -T ");
    if (at != std::string::npos && t_at != std::string::npos && t_at > at) {
        const char *text = key.c_str();
        auto p_read = std::from_chars(text + at + 4, text + t_at, kp);
        auto t_read = std::from_chars(text + t_at + 4, text + key.size(), kt);
        if (p_read.ec != std::errc() || p_read.ptr != text + t_at || t_read.ec != std::errc() ||
            t_read.ptr != text + key.size() || kp < 1 || kt < 1 || kp > 1000000 || kt > 1000000)
            kp = kt = 1;
    }
    return {kp, kt};
}

bool is_ok(const json &run) {
    const std::string *status = string_at(run, "status");
    return status && *status == "ok";
}

shape shape_of(long processes, long threads) {
    if (processes == 1 && threads == 1) return shape::single;
    if (processes == 1) return shape::threads;
    if (threads == 1) return shape::processes;
    return shape::mixed;
}

int shape_rank(shape s) {
    switch (s) {
        case shape::single:
            return 0;
        case shape::threads:
            return 1;
        case shape::processes:
            return 2;
        case shape::mixed:
            return 3;
    }
    return 3;
}

}  // namespace

std::optional<double> figure_of(const json &run) {
    if (!is_ok(run)) return std::nullopt;
    std::optional<double> f = number_at(object_at(run, "result"), "usecs_per_call");
    if (f && !std::isfinite(*f)) return std::nullopt;
    return f;
}

std::optional<double> median_figure(const configuration &c) {
    std::vector<double> figures;
    for (const json *run : c.runs)
        if (std::optional<double> f = figure_of(*run)) figures.push_back(*f);
    if (figures.empty()) return std::nullopt;
    std::sort(figures.begin(), figures.end());
    size_t n = figures.size();
    return n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
}

const json *median_run(const configuration &c) {
    std::vector<const json *> usable;
    for (const json *run : c.runs)
        if (figure_of(*run)) usable.push_back(run);
    return usable.empty() ? nullptr : single_run_of(usable);
}

std::vector<variant_group> group_variants(const std::vector<results_file> &files) {
    std::vector<variant_group> groups;
    std::map<std::string, size_t> where;
    for (size_t f = 0; f < files.size(); ++f) {
        for (const key_runs &k : group_by_key(files[f])) {
            std::string variant = variant_of_key(k.key);
            auto [at, added] = where.try_emplace(variant, groups.size());
            if (added) {
                variant_group g;
                g.name = variant;
                if (const variant_spec *known = find_variant(variant)) g.kind = known->kind;
                g.per_file.resize(files.size());
                groups.push_back(std::move(g));
            }
            configuration c;
            c.key = k.key;
            std::tie(c.processes, c.threads) = participants_of(*k.runs.front(), k.key);
            c.kind = shape_of(c.processes, c.threads);
            c.runs = k.runs;
            groups[at->second].per_file[f].push_back(std::move(c));
        }
    }
    // Plan order; variants the suite does not know follow in the order they
    // first appear.
    const std::vector<variant_spec> &plan = suite_variants();
    auto rank = [&](const std::string &variant) {
        for (size_t i = 0; i < plan.size(); ++i)
            if (variant == variant_name(plan[i])) return i;
        return plan.size();
    };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const auto &a, const auto &b) { return rank(a.name) < rank(b.name); });
    for (variant_group &g : groups)
        for (std::vector<configuration> &list : g.per_file)
            std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
                if (shape_rank(a.kind) != shape_rank(b.kind))
                    return shape_rank(a.kind) < shape_rank(b.kind);
                return a.n() != b.n() ? a.n() < b.n() : a.processes < b.processes;
            });
    return groups;
}

std::vector<variant_group> chosen_groups(std::vector<variant_group> groups,
                                         const report_choice &choice) {
    if (!choice.only) return groups;
    std::vector<variant_group> kept;
    for (variant_group &g : groups) {
        bool any = false;
        for (std::vector<configuration> &list : g.per_file) {
            list.erase(
                std::remove_if(list.begin(), list.end(),
                               [&](const configuration &c) { return !choice.selects(c.key); }),
                list.end());
            any = any || !list.empty();
        }
        if (any) kept.push_back(std::move(g));
    }
    return kept;
}

}  // namespace dravik::report_parts
