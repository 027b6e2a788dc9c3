#include "run_facts.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "results_read.h"

namespace dravik {

const nlohmann::json *single_run_of(const std::vector<const nlohmann::json *> &runs) {
    std::vector<std::pair<double, size_t>> figures;  // figure, place in the file
    for (size_t i = 0; i < runs.size(); ++i) {
        const nlohmann::json &run = *runs[i];
        auto result = run.is_object() ? run.find("result") : run.end();
        if (result == run.end()) continue;
        if (std::optional<double> f = number_at(*result, "usecs_per_call"))
            figures.emplace_back(*f, i);
    }
    if (figures.empty()) return runs.empty() ? nullptr : runs.front();
    std::stable_sort(figures.begin(), figures.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    size_t half = figures.size() / 2;
    if (figures.size() % 2 == 1) return runs[figures[half].second];
    return runs[std::min(figures[half - 1].second, figures[half].second)];
}

}  // namespace dravik
