// SPDX-License-Identifier: Apache-2.0
#include "result_line.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "run.h"

namespace {

// One blank, then a field right-aligned in at least `width` columns: it is
// wider only when its text is, and then carries no padding.
bool take_field(const std::string &line, size_t *pos, size_t width, std::string *text) {
    // On entry pos stands on the blank that separates this field from the one before it, and on
    // success it is left on the blank after the field or at the end of the line, so calls chain
    // from column to column. On failure neither pos nor text has been changed.
    if (*pos >= line.size() || line[*pos] != ' ') return false;
    size_t start = *pos + 1;
    size_t first = line.find_first_not_of(' ', start);
    if (first == std::string::npos) return false;
    size_t end = line.find(' ', first);
    if (end == std::string::npos) end = line.size();
    // With width 3, "  1" spans three columns and passes, " 1" spans two and has lost a blank, "
    // 1" spans four with padding and has moved, and "1000" spans four without padding and passes.
    if (end - start < width || (end - start > width && first != start)) return false;
    *text = line.substr(first, end - first);
    *pos = end;
    return true;
}

bool whole_integer(const std::string &text, long long low, long long high, long long *value) {
    // strtoll would skip leading blanks and take a plus sign, so the characters are checked first.
    // A misplaced minus as in "1-2" gets through here but stops the conversion early, which the
    // test of end catches.
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) return false;
    errno = 0;
    char *end;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // A value can fit long long and still be refused by the caller's range: 99999999999 is above
    // INT_MAX, so it is no valid batch.
    if (*end != '\0' || errno == ERANGE || v < low || v > high) return false;
    *value = v;
    return true;
}

// "%.5f": digits, a point and five decimals, or what printf makes of an
// infinity or a NaN.
bool fixed5(const std::string &text, double *value) {
    errno = 0;
    char *end;
    // strtod also reads exponents, hexadecimal and the word "infinity", so its success is not
    // enough and the text is checked again below.
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') return false;
    if (std::isfinite(v)) {
        size_t point = text.find('.');
        // For "0.66133" this is 7 - 1 - 1 = 5 decimals; "0.6613" gives 4 and is refused.
        if (point == std::string::npos || text.size() - point - 1 != 5 ||
            text.find_first_not_of("-0123456789.") != std::string::npos)
            return false;
    } else if (text != "inf" && text != "-inf" && text != "nan" && text != "-nan") {
        return false;
    }
    *value = v;
    return true;
}

}  // namespace

std::optional<result_line> parse_result_line(const std::string &line) {
    result_line r;
    size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string::npos) return std::nullopt;
    r.name = line.substr(0, blank);
    size_t pos = blank;
    if (blank < 12) {  // padded to twelve columns
        // A short name must be followed by blanks up to column twelve: in "rec 0 0 1" the next
        // text starts at column 4, so the line is refused.
        if (line.size() < 12 || line.find_first_not_of(' ', blank) < 12) return std::nullopt;
        pos = 12;
    }
    std::string f[6];
    const size_t widths[6] = {3, 3, 12, 12, 8, 8};
    for (int k = 0; k < 6; ++k)
        if (!take_field(line, &pos, widths[k], &f[k])) return std::nullopt;
    long long procs, threads, batch;
    // The int columns are read as long long and checked against int's range first, so the
    // narrowing casts below lose nothing.
    if (!whole_integer(f[0], INT_MIN, INT_MAX, &procs) ||
        !whole_integer(f[1], INT_MIN, INT_MAX, &threads) || !fixed5(f[2], &r.usecs) ||
        !whole_integer(f[3], INT_MIN, INT_MAX, &r.samples) ||
        !whole_integer(f[4], LLONG_MIN, LLONG_MAX, &r.errors) ||
        !whole_integer(f[5], INT_MIN, INT_MAX, &batch))
        return std::nullopt;
    r.procs = int(procs);
    r.threads = int(threads);
    r.batch = int(batch);
    // The module's column follows one blank, even when it is empty.
    if (pos >= line.size() || line[pos] != ' ') return std::nullopt;
    // Taken whole, blanks included, so a module text such as "extra col" stays in one piece.
    r.module = line.substr(pos + 1);
    return r;
}

std::optional<result_line> find_result_line(const std::string &out) {
    std::optional<result_line> found;
    for (const std::string &line : split_lines(out)) {
        std::optional<result_line> r = parse_result_line(line);
        if (!r) continue;
        // A second match makes the answer ambiguous, so neither line is returned.
        if (found) return std::nullopt;
        found = r;
    }
    return found;
}
