// SPDX-License-Identifier: Apache-2.0
#include "option_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace dravik {

std::optional<long long> decimal_integer(const std::string &text) {
    size_t digits = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (digits == text.size()) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Only digits remain after the sign, so base 10 reads all of them.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

namespace {

// CLI::Range's own wording, so that scripts reading it see no change.
template <typename T>
std::string not_in_range(const std::string &given, T min, T max) {
    return "Value " + given + " not in range " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

CLI::Validator decimal_range(int min, int max) {
    CLI::Validator v(
        [min, max](std::string &input) -> std::string {
            std::optional<long long> n = decimal_integer(input);
            if (!n) return not_in_range(input, min, max) + ": it must be a whole number in decimal";
            if (*n < min || *n > max) return not_in_range(input, min, max);
            input = std::to_string(*n);
            return "";
        },
        CLI::Range(min, max).get_description());
    return v;
}

CLI::Validator finite_range(double min, double max) {
    CLI::Range range(min, max);
    CLI::Validator v(
        [min, max, range](std::string &input) -> std::string {
            double value = 0;
            if (CLI::detail::lexical_cast(input, value) && !std::isfinite(value))
                return not_in_range(input, min, max) + ": it must be a finite number";
            std::string copy = input;
            return range(copy);
        },
        range.get_description());
    return v;
}

CLI::Validator significance_range(double min) {
    CLI::Range range(min, 1.0);
    CLI::Validator v(
        [min, range](std::string &input) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(input, value)) {
                std::string copy = input;
                return range(copy);
            }
            if (std::isfinite(value) && value >= min && value > 0 && value < 1) return "";
            // The words of dravik's own checks before this one, which
            // scripts may look for.
            std::ostringstream why;
            why << "Value " << input << " not in range " << min << " to 1: ";
            if (!std::isfinite(value))
                why << "it must be a finite number";
            else if (value <= 0 || value >= 1)
                why << "--alpha must lie strictly between 0 and 1";
            else
                why << "--alpha must be at least " << min;
            return why.str();
        },
        range.get_description());
    return v;
}

}  // namespace dravik
