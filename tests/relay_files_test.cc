// SPDX-License-Identifier: Apache-2.0
// relay_rangelock, relay_seclock and relay_wholelock end to end: rings of
// every shape finish and leave their directory empty; a missing directory is
// counted, not fatal; a name planted where the lock file goes is never
// opened, followed, truncated or removed; an over-long -d is refused; and the
// per-slot members raise the open-file limit to 2N + 10.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "files.h"
#include "proc.h"
#include "relay_paths.h"
#include "result_line.h"
#include "run.h"

namespace {

struct file_relay {
    const char *label;
    const char *path;
    const char *test_name;
    bool record_locks;  // owned by the process: threads of one process share them
    const char *usage;  // the program's lines at the end of the usage text
};

const file_relay relays[] = {
    {"rangelock", RELAY_RANGELOCK_PATH, "cscd_fcntl", true,
     "       [-d directory for temp file (default /tmp)]\n"
     "notes: thread cascade using fcntl region locking\n"},
    {"seclock", RELAY_SECLOCK_PATH, "cscd_lockf", true,
     "       [-d directory for temp files (default /tmp)]\n"
     "notes: thread cascade using lockf file locking\n"},
    {"wholelock", RELAY_WHOLELOCK_PATH, "cscd_flock", false,
     "       [-d directory for temp files (default /tmp)]\n"
     "notes: thread cascade using flock file locking\n"},
};

void PrintTo(const file_relay &r, std::ostream *os) {
    *os << r.label;
}

const std::vector<std::string> small = {"-B", "20", "-C", "5", "-D", "1"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The run's result line, which must carry the program's test name.
std::optional<result_line> result_of(const program_output &r, const char *name) {
    std::optional<result_line> line = find_result_line(r.out);
    if (line && line->name != name) return std::nullopt;
    return line;
}

long long errors_of(const program_output &r, const char *name) {
    std::optional<result_line> line = result_of(r, name);
    return line ? line->errors : -1;
}

struct ring_shape {
    const char *label;
    std::vector<std::string> args;
    int procs, threads;
};

void PrintTo(const ring_shape &s, std::ostream *os) {
    *os << s.label;
}

class FileRelayRun : public testing::TestWithParam<std::tuple<file_relay, ring_shape>> {};

TEST_P(FileRelayRun, FinishesAndLeavesTheDirectoryEmpty) {
    const auto &[relay, shape] = GetParam();
    test_dir dir{"relay"};
    ASSERT_FALSE(dir.path().empty());
    program_output r = run(relay.path, with(with({"-d", dir.path()}, shape.args), small), 60);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    std::optional<result_line> f = result_of(r, relay.test_name);
    ASSERT_TRUE(f) << r.out;
    EXPECT_EQ(f->procs, shape.procs);
    EXPECT_EQ(f->threads, shape.threads);
    EXPECT_EQ(f->batch, 20);
    // Record locks across processes each holding several threads' locks can
    // form wait cycles that the kernel breaks with EDEADLK, which the ring
    // counts; elsewhere a call that fails is a fault.
    bool may_deadlock = relay.record_locks && shape.procs > 1 && shape.threads > 1;
    if (!may_deadlock) {
        EXPECT_EQ(f->errors, 0) << "errors";
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

std::string run_name(const testing::TestParamInfo<FileRelayRun::ParamType> &info) {
    return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
}

// Named ThreadsOnly: CI also runs these under ThreadSanitizer.
INSTANTIATE_TEST_SUITE_P(ThreadsOnly, FileRelayRun,
                         testing::Combine(testing::ValuesIn(relays),
                                          testing::Values(ring_shape{
                                              "1T3", {"-1", "-T", "3"}, 1, 3})),
                         run_name);

INSTANTIATE_TEST_SUITE_P(
    Processes, FileRelayRun,
    testing::Combine(testing::ValuesIn(relays),
                     testing::Values(ring_shape{"P1T1", {"-P", "1", "-T", "1"}, 1, 1},
                                     ring_shape{"T3", {"-T", "3"}, 1, 3},
                                     ring_shape{"P2", {"-P", "2"}, 2, 1},
                                     ring_shape{"P2T2", {"-P", "2", "-T", "2"}, 2, 2})),
    run_name);

class FileRelay : public testing::TestWithParam<file_relay> {};

// Every lock call fails on a descriptor that never opened, so each batch of
// each participant adds exactly its 4 + 8 x passes slot operations.
TEST_P(FileRelay, MissingDirectoryIsCountedNotFatal) {
    const file_relay relay = GetParam();
    test_dir dir{"relay"};
    const std::string missing = dir.path() + "/missing";
    program_output r = run(relay.path, with({"-d", missing, "-P", "2", "-T", "2"}, small));
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    long long errors = errors_of(r, relay.test_name);
    const long long per_batch = 4 * (4 + 8 * 10);
    EXPECT_GT(errors, 0);
    EXPECT_EQ(errors % per_batch, 0) << errors;
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_P(FileRelay, MissingDirectoryRaisesTheErrorsWarning) {
    const file_relay relay = GetParam();
    test_dir dir{"relay"};
    program_output r = run(relay.path, with({"-d", dir.path() + "/missing", "-W"}, small));
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_NE(r.out.find("\n#     Errors occured during benchmark.\n"), std::string::npos) << r.out;
}

// A directory the files cannot be made in is reported by one line for the
// first failed open, however many slots failed; the run still counts every
// failed lock call and ends with status 0.
TEST_P(FileRelay, DirectoryWithoutFilesIsReportedOnce) {
    const file_relay relay = GetParam();
    test_dir dir{"relay", "/tmp"};  // entered as nobody below
    const std::string plain = dir.path() + "/plain";
    { std::ofstream(plain) << "a regular file\n"; }
    const std::string locked = dir.path() + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    // Root writes anywhere: the locked directory is tried as an unprivileged user.
    bool as_nobody = geteuid() == 0;
    struct {
        std::string dir;
        bool unprivileged;
        const char *error;
    } cases[] = {
        {dir.path() + "/missing", false, "No such file or directory"},
        {plain, false, "Not a directory"},
        {"/proc", false, "No such file or directory"},
        {locked, as_nobody, "Permission denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir);
        program_launch launch;
        launch.path = c.unprivileged ? runnable_by_anyone(relay.path) : relay.path;
        launch.argv = with({launch.path, "-d", c.dir, "-P", "2", "-T", "2"}, small);
        if (c.unprivileged) {
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            launch.in_child = [] {
                if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(126);
            };
        }
        started_program started = start_program(launch);
        const std::string name = c.dir + "/cascade." + std::to_string(long(started.pid));
        program_output r = finish_program(started, 60);
        EXPECT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err,
                  "relay_" + std::string(relay.label) + ": open " + name + ": " + c.error + "\n");
        EXPECT_GT(errors_of(r, relay.test_name), 0) << r.out;
    }
}

TEST_P(FileRelay, TextsAreTheProgramsOwn) {
    const file_relay relay = GetParam();
    program_output r = run(relay.path, {"-x"});
    EXPECT_EQ(r.exit_code(), 0);
    std::string tail = std::string(relay.usage) + "\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

    test_dir dir{"relay"};
    program_output named =
        run(relay.path, {"-d", dir.path(), "-1", "-B", "4", "-C", "1", "-D", "0", "-H"});
    EXPECT_EQ(named.exit_code(), 0) << named.err;
    EXPECT_TRUE(result_of(named, relay.test_name)) << named.out;
}

// The path "<dir>/cascade.<pid>" has to fit 1024 bytes with its terminating
// zero.  The pid is the program's own, so the child builds the argument
// after the fork, just before it becomes the program.
TEST_P(FileRelay, PathOfMoreThan1023CharactersIsRefused) {
    const file_relay relay = GetParam();
    for (size_t length : {size_t(1023), size_t(1024)}) {
        test_dir dir{"relay"};
        program_launch launch;
        launch.path = relay.path;
        std::string base = dir.path();
        std::string program = relay.path;
        launch.in_child = [base, program, length] {
            std::string d = dir_for_path_length(base, long(getpid()), length);
            execl(program.c_str(), program.c_str(), "-d", d.c_str(), "-B", "20", "-C", "2", "-D",
                  "1", static_cast<char *>(nullptr));
            _exit(127);
        };
        program_output r = run_program(launch, 60);
        if (length == 1023) {
            EXPECT_EQ(r.exit_code(), 0) << r.err;
            EXPECT_EQ(errors_of(r, relay.test_name), 0) << r.out;
        } else {
            EXPECT_EQ(r.exit_code(), 1);
            EXPECT_NE(r.err.find("-d directory too long"), std::string::npos) << r.err;
            EXPECT_FALSE(find_result_line(r.out)) << r.out;
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << length;
    }
}

INSTANTIATE_TEST_SUITE_P(All, FileRelay, testing::ValuesIn(relays),
                         [](const testing::TestParamInfo<file_relay> &p) {
                             return std::string(p.param.label);
                         });

// ---- a name planted where the lock file goes ----

enum class plant { symlink_to_file, dangling_symlink, hard_link };

struct plant_case {
    file_relay relay;
    plant kind;
};

const char *plant_label(plant k) {
    return k == plant::symlink_to_file    ? "symlink"
           : k == plant::dangling_symlink ? "dangling"
                                          : "hardlink";
}

void PrintTo(const plant_case &c, std::ostream *os) {
    *os << c.relay.label << "_" << plant_label(c.kind);
}

class PlantedName : public testing::TestWithParam<plant_case> {};

TEST_P(PlantedName, IsNeverFollowedTruncatedOrRemoved) {
    const plant_case c = GetParam();
    test_dir dir{"relay"}, elsewhere{"relay"};
    const std::string target = elsewhere.path() + "/precious";
    const std::string missing = elsewhere.path() + "/absent";
    const std::string content = "not the benchmark's to touch\n";
    { std::ofstream(target, std::ios::binary) << content; }
    timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), old_times, 0), 0);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);

    // The child plants the name with its own pid, which the program keeps.
    program_launch launch;
    launch.path = c.relay.path;
    launch.argv = with({c.relay.path, "-d", dir.path(), "-P", "2", "-T", "2"}, small);
    const std::string where = dir.path();
    const plant kind = c.kind;
    launch.in_child = [where, target, missing, kind] {
        std::string name = where + "/cascade." + std::to_string(long(getpid()));
        int rc = kind == plant::symlink_to_file    ? symlink(target.c_str(), name.c_str())
                 : kind == plant::dangling_symlink ? symlink(missing.c_str(), name.c_str())
                                                   : link(target.c_str(), name.c_str());
        if (rc != 0) _exit(126);
    };
    started_program started = start_program(launch);
    const std::string name = "cascade." + std::to_string(long(started.pid));
    program_output r = finish_program(started, 60);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_GT(errors_of(r, c.relay.test_name), 0) << "the refused open must show as errors";

    EXPECT_EQ(dir.entries(), std::vector<std::string>{name}) << "the planted name must stay";
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(read_file(target), content);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a dangling link must not be followed";
    struct stat planted;
    ASSERT_EQ(lstat((dir.path() + "/" + name).c_str(), &planted), 0);
    if (c.kind == plant::hard_link)
        EXPECT_EQ(planted.st_ino, before.st_ino);
    else
        EXPECT_TRUE(S_ISLNK(planted.st_mode));
}

std::vector<plant_case> plant_cases() {
    std::vector<plant_case> cases;
    for (const file_relay &relay : relays)
        for (plant k : {plant::symlink_to_file, plant::dangling_symlink, plant::hard_link})
            cases.push_back({relay, k});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(All, PlantedName, testing::ValuesIn(plant_cases()),
                         [](const testing::TestParamInfo<plant_case> &p) {
                             return std::string(p.param.relay.label) + "_" +
                                    plant_label(p.param.kind);
                         });

// ---- the open-file limit of the per-slot members ----

class SlotFileLimit : public testing::TestWithParam<file_relay> {};

TEST_P(SlotFileLimit, IsRaisedToTwiceTheRingPlusTen) {
    const file_relay relay = GetParam();
    test_dir dir{"relay"};
    program_launch launch;
    launch.path = relay.path;
    launch.argv = {relay.path, "-d",   dir.path(), "-P", "2",  "-T", "2",
                   "-D",       "2000", "-B",       "20", "-C", "1"};
    launch.in_child = [] {
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 12;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    };
    started_program started = start_program(launch);
    // The driver raises its own limit before it forks; a zombie's limits stay
    // readable until it is reaped, so the wait cannot miss it.
    long seen = -1;
    bool raised = wait_until(30, [&] { return (seen = soft_open_files(started.pid)) == 18; });
    program_output r = finish_program(started, 60);
    EXPECT_TRUE(raised) << "the soft limit never showed 18; last seen " << seen;
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(PerSlot, SlotFileLimit, testing::Values(relays[1], relays[2]),
                         [](const testing::TestParamInfo<file_relay> &p) {
                             return std::string(p.param.label);
                         });

}  // namespace
