// SPDX-License-Identifier: Apache-2.0
// The machine context, read from a made-up /proc and /sys tree, and the
// results file's writing: nulls for what cannot be read, atomic files and
// the latest.json link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "atomic_write.h"
#include "context.h"
#include "private_dir.h"
#include "record.h"
#include "results_read.h"
#include "results_text.h"
#include "results_write.h"
#include "test_dir.h"

using namespace dravik;
namespace fs = std::filesystem;

namespace {

TEST(Context, ReadsAMadeUpTree) {
    test_dir root;
    root.put("proc/cpuinfo",
             "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 1.00GHz\n"
             "flags\t\t: fpu vme hypervisor lahf_lm\n\nprocessor\t: 1\n"
             "model name\t: Test CPU @ 1.00GHz\n");
    root.put("proc/meminfo", "MemTotal:       24633000 kB\nMemFree:         1000 kB\n");
    root.put("proc/loadavg", "0.42 0.30 0.25 1/123 4567\n");
    root.put("sys/devices/system/cpu/online", "0-3,8,10-11\n");
    root.put("sys/devices/system/clocksource/clocksource0/current_clocksource", "kvm-clock\n");
    root.put("sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "performance\n");
    root.put("sys/devices/system/cpu/smt/active", "1\n");
    root.put("proc/sys/fs/nr_open", "4096\n");
    root.put("proc/self/status", "Name:\tx\nCapEff:\t0000000001000000\n");

    EXPECT_EQ(read_cpu_model(root.path()), "Test CPU @ 1.00GHz");
    EXPECT_EQ(read_mem_total_kib(root.path()), 24633000);
    EXPECT_EQ(read_cpus_online(root.path()), 7);
    EXPECT_EQ(read_clocksource(root.path()), "kvm-clock");
    EXPECT_EQ(read_governor(root.path()), "performance");
    EXPECT_EQ(read_smt(root.path()), true);
    std::optional<std::array<double, 3>> load = read_loadavg(root.path());
    ASSERT_TRUE(load);
    EXPECT_DOUBLE_EQ((*load)[0], 0.42);
    EXPECT_DOUBLE_EQ((*load)[2], 0.25);
    EXPECT_EQ(read_hypervisor(root.path(), "KVMKVMKVM"), "KVM");
    EXPECT_EQ(read_hypervisor(root.path(), ""), "unknown");
    EXPECT_EQ(read_hypervisor(root.path(), "NewVisor"), "NewVisor");
    fd_limits limits = read_fd_limits(root.path());
    EXPECT_EQ(limits.nr_open, 4096);
    EXPECT_TRUE(limits.may_raise);

    root.put("sys/hypervisor/type", "xen\n");
    EXPECT_EQ(read_hypervisor(root.path(), "KVMKVMKVM"), "xen");
    root.put("sys/devices/system/cpu/smt/active", "0\n");
    EXPECT_EQ(read_smt(root.path()), false);
    root.put("proc/self/status", "CapEff:\t000001fffeffffff\n");  // all but CAP_SYS_RESOURCE
    EXPECT_FALSE(read_fd_limits(root.path()).may_raise);
}

TEST(Context, WhatCannotBeReadIsNull) {
    test_dir root;
    EXPECT_FALSE(read_cpu_model(root.path()));
    EXPECT_FALSE(read_mem_total_kib(root.path()));
    EXPECT_FALSE(read_cpus_online(root.path()));
    EXPECT_FALSE(read_clocksource(root.path()));
    EXPECT_FALSE(read_governor(root.path()));
    EXPECT_FALSE(read_smt(root.path()));
    EXPECT_FALSE(read_loadavg(root.path()));
    EXPECT_FALSE(read_hypervisor(root.path(), "KVMKVMKVM"));
    EXPECT_EQ(read_fd_limits(root.path()).nr_open, -1);

    // Files that are there but do not read.
    root.put("proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu vme\n");  // no model, no guest
    root.put("proc/meminfo", "MemTotal: lots\n");
    root.put("proc/loadavg", "high\n");
    root.put("sys/devices/system/cpu/online", "0-\n");
    root.put("sys/devices/system/cpu/smt/active", "maybe\n");
    EXPECT_FALSE(read_cpu_model(root.path()));
    EXPECT_FALSE(read_hypervisor(root.path(), "KVMKVMKVM"));
    EXPECT_FALSE(read_mem_total_kib(root.path()));
    EXPECT_FALSE(read_loadavg(root.path()));
    EXPECT_FALSE(read_cpus_online(root.path()));
    EXPECT_FALSE(read_smt(root.path()));

    context_record c = read_context("", root.path());
    EXPECT_TRUE(c.sysname);  // from uname, not from the tree
    EXPECT_GE(c.cpus_allowed.value_or(0), 1);
    EXPECT_FALSE(c.tmpdir_fstype);
    results_json j = context_json(c);
    for (const char *field : {"cpu_model", "mem_total_kib", "clocksource", "governor", "smt",
                              "loadavg", "cpus_online", "tmpdir_fstype"})
        EXPECT_TRUE(j[field].is_null()) << field;
}

TEST(Context, CpuListsAndFilesystemNames) {
    const struct {
        const char *list;
        int count;
    } lists[] = {{"0", 1}, {"0-14", 15}, {"0-3,8,10-11", 7}, {"1,3,5", 3}};
    for (const auto &l : lists) EXPECT_EQ(count_cpu_list(l.list), l.count) << l.list;
    for (const char *bad : {"", "x", "3-1", "0-", "1,,2"}) EXPECT_FALSE(count_cpu_list(bad)) << bad;
    EXPECT_EQ(fstype_name(0x01021994), "tmpfs");
    EXPECT_EQ(fstype_name(0xEF53), "ext2/ext3/ext4");
    EXPECT_EQ(fstype_name(0x1234), "0x1234");
    context_record here = read_context("/tmp");
    EXPECT_TRUE(here.tmpdir_fstype);
}

TEST(PrivateDir, RemovesOnlyWhatTheProgramsMake) {
    test_dir tmp;
    ASSERT_EQ(setenv("TMPDIR", tmp.path().c_str(), 1), 0);
    std::string dir;
    make_private_dir(&dir);
    unsetenv("TMPDIR");
    EXPECT_EQ(dir.rfind(tmp.path() + "/dravik-", 0), 0u) << dir;
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::ofstream(dir + "/cascade.4242") << "x";
    std::ofstream(dir + "/" + samples_file_name(31)) << "x";
    std::ofstream(dir + "/samples.31.json") << "x";
    std::ofstream(dir + "/samples.") << "x";
    std::ofstream(dir + "/cascade.12x") << "x";
    std::ofstream(dir + "/other") << "x";
    ASSERT_EQ(symlink("/etc/passwd", (dir + "/cascade.77").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/cascade.5").c_str(), 0700), 0);
    std::vector<std::string> kept = remove_private_dir(dir);
    EXPECT_FALSE(fs::exists(dir + "/cascade.4242"));
    EXPECT_FALSE(fs::exists(dir + "/samples.31"));
    for (const char *name :
         {"cascade.12x", "other", "cascade.77", "cascade.5", "samples.31.json", "samples."}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir + "/" + name))) << name;
        bool reported = false;
        for (const std::string &k : kept) reported = reported || k.find(name) != std::string::npos;
        EXPECT_TRUE(reported) << name;
    }
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    EXPECT_TRUE(fs::exists(dir));  // not empty: kept

    for (const char *name : {"cascade.12x", "other", "cascade.77", "samples.31.json", "samples."})
        fs::remove(dir + "/" + name);
    fs::remove(dir + "/cascade.5");
    std::ofstream(dir + "/cascade.1") << "x";
    EXPECT_TRUE(remove_private_dir(dir).empty());
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(remove_private_dir(dir).empty());  // already gone

    EXPECT_TRUE(is_cascade_name("cascade.0"));
    for (const char *name : {"cascade.", "cascade", "xcascade.1", "cascade.1.tmp", "cascade.-1"})
        EXPECT_FALSE(is_cascade_name(name)) << name;
}

TEST(ResultsFile, PublishesWithoutReplacingAndLinksTheLatest) {
    test_dir dir;
    const std::time_t started = 1798711200;  // 2026-12-31T10:00:00Z
    results_model h;
    h.started = rfc3339_utc(started);
    h.ended = rfc3339_utc(started + 41);
    h.command_line = {"dravik", "run"};
    h.options.emplace();
    h.options->profile = "quick";
    h.options->participants = {1, 2};
    std::string text = results_text(results_document(h, {}, false));
    std::string name = default_results_name("build/7 x", started);
    EXPECT_EQ(name, "dravik-build_7_x-20261231T100000Z.json");

    std::string first = publish_default(dir.path(), name, 111, text);
    EXPECT_EQ(first, dir.path() + "/" + name);
    std::string second = publish_default(dir.path(), name, 222, text + " ");
    EXPECT_EQ(second, dir.path() + "/dravik-build_7_x-20261231T100000Z-222.json");
    EXPECT_EQ(fs::file_size(first), text.size());  // the first stays as it was
    EXPECT_EQ(fs::read_symlink(dir.path() + "/latest.json"),
              "dravik-build_7_x-20261231T100000Z-222.json");
    // Nothing but the two files and the link: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);

    results_with_text back = read_results_text(dir.path() + "/latest.json");
    EXPECT_EQ(back.schema_version, 5);
    EXPECT_EQ(back.doc["started"], "2026-12-31T10:00:00Z");
    EXPECT_EQ(back.doc["ended"], "2026-12-31T10:00:41Z");

    std::string out = dir.path() + "/chosen.json";
    write_file_atomically(out, "old");
    write_file_atomically(out, text);
    EXPECT_EQ(fs::file_size(out), text.size());
    EXPECT_THROW(write_file_atomically(dir.path() + "/no/such/folder.json", text), write_error);
}

TEST(ResultsFile, NotFiniteNumbersAreNull) {
    run_entry r;
    r.key = "nbio_toggle -P 1 -T 1";
    r.program = "nbio_toggle";
    r.status = run_status::ok;
    r.pilot = {{4, std::nan(""), 1.0, 7, 4.0, std::nullopt, "short"},
               {40, 2.5, 2.5, 7, 100.0, std::nan(""), "reached"}};
    program_output o;
    o.result = result_line{"nbio_toggle", 1, 1, std::nan(""), 1, 0, 20000, ""};
    o.stats.emplace();
    o.stats->raw.stddev = -std::nan("");
    o.stats->trimmed.kurtosis = INFINITY;
    o.stats->raw.mean = 0.5;
    add_output(r, o);
    r.out = std::string("bad \xff\xfe utf-8\n");
    results_json j = run_json(r);
    EXPECT_TRUE(j["pilot"][0]["raw_mean"].is_null());
    EXPECT_EQ(j["pilot"][1]["raw_mean"], 2.5);
    EXPECT_TRUE(j["pilot"][1]["change"].is_null());
    EXPECT_EQ(j["pilot"][1]["mark"], "reached");
    EXPECT_TRUE(j["result"]["usecs_per_call"].is_null());
    EXPECT_TRUE(j["result"]["module"].is_null());
    EXPECT_TRUE(j["stats"]["raw"]["stddev"].is_null());
    EXPECT_TRUE(j["stats"]["trimmed"]["kurtosis"].is_null());
    EXPECT_EQ(j["stats"]["raw"]["mean"], 0.5);
    EXPECT_TRUE(j["distribution"].is_null());
    // Output that is not UTF-8 is written all the same.
    std::string text = results_text(results_document({}, {r}, true));
    nlohmann::json back = nlohmann::json::parse(text);
    EXPECT_TRUE(back["interrupted"].get<bool>());
    EXPECT_EQ(back["runs"][0]["stdout"].get<std::string>().substr(0, 4), "bad ");
}

}  // namespace
