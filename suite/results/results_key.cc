// SPDX-License-Identifier: Apache-2.0
#include "results_key.h"

#include <charconv>

namespace dravik {

namespace {

// Joins a variant and its two counts into one text key, and splits such a key back into them. Both
// directions share these two flag strings, blanks included, so a change to either one changes what
// is written and what is understood together.
constexpr std::string_view processes_flag = " -P ", threads_flag = " -T ";

// A count that is all of text.
std::optional<int> count_of(std::string_view text) {
    // Nothing may surround the digits: from_chars skips no blank and takes no plus sign, "5x"
    // stops before the end, and an empty text is an error.
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < 1 || value > key_largest_count) return std::nullopt;
    return int(value);
}

}  // namespace

std::string format_key(const results_key &key) {
    return key.variant + std::string(processes_flag) + std::to_string(key.processes) +
           std::string(threads_flag) + std::to_string(key.threads);
}

std::optional<results_key> parse_key(std::string_view key) {
    // Searched from the end, so that a variant may hold the flag itself: "a -P 9 -P 2 -T 4" gives
    // the variant "a -P 9" with 2 and 4.
    std::string_view::size_type p_at = key.rfind(processes_flag);
    std::string_view::size_type t_at = key.rfind(threads_flag);
    if (p_at == std::string_view::npos || t_at == std::string_view::npos || t_at < p_at)
        return std::nullopt;
    std::string_view::size_type p_from = p_at + processes_flag.size();
    // The two flags can share a blank: in "x -P -T 4" the first ends at 5 and the second starts at
    // 4, and the length t_at - p_from below would wrap.
    if (t_at < p_from) return std::nullopt;
    std::optional<int> p = count_of(key.substr(p_from, t_at - p_from));
    std::optional<int> t = count_of(key.substr(t_at + threads_flag.size()));
    if (!p || !t) return std::nullopt;
    return results_key{std::string(key.substr(0, p_at)), *p, *t};
}

std::string variant_of_key(const std::string &key) {
    std::string::size_type at = key.rfind(processes_flag);
    return at == std::string::npos ? key : key.substr(0, at);
}

}  // namespace dravik
