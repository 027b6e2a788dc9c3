// SPDX-License-Identifier: Apache-2.0
// The key a run is known by in a results file: "<variant> -P <p> -T <t>",
// the variant being the program and its module options.  Formatted and
// parsed here only.
#ifndef DRAVIK_SUITE_RESULTS_KEY_H
#define DRAVIK_SUITE_RESULTS_KEY_H

#include <optional>
#include <string>
#include <string_view>

namespace dravik {

// The largest -P or -T a key may name: a hand-made file may hold any text.
constexpr int key_largest_count = 1000000;

struct results_key {
    std::string variant;  // "relay_wakeup -o"
    int processes = 1;
    int threads = 1;
    bool operator==(const results_key &) const = default;
};

std::string format_key(const results_key &key);

// The parts of a key, when it ends in " -P <p> -T <t>" with both counts
// whole, from 1 to key_largest_count; nullopt otherwise.
std::optional<results_key> parse_key(std::string_view key);

// The variant of a key: all before its last " -P ", or the whole key when
// it has none, whether the counts after it parse or not.
std::string variant_of_key(const std::string &key);

}  // namespace dravik

#endif
