// SPDX-License-Identifier: Apache-2.0
#include "option_values.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace dravik {

// Checks and converts the numbers given as options. Whole numbers, alone or in comma-separated
// lists, go through decimal_integer, whose nullopt covers malformed and overflowing text alike;
// the floating-point checks let CLI11 parse the text and then test the value. Each validator
// accepts by returning an empty string and refuses by returning a message.
std::optional<long long> decimal_integer(const std::string &text) {
    size_t digits = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    // A lone sign has no digits after it, so it is refused here together with the empty text.
    if (digits == text.size()) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Only digits remain after the sign, so base 10 reads all of them.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    // On overflow strtoll returns a long long limit, which is also a valid value, so only errno
    // tells the two apart.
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
            // The sign goes as well as the zeros: "+010" becomes "10".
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
            // Only NaN and infinities are answered here; finite values, and text that does not
            // parse, fall through to CLI::Range for its usual verdict.
            if (CLI::detail::lexical_cast(input, value) && !std::isfinite(value))
                return not_in_range(input, min, max) + ": it must be a finite number";
            std::string copy = input;
            return range(copy);
        },
        range.get_description());
    return v;
}

namespace {

// What is wrong with a list of counts ("" when nothing is), the counts it
// holds appended to counts.
std::string list_fault(const std::string &input, int min, int max, std::vector<int> &counts) {
    for (size_t from = 0;;) {
        size_t comma = input.find(',', from);
        // With no comma left the length is npos, so substr takes the rest of the text.
        std::string item = input.substr(from, comma == std::string::npos ? comma : comma - from);
        // A trailing comma ends here too: "4," sets from to 2, the size of the text, where substr
        // yields an empty item.
        if (item.empty()) return "an empty item; give counts separated by single commas";
        std::optional<long long> n = decimal_integer(item);
        if (!n) return "\"" + item + "\" is not a whole number in decimal";
        if (*n < min || *n > max)
            return "participant count " + item + " is not between " + std::to_string(min) +
                   " and " + std::to_string(max);
        // The range test above makes the cast lossless. Counts before a faulty item stay in the
        // vector: "2,x" leaves 2.
        counts.push_back(int(*n));
        if (comma == std::string::npos) return "";
        from = comma + 1;
    }
}

}  // namespace

CLI::Validator count_list(int min, int max) {
    CLI::Validator v(
        [min, max](std::string &input) -> std::string {
            std::vector<int> counts;
            std::string fault = list_fault(input, min, max, counts);
            if (fault.empty()) return "";
            return "Value " + input + " not in range " + std::to_string(min) + " to " +
                   std::to_string(max) + ": " + fault;
        },
        "INT in [" + std::to_string(min) + " - " + std::to_string(max) + "], comma-separated");
    return v;
}

// The fault message is dropped, so a list count_list has not passed would come back cut short at
// its first bad item.
std::vector<int> counts_of(const std::string &list) {
    std::vector<int> counts;
    // Checked by count_list already: what it passed has no fault.
    list_fault(list, INT_MIN, INT_MAX, counts);
    return counts;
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
            // The order picks the wording. NaN fails every comparison and would otherwise reach
            // the last branch; with min 1e-12, 0 gets the strict-bounds message although it is
            // below min too, and 1e-13 gets the last one.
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
