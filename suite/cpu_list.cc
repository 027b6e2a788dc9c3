/*
 * Turns text such as "0-3,5" into CPU numbers and back, and reads and sets Linux affinity masks.
 * Parsing has two stages: the whole text is first read into ranges, then expand turns these into
 * numbers, so a syntax fault anywhere is reported before a CPU that is not allowed. Order and
 * duplicates are kept as written. Bad lists throw cpu_list_error and a failed affinity query
 * throws system_error, but cpu_mask::apply returns the error number instead.
 */
#include "cpu_list.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <new>
#include <string_view>
#include <system_error>

namespace dravik {

namespace {

constexpr const char *syntax_hint = " (taskset -c syntax, e.g. 0-3,5)";

std::string quoted(std::string_view text) {
    constexpr size_t most = 64;
    std::string q = "\"";
    q += text.substr(0, most);
    if (text.size() > most) q += "...";
    return q + "\"";
}

enum class number { ok, missing, too_large };

// Digits only (from_chars alone would take a minus sign), at most INT_MAX.
number read_number(std::string_view &rest, int64_t *value) {
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return number::missing;
    uint64_t v = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, v);
    (void)end;
    rest.remove_prefix(digits);
    // The error test is needed beside the range test: on overflow from_chars leaves v at 0, which
    // would pass as CPU 0. The INT_MAX bound is what lets expand narrow each number to int without
    // loss.
    if (error != std::errc() || v > uint64_t(INT_MAX)) return number::too_large;
    *value = int64_t(v);
    return number::ok;
}

// The fields are 64 bits wide so that stepping past last cannot overflow, even when last and
// stride are both INT_MAX.
struct range {
    int64_t first, last, stride;
};

// The fault of one entry, or "" when it reads.
std::string read_entry(std::string_view entry, range *r) {
    if (entry.empty()) return "an entry is empty";
    std::string_view rest = entry;
    int64_t first = 0, last = 0, stride = 1;
    number n = read_number(rest, &first);
    last = first;
    if (n == number::ok && !rest.empty() && rest[0] == '-') {
        rest.remove_prefix(1);
        n = read_number(rest, &last);
        // A stride is read only after a range: "0-6:2" gives 0, 2, 4 and 6, while "3:2" leaves
        // ":2" unread and is rejected below.
        if (n == number::ok && !rest.empty() && rest[0] == ':') {
            rest.remove_prefix(1);
            n = read_number(rest, &stride);
            // A stride of 0 would keep the loop in expand from ever advancing.
            if (n == number::ok && stride == 0) return quoted(entry) + " has a stride of 0";
        }
        if (n == number::ok && last < first) return "range " + quoted(entry) + " runs backwards";
    }
    if (n == number::too_large) return quoted(entry) + " holds a CPU number beyond any CPU";
    if (n != number::ok || !rest.empty()) return quoted(entry) + " is not a CPU number or range";
    *r = {first, last, stride};
    return "";
}

}  // namespace

namespace {

std::vector<range> read_ranges(const std::string &text) {
    if (text.empty()) throw cpu_list_error(std::string("the list is empty") + syntax_hint);
    std::vector<range> ranges;
    std::string_view rest = text;
    for (;;) {
        // A trailing comma leaves one more entry to read, an empty one, so "1," is rejected just
        // like "1,,2".
        size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        range r{};
        std::string fault = read_entry(entry, &r);
        if (!fault.empty()) {
            // The whole list is named only when the faulty entry is not all of it.
            std::string list =
                entry.size() == text.size() ? "" : quoted(text) + " is not a CPU list: ";
            throw cpu_list_error(list + fault + syntax_hint);
        }
        ranges.push_back(r);
        if (comma == std::string_view::npos) return ranges;
        rest.remove_prefix(comma + 1);
    }
}

[[noreturn]] void not_allowed(int64_t cpu, const std::vector<int> &allowed) {
    throw cpu_list_error("CPU " + std::to_string(cpu) +
                         " is not one this process may use (allowed: " + format_cpu_list(allowed) +
                         ")");
}

// With allowed, each CPU is checked as it comes, so a range far beyond the
// machine stops at its first CPU not allowed instead of being expanded.
std::vector<int> expand(const std::string &text, const std::vector<range> &ranges,
                        const std::vector<int> *allowed) {
    // The limit of 1048576 bounds the memory used when no allowed list is given and the text is
    // something like "0-2147483647". Repeated CPUs count each time.
    constexpr size_t most = size_t(1) << 20;
    std::vector<int> cpus;
    for (const range &r : ranges)
        for (int64_t cpu = r.first; cpu <= r.last; cpu += r.stride) {
            if (allowed && std::find(allowed->begin(), allowed->end(), cpu) == allowed->end())
                not_allowed(cpu, *allowed);
            if (cpus.size() == most)
                throw cpu_list_error(quoted(text) + " names more than " + std::to_string(most) +
                                     " CPUs");
            cpus.push_back(int(cpu));
        }
    return cpus;
}

}  // namespace

