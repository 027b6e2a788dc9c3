// SPDX-License-Identifier: Apache-2.0
#include "cpulist.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace cpulist {

namespace {

constexpr const char *syntax_hint = " (taskset -c syntax, e.g. 0-3,5)";

// Quoted, and cut so that a huge list does not make a huge message.
std::string quoted(std::string_view text) {
    constexpr std::size_t most = 64;
    std::string q = "\"";
    q += text.substr(0, most);
    if (text.size() > most) q += "...";
    return q + "\"";
}

// Kept apart so that read_entry can word the fault: missing means no digit stood there, too_large
// that the digits passed INT_MAX. Either way the caller's value is left alone.
enum class number { ok, missing, too_large };

// Digits only, at most INT_MAX: no sign, no blanks, nothing strtol would skip.
number read_number(std::string_view &rest, int64_t *value) {
    std::size_t digits = 0;
    int64_t v = 0;
    bool too_large = false;
    for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
        // v is at most INT_MAX before each step, so the product fits in 64 bits. Once it is too
        // large, the remaining digits are only skipped.
        if (!too_large) v = v * 10 + (rest[digits] - '0');
        too_large = too_large || v > INT_MAX;
    }
    if (digits == 0) return number::missing;
    rest.remove_prefix(digits);
    if (too_large) return number::too_large;
    *value = v;
    return number::ok;
}

// The fault of one entry, or "" when it reads.
std::string read_entry(std::string_view entry, range *r) {
    if (entry.empty()) return "an entry is empty";
    std::string_view rest = entry;
    // A lone number is a range of one: "5" gives {5, 5, 1} and "0-6:2" gives {0, 6, 2}. A stride
    // is read only after a range, so "3:2" leaves ":2" over and is refused below.
    int64_t first = 0, last = 0, stride = 1;
    number n = read_number(rest, &first);
    last = first;
    if (n == number::ok && !rest.empty() && rest[0] == '-') {
        rest.remove_prefix(1);
        n = read_number(rest, &last);
        if (n == number::ok && !rest.empty() && rest[0] == ':') {
            rest.remove_prefix(1);
            n = read_number(rest, &stride);
            // A stride of 0 would keep the loop in expand() on the same CPU forever.
            if (n == number::ok && stride == 0) return quoted(entry) + " has a stride of 0";
        }
        if (n == number::ok && last < first) return "range " + quoted(entry) + " runs backwards";
    }
    // Failures of all three numbers meet here, because each later step runs only while n is ok.
    // Text left over, even a blank, is a fault too.
    if (n == number::too_large) return quoted(entry) + " holds a CPU number beyond any CPU";
    if (n != number::ok || !rest.empty()) return quoted(entry) + " is not a CPU number or range";
    *r = {first, last, stride};
    return "";
}

// Needs an ascending list. The comparison is done in int64_t, so cpu is not narrowed first.
bool contains(const std::vector<int> &ascending, int64_t cpu) {
    return std::binary_search(ascending.begin(), ascending.end(), cpu,
                              [](int64_t a, int64_t b) { return a < b; });
}

}  // namespace

bool parse(std::string_view text, std::vector<range> *ranges, std::string *why) {
    ranges->clear();
    if (text.empty()) {
        *why = std::string("the list is empty") + syntax_hint;
        return false;
    }
    for (std::string_view rest = text;;) {
        std::size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        range r{};
        std::string fault = read_entry(entry, &r);
        if (!fault.empty()) {
            // The whole list is named only when the faulty entry is not all of it.
            std::string list =
                entry.size() == text.size() ? "" : quoted(text) + " is not a CPU list: ";
            *why = list + fault + syntax_hint;
            return false;
        }
        ranges->push_back(r);
        // A trailing comma does not end the loop here: "1," goes round once more with an empty
        // rest, which read_entry refuses as an empty entry.
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

// Keeps the order and the repeats of the list: "3,1,3" gives 3, 1, 3. A null allowed lifts the
// restriction, while an empty one refuses every CPU. On failure cpus holds what came before the
// fault.
bool expand(std::string_view text, const std::vector<range> &ranges,
            const std::vector<int> *allowed, std::vector<int> *cpus, std::string *why) {
    cpus->clear();
    std::vector<int> sorted;
    if (allowed && !std::is_sorted(allowed->begin(), allowed->end())) {
        sorted = *allowed;
        std::sort(sorted.begin(), sorted.end());
    }
    // An empty sorted means that no copy was needed: a list that is out of order has at least two
    // elements.
    const std::vector<int> *ascending = sorted.empty() ? allowed : &sorted;
    for (const range &r : ranges)
        for (int64_t cpu = r.first; cpu <= r.last; cpu += r.stride) {
            if (ascending && !contains(*ascending, cpu)) {
                *why = not_allowed_message(cpu, *ascending);
                return false;
            }
            // Stops a range such as 0-2147483647 before it fills memory.
            if (cpus->size() == most_cpus) {
                *why = quoted(text) + " names more than " + std::to_string(most_cpus) + " CPUs";
                return false;
            }
            cpus->push_back(int(cpu));
        }
    return true;
}

bool read(std::string_view text, const std::vector<int> *allowed, std::vector<int> *cpus,
          std::string *why) {
    std::vector<range> ranges;
    return parse(text, &ranges, why) && expand(text, ranges, allowed, cpus, why);
}

// Returns the first offender in the order of cpus, or -1 when all are allowed. It sorts a copy, so
// allowed may come in any order.
int64_t first_not_allowed(const std::vector<int> &cpus, const std::vector<int> &allowed) {
    std::vector<int> ascending = allowed;
    std::sort(ascending.begin(), ascending.end());
    for (int cpu : cpus)
        if (!contains(ascending, cpu)) return cpu;
    return -1;
}

std::string not_allowed_message(int64_t cpu, const std::vector<int> &allowed) {
    return "CPU " + std::to_string(cpu) +
           " is not one this process may use (allowed: " + format(allowed) + ")";
}

// Returns 0 or an errno value. The mask doubles from 1024 CPUs up to 4194304 until the kernel
// accepts its size; any error other than EINVAL ends the search at once.
int read_allowed(std::vector<int> *cpus) {
    cpus->clear();
    // The kernel refuses a mask smaller than its own with EINVAL.
    for (int n = 1024; n <= (1 << 22); n *= 2) {
        cpu_set_t *set = CPU_ALLOC(n);
        if (set == nullptr) return ENOMEM;
        std::size_t size = CPU_ALLOC_SIZE(n);
        if (sched_getaffinity(0, size, set) == 0) {
            // Walks every bit of the allocated size, which CPU_ALLOC_SIZE may round up beyond n.
            // The list therefore comes out ascending.
            for (int cpu = 0; cpu < int(size * 8); ++cpu)
                if (CPU_ISSET_S(cpu, size, set)) cpus->push_back(cpu);
            CPU_FREE(set);
            return 0;
        }
        // Saved before CPU_FREE, which may change errno.
        int error = errno;
        CPU_FREE(set);
        if (error != EINVAL) return error;
    }
    return EINVAL;
}

// Writes a list that parse() can read back, except that no CPUs give an empty string. Runs of
// three or more are joined and a pair is not: 0, 1, 2, 3, 5, 6 becomes "0-3,5,6".
std::string format(const std::vector<int> &cpus) {
    std::string text;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!text.empty()) text += ',';
        if (j - i >= 2) {
            text += std::to_string(cpus[i]);
            text += '-';
            text += std::to_string(cpus[j]);
            i = j + 1;
        } else {
            text += std::to_string(cpus[i]);
            ++i;
        }
    }
    return text;
}

}  // namespace cpulist
