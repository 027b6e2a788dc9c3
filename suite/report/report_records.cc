// SPDX-License-Identifier: Apache-2.0
#include "report_records.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "results_key.h"
#include "run_facts.h"

namespace dravik::report_parts {

namespace {

// -P and -T of a configuration: its first run's fields, else the key's.
std::pair<long, long> participants_of(const run_entry &run) {
    // Checked before the product n(): a hostile file may hold any count.
    auto count = [](const std::optional<int> &v) {
        return v && *v >= 1 && *v <= key_largest_count;
    };
    // Both counts must pass, or neither is used: a run with good processes but threads of 0 takes
    // the pair from its key, so the two never come from different sources. A key that does not
    // parse leaves 1 and 1, which shape_of calls single.
    if (count(run.processes) && count(run.threads)) return {*run.processes, *run.threads};
    if (std::optional<results_key> key = parse_key(run.key)) return {key->processes, key->threads};
    return {1, 1};
}

// The single test comes first because 1 and 1 would also match the threads test. For example 1 and
// 4 is threads, 4 and 1 processes, 4 and 2 mixed.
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

// The configurations hold pointers to runs, not copies, so the runs must outlive the returned
// groups.
std::vector<variant_group> group_variants(const std::vector<results_file> &files) {
    std::vector<variant_group> groups;
    // Holds indices, not pointers, because push_back may move the groups. The indices hold only
    // until the groups are sorted below.
    std::map<std::string, size_t> where;
    for (size_t f = 0; f < files.size(); ++f) {
        for (const key_entries &k : group_by_key(files[f].model)) {
            std::string variant = variant_of_key(k.key);
            // groups.size() is the index the new group is about to get, so a newly added name must
            // be followed by exactly one push_back.
            auto [at, added] = where.try_emplace(variant, groups.size());
            if (added) {
                variant_group g;
                g.name = variant;
                if (const variant_spec *known = find_variant(variant)) g.kind = known->kind;
                // One list per file, even for files without this variant, so that the index f is
                // valid here and stays the file's number.
                g.per_file.resize(files.size());
                groups.push_back(std::move(g));
            }
            configuration c;
            c.key = k.key;
            std::tie(c.processes, c.threads) = participants_of(*k.runs.front());
            c.kind = shape_of(c.processes, c.threads);
            c.runs = k.runs;
            c.counted = k.counted;
            for (const run_entry *run : c.runs)
                if (std::optional<double> figure = ok_figure_of(*run)) {
                    // Pushed together with the figure, so ran_well[i] is the run that figures[i]
                    // came from.
                    c.ran_well.push_back(run);
                    c.figures.push_back(*figure);
                }
            groups[at->second].per_file[f].push_back(std::move(c));
        }
    }
    // Plan order; variants the suite does not know follow in the order they
    // first appear.
    const std::vector<variant_spec> &plan = suite_variants();
    // Unknown variants all rank plan.size(), behind the plan; as they tie, only the stable sort
    // keeps them in order of appearance.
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
                // Equal N is settled by processes: of two mixed configurations with N 8, 2 by 4
                // comes before 4 by 2.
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
            // A list left empty stays in per_file, since erasing it would shift the later files'
            // numbers. Only a group with every list empty is dropped.
            any = any || !list.empty();
        }
        if (any) kept.push_back(std::move(g));
    }
    return kept;
}

}  // namespace dravik::report_parts