std::vector<int> parse_cpu_list(const std::string &text) {
    return expand(text, read_ranges(text), nullptr);
}

void check_cpus_allowed(const std::vector<int> &cpus, const std::vector<int> &allowed) {
    for (int cpu : cpus)
        if (std::find(allowed.begin(), allowed.end(), cpu) == allowed.end())
            not_allowed(cpu, allowed);
}

std::vector<int> read_cpu_list(const std::string &text, const std::vector<int> &allowed) {
    return expand(text, read_ranges(text), &allowed);
}

std::vector<int> allowed_cpus() {
    // The kernel refuses a mask smaller than its own with EINVAL.
    for (int n = 1024; n <= (1 << 22); n *= 2) {
        cpu_set_t *set = CPU_ALLOC(n);
        if (set == nullptr) throw std::bad_alloc();
        size_t size = CPU_ALLOC_SIZE(n);
        if (sched_getaffinity(0, size, set) == 0) {
            std::vector<int> cpus;
            for (int cpu = 0; cpu < int(size * 8); ++cpu)
                if (CPU_ISSET_S(cpu, size, set)) cpus.push_back(cpu);
            CPU_FREE(set);
            return cpus;
        }
        // errno is saved first because freeing the mask may change it. Only EINVAL leads to
        // another try with twice the size, up to 4194304 CPUs.
        int error = errno;
        CPU_FREE(set);
        if (error != EINVAL)
            throw std::system_error(error, std::generic_category(), "sched_getaffinity");
    }
    throw std::system_error(EINVAL, std::generic_category(), "sched_getaffinity");
}

std::string format_cpu_list(const std::vector<int> &cpus) {
    std::string text;
    for (size_t i = 0; i < cpus.size();) {
        size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!text.empty()) text += ',';
        // Only runs of three or more become a range: {0,1,2,5,6} gives "0-2,5,6". For the pair 5,6
        // just the 5 is written here and i moves by one, so the 6 comes in the next round.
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

cpu_mask::cpu_mask(const std::vector<int> &cpus) {
    // CPU numbers start at 0, so the mask needs highest + 1 bits. An empty list still gets a mask,
    // with no bit set.
    int highest = cpus.empty() ? 0 : *std::max_element(cpus.begin(), cpus.end());
    set_ = CPU_ALLOC(highest + 1);
    if (set_ == nullptr) throw std::bad_alloc();
    size_ = CPU_ALLOC_SIZE(highest + 1);
    CPU_ZERO_S(size_, set_);
    // Negative numbers are skipped, as the cast would make them huge. A repeated CPU sets the same
    // bit again, so count() gives distinct CPUs.
    for (int cpu : cpus)
        if (cpu >= 0) CPU_SET_S(size_t(cpu), size_, set_);
}

cpu_mask::~cpu_mask() {
    CPU_FREE(set_);
}

int cpu_mask::apply(pid_t pid) const noexcept {
    return sched_setaffinity(pid, size_, set_) == 0 ? 0 : errno;
}

int cpu_mask::count() const noexcept {
    return CPU_COUNT_S(size_, set_);
}

}  // namespace dravik
