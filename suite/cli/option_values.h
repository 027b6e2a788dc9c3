// SPDX-License-Identifier: Apache-2.0
// Numbers on dravik's command line.  CLI11 reads integers as C's strtoll
// with base 0 does, so "010" would be eight and "0x10" sixteen; every count
// of dravik is decimal instead.  Its range checks let NaN through, so every
// floating-point option is also checked to be finite.
#ifndef DRAVIK_SUITE_OPTION_VALUES_H
#define DRAVIK_SUITE_OPTION_VALUES_H

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dravik {

// An optional sign, then decimal digits only (leading zeros allowed and
// ignored); nullopt for anything else, an empty text, or a value beyond
// long long.
std::optional<long long> decimal_integer(const std::string &text);

// For option->transform(): a decimal integer from min to max, rewritten
// without its leading zeros before CLI11 converts it.  Its description and
// its out-of-range message are those of CLI::Range(min, max); a text that is
// not a decimal integer gets that message and a word on why.
CLI::Validator decimal_range(int min, int max);

// For option->check(): a finite number from min to max, with CLI::Range's
// description and message, and a word on why for NaN and infinities.
CLI::Validator finite_range(double min, double max);

// For option->check(): a comma-separated list of decimal whole numbers from
// min to max, with CLI::Range's wording and a word on why ("an empty item",
// "\"0x10\" is not a whole number in decimal", "participant count 0 is not
// between 1 and 1024").
CLI::Validator count_list(int min, int max);
// The counts of a list that count_list passed, in its order.
std::vector<int> counts_of(const std::string &list);

// For option->check() of --alpha: a finite number from min to 1, 1 itself
// and 0 excluded (a significance level of 1 passes everything, 0 nothing),
// with CLI::Range's wording and a word on why ("--alpha must lie strictly
// between 0 and 1", "--alpha must be at least 1e-12").
CLI::Validator significance_range(double min);

}  // namespace dravik

#endif
