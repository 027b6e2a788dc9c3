// SPDX-License-Identifier: Apache-2.0
#include "context.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "cpu_list.h"
#include "cpulist.h"
#include "program_facts.h"
#include "sha256.h"

namespace dravik {

namespace {

// Puts an absolute path below another root, so that the readers can be pointed at a copy of /proc
// and /sys. One trailing slash of root is dropped: "/tmp/r/" and "/proc/cpuinfo" give
// "/tmp/r/proc/cpuinfo".
std::string under(const std::string &root, const std::string &path) {
    if (root.empty() || root == "/") return path;
    return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

std::optional<std::string> slurp(const std::string &root, const std::string &path) {
    std::ifstream in(under(root, path));
    if (!in) return std::nullopt;
    // Read to the end of the stream, not by file size, because files in /proc report a size of 0.
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::string trimmed(const std::string &text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// The first line of a file, trimmed; nullopt when missing or empty.
std::optional<std::string> first_line(const std::string &root, const std::string &path) {
    std::optional<std::string> text = slurp(root, path);
    if (!text) return std::nullopt;
    // Without a newline find gives npos, and substr then takes the whole text.
    std::string line = trimmed(text->substr(0, text->find('\n')));
    if (line.empty()) return std::nullopt;
    return line;
}

// "key<blanks>: value" lines of /proc/cpuinfo and /proc/meminfo: the first
// value of key.
std::optional<std::string> field_of(const std::string &text, const std::string &key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first colon splits, so a value may hold colons itself. The trimmed key must
        // match whole: "model" does not find "model name". A key with nothing after its colon
        // gives "", not nullopt.
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (trimmed(line.substr(0, colon)) == key) return trimmed(line.substr(colon + 1));
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> count_cpu_list(const std::string &list) {
    std::vector<int> cpus;
    std::string why;
    if (!cpulist::read(trimmed(list), nullptr, &cpus, &why)) return std::nullopt;
    return int(cpus.size());
}

std::optional<std::string> read_cpu_model(const std::string &root) {
    std::optional<std::string> text = slurp(root, "/proc/cpuinfo");
    if (!text) return std::nullopt;
    // The first processor's entry stands for the machine. On architectures whose cpuinfo has no
    // such line the model stays unknown.
    std::optional<std::string> model = field_of(*text, "model name");
    if (!model || model->empty()) return std::nullopt;
    return model;
}

std::optional<int> read_cpus_online(const std::string &root) {
    std::optional<std::string> list = first_line(root, "/sys/devices/system/cpu/online");
    return list ? count_cpu_list(*list) : std::nullopt;
}

std::optional<long long> read_mem_total_kib(const std::string &root) {
    std::optional<std::string> text = slurp(root, "/proc/meminfo");
    if (!text) return std::nullopt;
    std::optional<std::string> value = field_of(*text, "MemTotal");
    if (!value) return std::nullopt;
    char *end;
    long long kib = std::strtoll(value->c_str(), &end, 10);
    // In "16384256 kB" strtoll stops at the blank and the rest must trim to the unit. Any other
    // unit is refused, since the number would not be in KiB.
    if (end == value->c_str() || trimmed(end) != "kB") return std::nullopt;
    return kib;
}

std::optional<std::string> read_clocksource(const std::string &root) {
    return first_line(root, "/sys/devices/system/clocksource/clocksource0/current_clocksource");
}

// Asks three sources in turn: the name in sysfs, the CPU flag that tells a guest, then the vendor
// signature that names its host. nullopt means that no hypervisor was seen or cpuinfo could not
// tell; "unknown" means a guest whose vendor is blank.
std::optional<std::string> read_hypervisor(const std::string &root, const std::string &cpu_vendor) {
    if (std::optional<std::string> type = first_line(root, "/sys/hypervisor/type")) return type;
    std::optional<std::string> cpuinfo = slurp(root, "/proc/cpuinfo");
    if (!cpuinfo) return std::nullopt;
    std::optional<std::string> flags = field_of(*cpuinfo, "flags");
    if (!flags) return std::nullopt;
    std::istringstream in(*flags);
    std::string flag;
    bool guest = false;
    while (in >> flag) guest = guest || flag == "hypervisor";
    if (!guest) return std::nullopt;
    static const struct {
        const char *signature, *name;
    } known[] = {
        {"KVMKVMKVM", "KVM"},          {"Microsoft Hv", "Hyper-V"}, {"VMwareVMware", "VMware"},
        {"XenVMMXenVMM", "Xen"},       {"TCGTCGTCGTCG", "QEMU"},    {"bhyve bhyve ", "bhyve"},
        {" lrpepyh  vr", "Parallels"}, {"ACRNACRNACRN", "ACRN"},    {"VBoxVBoxVBox", "VirtualBox"},
    };
    // Compared before trimming, as the blanks in "bhyve bhyve " and " lrpepyh  vr" are part of the
    // signature. A vendor not in the table is returned trimmed, under its own name.
    for (const auto &k : known)
        if (cpu_vendor == k.signature) return std::string(k.name);
    std::string vendor = trimmed(cpu_vendor);
    return vendor.empty() ? std::string("unknown") : vendor;
}

std::optional<std::string> read_governor(const std::string &root) {
    return first_line(root, "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
}

std::optional<bool> read_smt(const std::string &root) {
    std::optional<std::string> active = first_line(root, "/sys/devices/system/cpu/smt/active");
    // An empty optional equals neither string, so a missing file falls through to unknown.
    if (active == "1") return true;
    if (active == "0") return false;
    return std::nullopt;
}

std::optional<std::array<double, 3>> read_loadavg(const std::string &root) {
    std::optional<std::string> line = first_line(root, "/proc/loadavg");
    if (!line) return std::nullopt;
    std::array<double, 3> load{};
    const char *at = line->c_str();
    // Each strtod starts where the last one stopped, so "0.52 0.58 0.59 1/389 4211" yields its
    // first three numbers and the rest is ignored. Fewer than three numbers give nullopt, not a
    // partly filled array.
    for (double &value : load) {
        char *end;
        value = std::strtod(at, &end);
        if (end == at) return std::nullopt;
        at = end;
    }
    return load;
}

// The hard limit is that of the running process, whatever root is; the other two values are read
// below root. What cannot be read keeps its default: -1 for a limit, false for may_raise. load_cap
// reads -1 as unknown or infinite.
fd_limits read_fd_limits(const std::string &root) {
    fd_limits limits;
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_max != RLIM_INFINITY)
        limits.hard_nofile = (long long)rl.rlim_max;
    if (std::optional<std::string> nr = first_line(root, "/proc/sys/fs/nr_open")) {
        char *end;
        long long n = std::strtoll(nr->c_str(), &end, 10);
        // The whole line must be one positive number; trailing text leaves nr_open unknown.
        if (end != nr->c_str() && *end == '\0' && n > 0) limits.nr_open = n;
    }
    // CAP_SYS_RESOURCE in the effective set allows raising the hard limit;
    // root without it may not.
    if (std::optional<std::string> status = slurp(root, "/proc/self/status"))
        if (std::optional<std::string> eff = field_of(*status, "CapEff")) {
            // CapEff is a bit mask in hexadecimal without a prefix, hence base 16; the shift
            // brings the capability's own bit down to bit 0.
            unsigned long long caps = std::strtoull(eff->c_str(), nullptr, 16);
            limits.may_raise = (caps >> cap_sys_resource) & 1;
        }
    return limits;
}

int allowed_cpu_count() {
    try {
        return std::max(1, int(allowed_cpus().size()));
    } catch (const std::system_error &) {
        // When the affinity cannot be read, one CPU is the least that must be there, as this code
        // is running on it.
        return 1;
    }
}

std::string cpu_hypervisor_vendor() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    // Bit 31 of ECX in leaf 1 is the hypervisor bit. Without it leaf 0x40000000 has no defined
    // meaning and must not be read as a name.
    if (!(c & (1u << 31))) return "";  // not running under a hypervisor
    __cpuid(0x40000000, a, b, c, d);
    char vendor[13];
    // The signature is twelve characters in EBX, ECX, EDX order, with no terminator of its own.
    // KVM pads its nine letters with nulls, so the returned string ends there and matches
    // "KVMKVMKVM" in read_hypervisor.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &c, 4);
    std::memcpy(vendor + 8, &d, 4);
    vendor[12] = '\0';
    return vendor;
#else
    return "";
#endif
}

std::string fstype_name(unsigned long magic) {
    static const struct {
        unsigned long magic;
        const char *name;
    } known[] = {
        {0xEF53, "ext2/ext3/ext4"}, {0x01021994, "tmpfs"},    {0x58465342, "xfs"},
        {0x9123683E, "btrfs"},      {0x794C7630, "overlay"},  {0x6969, "nfs"},
        {0x2FC12FC1, "zfs"},        {0x65735546, "fuse"},     {0x858458F6, "ramfs"},
        {0x5346544E, "ntfs"},       {0x4D44, "msdos"},        {0xF2F52010, "f2fs"},
        {0xFF534D42, "cifs"},       {0x73717368, "squashfs"}, {0x01021997, "9p"},
    };
    for (const auto &k : known)
        if (k.magic == magic) return k.name;
    // A type not in the table is still recorded, as its number in hex, so that two such file
    // systems can be told apart.
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", magic);
    return text;
}

std::optional<std::string> read_machine_id_sha256(const std::string &root) {
    std::optional<std::string> id = first_line(root, "/etc/machine-id");
    if (!id) return std::nullopt;
    // The hash covers the trimmed line without its newline, so hashing the file itself gives
    // another value. Changing the trimming would change the recorded identity of every machine.
    return sha256_hex(*id);
}

// Gathers each fact on its own: one that cannot be read stays unset and stops none of the others.
// Root moves only the files read; uname, the allowed CPUs, cpuid and statfs describe the running
// system.
context_record read_context(const std::string &tmpdir, const std::string &root) {
    context_record c;
    utsname u{};
    if (uname(&u) == 0) {
        c.host = u.nodename;
        c.sysname = u.sysname;
        c.release = u.release;
        c.version = u.version;
        c.machine = u.machine;
    }
#if defined(__GLIBC__)
    c.libc = gnu_get_libc_version();
#endif
    c.cpu_model = read_cpu_model(root);
    c.cpus_online = read_cpus_online(root);
    c.cpus_allowed = allowed_cpu_count();
    c.mem_total_kib = read_mem_total_kib(root);
    c.clocksource = read_clocksource(root);
    c.hypervisor = read_hypervisor(root, cpu_hypervisor_vendor());
    c.governor = read_governor(root);
    c.smt = read_smt(root);
    // strtod also accepts "nan" and "inf". Such a value becomes an empty entry instead of being
    // dropped, so the three averages keep their places.
    if (std::optional<std::array<double, 3>> load = read_loadavg(root)) {
        c.loadavg.emplace();
        for (double l : *load)
            c.loadavg->push_back(std::isfinite(l) ? std::optional<double>(l) : std::nullopt);
    }
    c.machine_id_sha256 = read_machine_id_sha256(root);
    struct statfs fs {};
    // The mask keeps the low 32 bits. Where f_type is a signed 32-bit number, btrfs's 0x9123683E
    // would be sign-extended in a wider unsigned long and miss its table entry.
    if (!tmpdir.empty() && statfs(tmpdir.c_str(), &fs) == 0)
        c.tmpdir_fstype = fstype_name(static_cast<unsigned long>(fs.f_type) & 0xffffffffUL);
    return c;
}

}  // namespace dravik
