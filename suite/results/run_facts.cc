// SPDX-License-Identifier: Apache-2.0
#include "run_facts.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "results_json.h"

namespace dravik {

bool warned_of_quantization(const std::vector<std::string> &warnings) {
    return std::any_of(warnings.begin(), warnings.end(), [](const std::string &w) {
        // A warning shorter than the constant gives a shorter substr, which compares unequal, so
        // no length check is needed. The text must stand at the very start; what follows it is
        // ignored.
        return std::string_view(w).substr(0, quantization_warning.size()) == quantization_warning;
    });
}

bool warned_of_quantization(const run_entry &run) {
    return warned_of_quantization(run.warnings);
}

bool counted_errors(const run_entry &run) {
    return run.result && run.result->errors && *run.result->errors > 0;
}

std::optional<double> figure_of(const run_entry &run) {
    return run.result ? run.result->usecs_per_call : std::nullopt;
}

std::optional<double> ok_figure_of(const run_entry &run) {
    if (run.status != run_status::ok) return std::nullopt;
    std::optional<double> f = figure_of(run);
    if (f && !std::isfinite(*f)) return std::nullopt;
    return f;
}

// Each figure carries its place through the sort, so the answer indexes the caller's list, gaps
// included. {5, none, 3, 4, 9} sorts to 3, 4, 5, 9; the middle two are 4 at place 3 and 5 at place
// 0, so the result is 0.
std::optional<size_t> representative_index(const std::vector<std::optional<double>> &figures) {
    if (figures.empty()) return std::nullopt;
    std::vector<std::pair<double, size_t>> known;  // figure, place in the file
    for (size_t i = 0; i < figures.size(); ++i)
        if (figures[i]) known.emplace_back(*figures[i], i);
    if (known.empty()) return 0;
    // Stable, so equal figures stay in file order.
    std::stable_sort(known.begin(), known.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    size_t half = known.size() / 2;
    if (known.size() % 2 == 1) return known[half].second;
    return std::min(known[half - 1].second, known[half].second);
}

const run_entry *single_run_of(const std::vector<const run_entry *> &runs) {
    std::vector<std::optional<double>> figures;
    for (const run_entry *run : runs) figures.push_back(figure_of(*run));
    std::optional<size_t> at = representative_index(figures);
    return at ? runs[*at] : nullptr;
}

std::map<std::string, double> counters_of_key(const std::vector<const run_entry *> &runs,
                                              const std::vector<const run_entry *> &counted) {
    std::map<std::string, double> out;
    for (const char *name : counter_names) {
        std::vector<double> values;
        // Perf counters are taken from counted alone, the others from runs alone. A run that
        // failed or lacks the counter adds no value, where a zero would pull the median down.
        for (const run_entry *r : is_perf_counter(name) ? counted : runs)
            if (r->status == run_status::ok && r->counters)
                if (std::optional<double> v = r->counters->per_call(name)) values.push_back(*v);
        if (std::optional<double> m = median_of(values)) out[name] = *m;
    }
    return out;
}

}  // namespace dravik
