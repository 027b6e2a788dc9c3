// SPDX-License-Identifier: Apache-2.0
#include "key_pattern.h"

#include <re2/re2.h>

#include <optional>

#include "failure.h"

namespace dravik {

namespace {

// The construct RE2 lacks that the expression uses, said for a reader, or
// nothing.  Read before compiling: RE2 takes \12 as an octal escape where
// ECMAScript means a backreference, so its own error cannot tell them apart.
std::optional<std::string> unsupported(const std::string &e) {
    bool in_class = false;
    for (std::size_t i = 0; i < e.size(); ++i) {
        char c = e[i];
        if (c == '\\' && i + 1 < e.size()) {
            char n = e[++i];
            if ((n >= '1' && n <= '9') || n == 'k')
                return "backreferences are not supported ('\\" + std::string(1, n) + "')";
            if (n == 'u') return "\\u escapes are not supported; write the character itself";
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            continue;
        }
        if (c == '[') {
            in_class = true;
            // A ']' first in the class is one of its characters.
            if (i + 1 < e.size() && e[i + 1] == '^') ++i;
            if (i + 1 < e.size() && e[i + 1] == ']') ++i;
            continue;
        }
        if (c != '(' || e.compare(i, 2, "(?") != 0) continue;
        for (const char *look : {"(?=", "(?!", "(?<=", "(?<!"})
            if (e.compare(i, std::char_traits<char>::length(look), look) == 0)
                return std::string("lookarounds are not supported ('") + look + "')";
    }
    return std::nullopt;
}

std::string quoted(const std::string &option, const std::string &expression) {
    return option + " '" + expression + "'";
}

}  // namespace

key_pattern::key_pattern(const std::string &expression, const std::string &option)
    : text_(expression) {
    if (expression.size() > max_only_length)
        fail_usage(option + ": the expression is " + std::to_string(expression.size()) +
                   " characters long; at most " + std::to_string(max_only_length) +
                   " are accepted");
    if (std::optional<std::string> why = unsupported(expression))
        fail_usage(quoted(option, expression) + ": " + *why);
    RE2::Options options;
    // Bytes, as the keys are written and as std::regex matched them.
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    auto compiled = std::make_shared<const RE2>(expression, options);
    if (!compiled->ok()) {
        switch (compiled->error_code()) {
            case RE2::ErrorRepeatSize:
                fail_usage(quoted(option, expression) +
                           ": repetition counts above 1000 are not supported ('" +
                           compiled->error_arg() + "')");
            case RE2::ErrorRepeatOp:
                fail_usage(quoted(option, expression) +
                           ": a repetition of a repetition is not supported ('" +
                           compiled->error_arg() + "')");
            default:
                fail_usage(quoted(option, expression) +
                           " is not a valid regular expression: " + compiled->error());
        }
    }
    compiled_ = std::move(compiled);
}

bool key_pattern::finds(std::string_view key) const {
    return RE2::PartialMatch(re2::StringPiece(key.data(), key.size()), *compiled_);
}

}  // namespace dravik
