// SPDX-License-Identifier: Apache-2.0
// The CPU list syntax (that of taskset -c) as one table, read through both
// interfaces of its one reader (harness/cpulist): as the harness calls it,
// for DRAVIK_CPUS, and through the suite runner's wrapper, for --pin.  Every
// case is checked against the allowed CPUs 0 to 7.
#ifndef DRAVIK_TESTS_CPU_LIST_CASES_H
#define DRAVIK_TESTS_CPU_LIST_CASES_H

#include <ostream>
#include <string>
#include <vector>

struct cpu_list_case {
    const char *name;
    const char *text;
    std::vector<int> cpus;  // in order, duplicates kept; empty when refused
    const char *error;      // part of the message when refused
};

inline std::ostream &operator<<(std::ostream &out, const cpu_list_case &c) {
    return out << c.name << " \"" << c.text << "\"";
}

inline const std::vector<int> cpu_list_allowed = {0, 1, 2, 3, 4, 5, 6, 7};

inline const std::vector<cpu_list_case> cpu_list_cases = {
    {"single", "3", {3}, nullptr},
    {"list", "0,2,5", {0, 2, 5}, nullptr},
    {"range", "0-3", {0, 1, 2, 3}, nullptr},
    {"range_and_cpu", "0-3,5", {0, 1, 2, 3, 5}, nullptr},
    {"order_kept", "5,1,3", {5, 1, 3}, nullptr},
    {"duplicates_kept", "1,1,0-1", {1, 1, 0, 1}, nullptr},
    {"stride", "0-7:3", {0, 3, 6}, nullptr},
    {"stride_past_end", "1-2:5", {1}, nullptr},
    {"range_of_one", "4-4", {4}, nullptr},
    {"leading_zeros", "007,00", {7, 0}, nullptr},
    {"every_allowed", "0-7", {0, 1, 2, 3, 4, 5, 6, 7}, nullptr},
    {"empty", "", {}, "the list is empty"},
    {"garbage", "x", {}, "\"x\" is not a CPU number or range"},
    {"garbage_after_valid", "0,1,two", {}, "\"two\" is not a CPU number or range"},
    {"open_range", "0-", {}, "\"0-\" is not a CPU number or range"},
    {"negative", "-1", {}, "\"-1\" is not a CPU number or range"},
    {"plus_sign", "+1", {}, "\"+1\" is not a CPU number or range"},
    {"hex", "0x3", {}, "\"0x3\" is not a CPU number or range"},
    {"reversed_range", "3-1", {}, "range \"3-1\" runs backwards"},
    {"trailing_comma", "0,", {}, "an entry is empty"},
    {"leading_comma", ",0", {}, "an entry is empty"},
    {"double_comma", "0,,1", {}, "an entry is empty"},
    {"leading_blank", " 0", {}, "\" 0\" is not a CPU number or range"},
    {"trailing_blank", "0 ", {}, "\"0 \" is not a CPU number or range"},
    {"blank_after_comma", "0, 1", {}, "\" 1\" is not a CPU number or range"},
    {"trailing_newline", "0\n", {}, "is not a CPU number or range"},
    {"stride_zero", "0-4:0", {}, "\"0-4:0\" has a stride of 0"},
    {"stride_without_range", "1:2", {}, "\"1:2\" is not a CPU number or range"},
    {"number_beyond_any_cpu",
     "99999999999",
     {},
     "\"99999999999\" holds a CPU number beyond any CPU"},
    {"not_allowed", "8", {}, "CPU 8 is not one this process may use (allowed: 0-7)"},
    {"not_allowed_in_range", "6-9", {}, "CPU 8 is not one this process may use"},
    // Refused at its first CPU not allowed, without expanding two billion.
    {"huge_range", "0-2000000000", {}, "CPU 8 is not one this process may use"},
};

// How both write a list: order and duplicates kept, a run of three or more
// consecutive CPUs as a range, as taskset -p prints a set.
struct cpu_format_case {
    std::vector<int> cpus;
    const char *text;
};

inline const std::vector<cpu_format_case> cpu_format_cases = {
    {{}, ""},
    {{4}, "4"},
    {{0, 1}, "0,1"},
    {{0, 1, 2}, "0-2"},
    {{0, 1, 2, 3, 5}, "0-3,5"},
    {{0, 1, 2, 4, 5}, "0-2,4,5"},
    {{1, 3, 5}, "1,3,5"},
    {{5, 1, 3}, "5,1,3"},
    {{2, 2, 3, 4}, "2,2-4"},
};

#endif
