// SPDX-License-Identifier: Apache-2.0
// What the system lets this program create.  Every process and every thread
// is a task that takes a PID, so a participant count beyond the smallest limit
// on tasks can only end in a fork or pthread_create that fails, after the
// machine's process table has filled; such a count is refused before anything
// starts.  Everything is read below a root directory ("" on a live system), so
// that a test can hand the reader a tree of its own.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

const char *const task_limit_names[task_limit_kinds] = {"kernel.threads-max", "kernel.pid_max",
                                                        "cgroup pids.max", "RLIMIT_NPROC"};

namespace {

bool read_lines(const std::string &path, std::vector<std::string> *lines) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    lines->clear();
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            lines->push_back(line);
            line.clear();
        } else {
            line.push_back(char(c));
        }
    }
    if (!line.empty()) lines->push_back(line);
    std::fclose(f);
    return true;
}

// A whole decimal number of at most 18 digits, else -1.
int64_t parse_count(const std::string &text) {
    if (text.empty() || text.size() > 18) return -1;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (;;) {
        std::string::size_type at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? at : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && is_octal(text[i + 1]) &&
            is_octal(text[i + 2]) && is_octal(text[i + 3])) {
            out.push_back(
                char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

struct cgroup_mount {
    std::string root;   // the hierarchy's directory that is mounted
    std::string point;  // where, below the reader's root
};

// The mount of the unified hierarchy (v1 false) or of the v1 hierarchy that
// carries the pids controller (v1 true).
bool find_cgroup_mount(const std::string &root, bool v1, cgroup_mount *mount) {
    std::vector<std::string> lines;
    if (!read_lines(root + "/proc/self/mountinfo", &lines)) return false;
    for (const std::string &line : lines) {
        // id parent dev root point options [optional...] - type source super-options
        std::vector<std::string> f = split(line, ' ');
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 1 >= f.size()) continue;
        const std::string &type = f[dash + 1];
        bool wanted = false;
        if (!v1) {
            wanted = type == "cgroup2";
        } else if (type == "cgroup" && dash + 3 < f.size()) {
            for (const std::string &option : split(f[dash + 3], ','))
                if (option == "pids") wanted = true;
        }
        if (!wanted) continue;
        mount->root = unescape(f[3]);
        mount->point = root + unescape(f[4]);
        return true;
    }
    return false;
}

// The smallest pids.max from the cgroup's directory up to its hierarchy's
// mount point: a fork fails at whichever of them is full.  -1 when none is
// set ("max") or none can be read.
int64_t smallest_pids_max(const std::string &root, bool v1, const std::string &path) {
    cgroup_mount mount;
    if (!find_cgroup_mount(root, v1, &mount)) return -1;
    std::string inside = path;
    if (mount.root != "/") {
        bool below = inside.compare(0, mount.root.size(), mount.root) == 0 &&
                     (inside.size() == mount.root.size() || inside[mount.root.size()] == '/');
        if (!below) return -1;
        inside.erase(0, mount.root.size());
    }
    while (!inside.empty() && inside.back() == '/') inside.pop_back();
    std::string base = mount.point;
    while (!base.empty() && base.back() == '/') base.pop_back();

    int64_t smallest = -1;
    std::string dir = base + inside;
    for (;;) {
        std::vector<std::string> lines;
        if (read_lines(dir + "/pids.max", &lines) && !lines.empty()) {
            int64_t n = parse_count(lines[0]);
            if (n >= 0 && (smallest < 0 || n < smallest)) smallest = n;
        }
        if (dir.size() <= base.size()) break;
        dir.erase(dir.rfind('/'));
        if (dir.size() < base.size()) break;
    }
    return smallest;
}

int64_t cgroup_pids_max(const std::string &root) {
    std::vector<std::string> lines;
    if (!read_lines(root + "/proc/self/cgroup", &lines)) return -1;
    int64_t smallest = -1;
    for (const std::string &line : lines) {
        // hierarchy-ID:controller-list:cgroup-path; the path may hold colons.
        std::string::size_type first = line.find(':');
        std::string::size_type second =
            first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string id = line.substr(0, first);
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        bool v2 = id == "0" && controllers.empty();
        bool v1 = false;
        for (const std::string &c : split(controllers, ','))
            if (c == "pids") v1 = true;
        if (!v1 && !v2) continue;
        int64_t n = smallest_pids_max(root, v1, path);
        if (n >= 0 && (smallest < 0 || n < smallest)) smallest = n;
    }
    return smallest;
}

int64_t first_number(const std::string &path) {
    std::vector<std::string> lines;
    if (!read_lines(path, &lines) || lines.empty()) return -1;
    return parse_count(lines[0]);
}

struct identity {
    bool known = false;
    int64_t real_uid = -1;
    uint64_t effective_caps = 0;
};

identity read_identity(const std::string &root) {
    identity who;
    std::vector<std::string> lines;
    if (!read_lines(root + "/proc/self/status", &lines)) return who;
    bool uid_seen = false, caps_seen = false;
    for (const std::string &line : lines) {
        if (line.rfind("Uid:", 0) == 0) {
            // Real, effective, saved and file-system uid: the real one counts.
            const char *p = line.c_str() + 4;
            while (*p == ' ' || *p == '\t') ++p;
            std::string digits;
            while (*p >= '0' && *p <= '9') digits.push_back(*p++);
            who.real_uid = parse_count(digits);
            uid_seen = who.real_uid >= 0;
        } else if (line.rfind("CapEff:", 0) == 0) {
            const char *p = line.c_str() + 7;
            while (*p == ' ' || *p == '\t') ++p;
            char *end = nullptr;
            unsigned long long bits = std::strtoull(p, &end, 16);
            caps_seen = end != p && *end == '\0';
            who.effective_caps = bits;
        }
    }
    who.known = uid_seen && caps_seen;
    return who;
}

}  // namespace

bool capability_effective(const std::string &root, int cap) {
    identity who = read_identity(root);
    return who.known && cap >= 0 && cap < 64 && ((who.effective_caps >> cap) & 1) != 0;
}

int64_t read_count_file(const std::string &path) {
    return first_number(path);
}

task_limits read_task_limits(const std::string &root, int64_t nproc) {
    task_limits limits;
    limits.value[limit_threads_max] = first_number(root + "/proc/sys/kernel/threads-max");
    limits.value[limit_pid_max] = first_number(root + "/proc/sys/kernel/pid_max");
    limits.value[limit_cgroup_pids] = cgroup_pids_max(root);
    // The kernel does not hold root or a capable process to RLIMIT_NPROC; when
    // who we are cannot be read, neither can whether the limit applies.
    identity who = read_identity(root);
    bool exempt = !who.known || who.real_uid == 0 ||
                  ((who.effective_caps >> cap_sys_admin) & 1) != 0 ||
                  ((who.effective_caps >> cap_sys_resource) & 1) != 0;
    limits.value[limit_nproc] = exempt ? -1 : nproc;
    return limits;
}

int smallest_exceeded(const task_limits &limits, int64_t count) {
    int found = -1;
    for (int k = 0; k < task_limit_kinds; ++k) {
        int64_t v = limits.value[k];
        if (v < 0 || count <= v) continue;
        if (found < 0 || v < limits.value[found]) found = k;
    }
    return found;
}

void refuse_participants_beyond_limits(int64_t count) {
    int64_t nproc = -1;
    rlimit l;
    if (getrlimit(RLIMIT_NPROC, &l) == 0 && l.rlim_cur != RLIM_INFINITY &&
        l.rlim_cur <= rlim_t(INT64_MAX))
        nproc = int64_t(l.rlim_cur);
    task_limits limits = read_task_limits("", nproc);
    int k = smallest_exceeded(limits, count);
    if (k < 0) return;
    std::fprintf(stderr,
                 "%s: -P x -T = %lld participants, more than the system's limit of %lld tasks "
                 "(%s)\n",
                 dv_procname, static_cast<long long>(count),
                 static_cast<long long>(limits.value[k]), task_limit_names[k]);
    std::exit(1);
}
