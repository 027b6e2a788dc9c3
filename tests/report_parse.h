// SPDX-License-Identifier: Apache-2.0
// Reads the distribution section of a detailed report back into its rows, so
// that tests can check what the rows say about each other.
#ifndef DRAVIK_TESTS_REPORT_PARSE_H
#define DRAVIK_TESTS_REPORT_PARSE_H

#include <cstdlib>
#include <string>
#include <vector>

struct report_row {
    long long count = -1;
    std::string label;  // the lower edge as printed, or "> 95%" or "not finite"
    std::string bar;    // everything between the '|' and the mean column
    std::string mean;
    bool well_formed = false;
};

struct report_distribution {
    bool found = false;
    std::vector<report_row> rows;  // bucket rows and the "not finite" row
    report_row tail;
    std::string mean95, p95;
    std::vector<std::string> after;  // lines after the 95th percentile
};

inline std::string trim_blanks(const std::string &text) {
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// "#       %12lld %12s |" + bar + "%12s\n".  A bar is 32 characters, or
// longer and all '*'; a mean too wide for its column follows it directly.
inline report_row parse_report_row(const std::string &line) {
    report_row row;
    if (line.size() < 35 + 32 || line.compare(0, 8, "#       ") != 0 ||
        line.compare(33, 2, " |") != 0)
        return row;
    char *end;
    std::string count = line.substr(8, 12);
    row.count = std::strtoll(count.c_str(), &end, 10);
    row.label = trim_blanks(line.substr(21, 12));
    size_t bar_end = 35 + 32;
    if (line.compare(35, 32, std::string(32, '*')) == 0)
        while (bar_end < line.size() && line[bar_end] == '*') ++bar_end;
    row.bar = line.substr(35, bar_end - 35);
    row.mean = trim_blanks(line.substr(bar_end));
    row.well_formed =
        *end == '\0' && row.bar.find_first_not_of("* ") == std::string::npos && !row.mean.empty();
    return row;
}

// "#       %12s %12s" summary line: the value column.
inline std::string summary_value(const std::string &line, const std::string &name) {
    std::string prefix = "#       " + std::string(12 - name.size(), ' ') + name + " ";
    if (line.compare(0, prefix.size(), prefix) != 0) return "<missing " + name + ">";
    return trim_blanks(line.substr(prefix.size()));
}

inline report_distribution parse_distribution(const std::vector<std::string> &lines) {
    report_distribution d;
    size_t i = 0;
    while (i < lines.size() && lines[i] != "# DISTRIBUTION") ++i;
    if (i + 1 >= lines.size()) return d;
    i += 2;  // the column header
    while (i < lines.size() && lines[i] != "#") d.rows.push_back(parse_report_row(lines[i++]));
    if (i + 4 >= lines.size()) return d;
    d.tail = parse_report_row(lines[i + 1]);
    if (lines[i + 2] != "#") return d;
    d.mean95 = summary_value(lines[i + 3], "mean of 95%");
    d.p95 = summary_value(lines[i + 4], "95th %ile");
    d.after.assign(lines.begin() + long(i) + 5, lines.end());
    d.found = true;
    return d;
}

#endif
