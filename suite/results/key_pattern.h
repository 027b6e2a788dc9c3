// SPDX-License-Identifier: Apache-2.0
// The expression a user gives to choose keys (--only of run, ab, compare,
// report and history).  It is matched by RE2, whose time is linear in the
// key and which neither recurses nor backtracks, so no key or expression can
// crash or hang a command.  The syntax is the ECMAScript-like one users
// write (\d, \w, \b, [[:digit:]], groups, alternation, bounded repetition),
// and the few constructs RE2 cannot match are refused by name.
#ifndef DRAVIK_SUITE_KEY_PATTERN_H
#define DRAVIK_SUITE_KEY_PATTERN_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace dravik {

// Longest expression accepted: no key is anywhere near this long, and the
// bound keeps the compiled program small.
constexpr std::size_t max_only_length = 1000;

class key_pattern {
  public:
    // Compiles `expression`, given with `option`.  Throws failure (usage)
    // for an expression that is too long, does not compile, or uses a
    // construct RE2 does not have (backreferences, lookarounds, \u escapes,
    // repetition counts above 1000, a repetition of a repetition), naming it.
    explicit key_pattern(const std::string &expression, const std::string &option = "--only");

    // True when the expression finds a match anywhere in the key (a search,
    // not a whole match: end with $ for one key).
    bool finds(std::string_view key) const;

    const std::string &text() const { return text_; }

  private:
    std::string text_;
    std::shared_ptr<const re2::RE2> compiled_;
};

}  // namespace dravik

#endif
