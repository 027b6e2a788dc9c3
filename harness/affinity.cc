// DRAVIK_CPUS: the list is read and checked once, after the command line and
// before the module's set-up, so that a list that cannot be used stops the
// program before it has made anything; each participant then pins its own
// thread before its first barrier, so that every batch it times runs on its
// CPU.
#include "affinity.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

constexpr const char *syntax_hint = " (taskset -c syntax, e.g. 0-3,5)";

std::vector<int> pin_list;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits only, at most INT_MAX: no sign, no blanks, nothing strtol would skip.
bool read_number(const char *&p, const char *end, int64_t *value, bool *too_large) {
    if (p == end || !is_digit(*p)) return false;
    int64_t v = 0;
    for (; p != end && is_digit(*p); ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) {
            *too_large = true;
            return false;
        }
    }
    *value = v;
    return true;
}

// Quoted, and cut so that a huge variable does not make a huge message.
std::string quoted(const char *begin, const char *end) {
    constexpr std::ptrdiff_t most = 64;
    std::string q = "\"";
    q.append(begin, end - begin > most ? begin + most : end);
    if (end - begin > most) q += "...";
    return q + "\"";
}

bool parse_entry(const char *begin, const char *end, cpu_range *range, std::string *detail) {
    const char *p = begin;
    bool too_large = false;
    int64_t first = 0, last = 0, stride = 1;
    bool ok = read_number(p, end, &first, &too_large);
    last = first;
    if (ok && p != end && *p == '-') {
        ++p;
        ok = read_number(p, end, &last, &too_large);
        if (ok && p != end && *p == ':') {
            ++p;
            ok = read_number(p, end, &stride, &too_large);
            if (ok && stride == 0) {
                *detail = quoted(begin, end) + " has a stride of 0";
                return false;
            }
        }
        if (ok && last < first) {
            *detail = "range " + quoted(begin, end) + " runs backwards";
            return false;
        }
    }
    if (!ok || p != end) {
        *detail = too_large ? quoted(begin, end) + " holds a CPU number beyond any CPU"
                            : quoted(begin, end) + " is not a CPU number or range";
        return false;
    }
    *range = {first, last, stride};
    return true;
}

}  // namespace

bool parse_cpu_ranges(const char *text, std::vector<cpu_range> *ranges, std::string *why) {
    ranges->clear();
    if (*text == '\0') {
        *why = std::string("the list is empty") + syntax_hint;
        return false;
    }
    const char *end_of_text = text + std::strlen(text);
    for (const char *p = text;;) {
        const char *comma = std::strchr(p, ',');
        const char *end = comma ? comma : end_of_text;
        std::string detail;
        cpu_range range{};
        if (p == end || !parse_entry(p, end, &range, &detail)) {
            if (detail.empty()) detail = "an entry is empty";
            // The whole list is named only when the faulty entry is not all of it.
            std::string list = p == text && end == end_of_text
                                   ? std::string()
                                   : quoted(text, end_of_text) + " is not a CPU list: ";
            *why = list + detail + syntax_hint;
            return false;
        }
        ranges->push_back(range);
        if (comma == nullptr) return true;
        p = comma + 1;
    }
}

bool expand_cpu_ranges(const std::vector<cpu_range> &ranges, const std::vector<int> &allowed,
                       std::vector<int> *cpus, std::string *why) {
    cpus->clear();
    for (const cpu_range &r : ranges) {
        // Stops at the first CPU not allowed, so a huge range costs no more
        // than the allowed set.
        for (int64_t cpu = r.first; cpu <= r.last; cpu += r.stride) {
            if (!std::binary_search(allowed.begin(), allowed.end(), cpu)) {
                *why = "CPU " + std::to_string(cpu) +
                       " is not one this process may use (allowed: " + format_cpus(allowed) + ")";
                return false;
            }
            cpus->push_back(int(cpu));
        }
    }
    return true;
}

bool allowed_cpus(std::vector<int> *cpus, std::string *why) {
    cpus->clear();
    // The kernel refuses a mask smaller than its own with EINVAL.
    for (int n = 1024; n <= (1 << 22); n *= 2) {
        cpu_set_t *set = CPU_ALLOC(n);
        if (set == nullptr) break;
        size_t size = CPU_ALLOC_SIZE(n);
        if (sched_getaffinity(0, size, set) == 0) {
            for (int cpu = 0; cpu < int(size * 8); ++cpu)
                if (CPU_ISSET_S(cpu, size, set)) cpus->push_back(cpu);
            CPU_FREE(set);
            return true;
        }
        int error = errno;
        CPU_FREE(set);
        if (error != EINVAL) {
            *why =
                std::string("cannot read the CPUs this process may use: ") + std::strerror(error);
            return false;
        }
    }
    *why = "cannot read the CPUs this process may use: no mask is large enough";
    return false;
}

std::string format_cpus(const std::vector<int> &cpus) {
    std::string text;
    for (size_t i = 0; i < cpus.size();) {
        size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!text.empty()) text += ',';
        if (j - i >= 2) {
            text += std::to_string(cpus[i]) + "-" + std::to_string(cpus[j]);
            i = j + 1;
        } else {
            text += std::to_string(cpus[i]);
            ++i;
        }
    }
    return text;
}

void read_cpu_pinning() {
    const char *text = std::getenv("DRAVIK_CPUS");
    if (text == nullptr) return;
    std::vector<cpu_range> ranges;
    std::vector<int> allowed;
    std::string why;
    if (!parse_cpu_ranges(text, &ranges, &why) || !allowed_cpus(&allowed, &why) ||
        !expand_cpu_ranges(ranges, allowed, &pin_list, &why)) {
        std::fprintf(stderr, "%s: DRAVIK_CPUS: %s\n", dv_procname, why.c_str());
        std::exit(1);
    }
}

void pin_participant() {
    if (pin_list.empty()) return;
    int64_t i = int64_t(pindex < 0 ? 0 : pindex) * dv_optT + tindex;
    int cpu = pin_list[size_t(i % int64_t(pin_list.size()))];
    cpu_set_t *set = CPU_ALLOC(cpu + 1);
    int rc = ENOMEM;
    if (set != nullptr) {
        size_t size = CPU_ALLOC_SIZE(cpu + 1);
        CPU_ZERO_S(size, set);
        CPU_SET_S(cpu, size, set);
        rc = pthread_setaffinity_np(pthread_self(), size, set);
        CPU_FREE(set);
    }
    if (rc == 0) return;
    // The list was checked at start-up; the allowed set changed since.
    std::fprintf(stderr, "%s: DRAVIK_CPUS: cannot pin participant %lld to CPU %d: %s\n",
                 dv_procname, static_cast<long long>(i), cpu, std::strerror(rc));
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}
