// Facts about a key's runs that every command derives the same way.
#ifndef DRAVIK_SUITE_RUN_FACTS_H
#define DRAVIK_SUITE_RUN_FACTS_H

#include <nlohmann/json.hpp>
#include <vector>

namespace dravik {

// The run of a key that stands for it: the one whose figure is the median
// (of the two middle ones, the earlier in the file); the first run when no
// figure is available.
const nlohmann::json *single_run_of(const std::vector<const nlohmann::json *> &runs);

}  // namespace dravik

#endif
