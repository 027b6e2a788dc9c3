// SPDX-License-Identifier: Apache-2.0
// Runs that end cleanly whatever happens to them: a worker killed mid-run,
// signals to the driver or its whole process group, a driver killed outright,
// threads or processes that cannot be created, and bad input.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "files.h"
#include "proc.h"
#include "relay_paths.h"
#include "result_line.h"
#include "run.h"

namespace {

// The run of a program that would go on for a minute: tiny batches, long -D.
struct fault_program {
    const char *name;
    std::string path;
};

void PrintTo(const fault_program &p, std::ostream *os) {
    *os << p.name;
}

std::vector<fault_program> fault_programs() {
    return {{"nbio_toggle", NBIO_TOGGLE_PATH},
            {"relay_tlock", RELAY_TLOCK_PATH},
            {"relay_wakeup", RELAY_WAKEUP_PATH},
            {"conn_teardown", CONN_TEARDOWN_PATH}};
}

// A worker its driver did not reap comes back to this subreaper when the
// driver ends; a driver that reaped them all leaves it no child of the group.
bool orphans_came_back(pid_t pgid) {
    return waitpid(-pgid, nullptr, WNOHANG) != -1 || errno != ECHILD;
}

class Faults : public testing::TestWithParam<fault_program> {
  protected:
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

    started_program start(std::vector<std::string> args) {
        program_launch launch;
        launch.path = GetParam().path;
        launch.argv = {launch.path};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        return start_program(launch);
    }
    std::vector<std::string> long_run(const char *procs) {
        return {"-P", procs, "-D", "60000", "-B", "20"};
    }
};

}  // namespace

TEST_P(Faults, KilledWorkerEndsTheRun) {
    started_program p = start(long_run("3"));
    std::vector<pid_t> workers = wait_for_children(p.pid, 3);
    ASSERT_EQ(workers.size(), 3u);
    pid_t victim = workers[1];
    kill(victim, SIGKILL);
    double killed_at = monotonic_seconds();
    program_output o = finish_program(p, 30);
    EXPECT_LT(monotonic_seconds() - killed_at, 2.0);
    EXPECT_EQ(o.exit_code(), 1);
    std::regex line(R"(worker [0-2] \(pid )" + std::to_string(victim) +
                    R"(\) was killed by signal 9\n)");
    EXPECT_TRUE(std::regex_match(o.err, line)) << o.err;
    EXPECT_EQ(o.out, "") << "no result line";
    EXPECT_FALSE(orphans_came_back(p.pid)) << "the driver reaps its workers before it exits";
    EXPECT_TRUE(group_gone(p.pid, 2));
}

TEST_P(Faults, StopSignalsEndEveryWorkerAndTheDriver) {
    struct {
        int sig;
        bool whole_group;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
    for (const auto &c : cases) {
        started_program p = start(long_run("2"));
        ASSERT_EQ(wait_for_children(p.pid, 2).size(), 2u);
        kill(c.whole_group ? -p.pid : p.pid, c.sig);
        program_output o = finish_program(p, 30);
        EXPECT_EQ(o.signal(), c.sig) << "the driver ends by the signal it received";
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "") << "no worker line for workers of the same Ctrl-C";
        EXPECT_FALSE(orphans_came_back(p.pid)) << "the driver reaps its workers first";
        EXPECT_TRUE(group_gone(p.pid, 1)) << c.sig;
    }
}

TEST_P(Faults, KilledDriverLeavesNoWorker) {
    started_program p = start(long_run("2"));
    ASSERT_EQ(wait_for_children(p.pid, 2).size(), 2u);
    kill(p.pid, SIGKILL);
    program_output o = finish_program(p, 30);
    EXPECT_EQ(o.signal(), SIGKILL);
    EXPECT_TRUE(group_gone(p.pid, 2)) << "workers follow their driver";
}

INSTANTIATE_TEST_SUITE_P(Programs, Faults, testing::ValuesIn(fault_programs()),
                         [](const auto &param_info) { return param_info.param.name; });

// The file relays remove each name right after creating it, so a run killed
// any way after its set-up leaves its -d directory empty.
TEST(FileRelayKilled, LeavesTheDirectoryEmpty) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    enum class victim { worker, driver };
    struct {
        const char *name;
        std::string path;
        victim target;
        int sig;
    } cases[] = {
        {"relay_rangelock", RELAY_RANGELOCK_PATH, victim::worker, SIGKILL},
        {"relay_rangelock", RELAY_RANGELOCK_PATH, victim::driver, SIGKILL},
        {"relay_rangelock", RELAY_RANGELOCK_PATH, victim::driver, SIGTERM},
        {"relay_seclock", RELAY_SECLOCK_PATH, victim::worker, SIGKILL},
        {"relay_seclock", RELAY_SECLOCK_PATH, victim::driver, SIGKILL},
        {"relay_seclock", RELAY_SECLOCK_PATH, victim::driver, SIGTERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.target == victim::worker ? " worker " : " driver ") +
                     strsignal(c.sig));
        test_dir dir{"relay"};
        ASSERT_FALSE(dir.path().empty());
        program_launch launch;
        launch.path = c.path;
        launch.argv = {c.path, "-d", dir.path(), "-P", "2", "-T", "2", "-D", "60000", "-B", "20"};
        started_program p = start_program(launch);
        std::vector<pid_t> workers = wait_for_children(p.pid, 2);
        ASSERT_EQ(workers.size(), 2u);
        kill(c.target == victim::worker ? workers[0] : p.pid, c.sig);
        program_output o = finish_program(p, 30);
        if (c.target == victim::worker)
            EXPECT_EQ(o.exit_code(), 1) << o.err;
        else
            EXPECT_EQ(o.signal(), c.sig);
        EXPECT_TRUE(group_gone(p.pid, 2));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}

namespace {

constexpr uid_t nobody = 65534;

int tasks_of(uid_t uid) {
    int n = 0;
    DIR *dir = opendir("/proc");
    while (dirent *e = dir ? readdir(dir) : nullptr) {
        char *end;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool mine = false;
        int threads = 0;
        while (std::getline(in, line)) {
            if (line.rfind("Uid:", 0) == 0) mine = std::stol(line.substr(4)) == long(uid);
            if (line.rfind("Threads:", 0) == 0) threads = std::stoi(line.substr(8));
        }
        if (mine) n += threads;
    }
    if (dir) closedir(dir);
    return n;
}

// A process of the unprivileged user that lives as long as the object: with
// it, the user has at least one task before a program starts, so that a
// limit can admit -T n and still leave the run one task short.
struct nobody_task {
    pid_t pid = -1;
    int release = -1;

    nobody_task() {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(hold[1]);
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(1);
            char c = 1;
            if (write(ready[1], &c, 1) != 1) _exit(1);
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        release = hold[1];
        char c;
        if (pid < 0 || read(ready[0], &c, 1) != 1) pid = -1;
        close(ready[0]);
    }
    ~nobody_task() {
        if (release >= 0) close(release);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    nobody_task(const nobody_task &) = delete;
    nobody_task &operator=(const nobody_task &) = delete;
};

// The launch of a program as the unprivileged user; `before` runs first,
// still with root's privileges.
program_launch as_nobody(const std::string &path, std::vector<std::string> args,
                         std::function<void()> before = nullptr) {
    program_launch launch;
    launch.path = runnable_by_anyone(path);
    launch.argv = {launch.path};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in_child = [before] {
        if (before) before();
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
    };
    return launch;
}

// Runs the program as the unprivileged user with an RLIMIT_NPROC one task
// short of what the run needs on top of the user's tasks: `tasks` is every
// process and thread of the run, driver included.
program_output run_one_task_short(const std::string &path, std::vector<std::string> args,
                                  int tasks) {
    nobody_task holder;
    int limit = tasks_of(nobody) + tasks - 1;
    return run_program(as_nobody(path, args,
                                 [limit] {
                                     rlimit l{rlim_t(limit), rlim_t(limit)};
                                     if (setrlimit(RLIMIT_NPROC, &l) != 0) _exit(126);
                                 }),
                       30);
}

}  // namespace

class TaskLimit : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // Room for a helper task a sanitizer may start at exit.
        program_output probe = run_one_task_short(NBIO_TOGGLE_PATH, {"-V"}, 3);
        if (probe.exit_code() != 0)
            GTEST_SKIP() << "user " << nobody << " cannot run the program: " << probe.err;
    }
};

// Each limit admits -P x -T, which every run needs, but not the run's tasks:
// the driver, and the user's tasks already there.
TEST_F(TaskLimit, ThreadThatCannotBeCreated) {
    program_output o =
        run_one_task_short(RELAY_TLOCK_PATH, {"-T", "8", "-D", "60000", "-B", "20"}, 8 + 1);
    EXPECT_EQ(o.exit_code(), 1);
    EXPECT_TRUE(std::regex_search(o.err, std::regex(R"(^pthread_create: .+\n)")));
    EXPECT_TRUE(
        std::regex_search(o.err, std::regex(R"(worker 0 \(pid \d+\) exited with status 1\n$)")))
        << o.err;
    EXPECT_EQ(o.out, "");

    program_output single =
        run_one_task_short(RELAY_TLOCK_PATH, {"-1", "-T", "8", "-D", "60000"}, 8);
    EXPECT_EQ(single.exit_code(), 1);
    EXPECT_TRUE(std::regex_match(single.err, std::regex(R"(pthread_create: .+\n)"))) << single.err;
}

TEST_F(TaskLimit, ForkThatFailsAfterSomeWorkersExist) {
    program_output o =
        run_one_task_short(RELAY_TLOCK_PATH, {"-P", "4", "-D", "60000", "-B", "20"}, 4 + 1);
    EXPECT_EQ(o.exit_code(), 1);
    EXPECT_TRUE(std::regex_match(o.err, std::regex(R"(fork: .+\n)"))) << o.err;
    EXPECT_EQ(o.out, "");
}

TEST(BadInput, EndsInADefinedWay) {
    const std::string program = NBIO_TOGGLE_PATH;
    struct {
        std::vector<std::string> args;
        int status;
        int min_samples;
        int batch;
    } cases[] = {
        {{"-B", "99999999999"}, 0, 1, -1},  // malformed: empty batches
        {{"-B", "-1", "-D", "-5"}, 0, 102, -1},
        {{"-B", "-1", "-D", "99999999999"}, 0, 102, -1},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-H");
        program_output o = run(program, args, 30);
        EXPECT_EQ(o.exit_code(), c.status) << c.args[1] << o.err;
        std::vector<std::string> lines = split_lines(o.out);
        ASSERT_EQ(lines.size(), 1u) << o.out;
        std::optional<result_line> r = parse_result_line(lines[0]);
        ASSERT_TRUE(r) << o.out;
        EXPECT_GE(r->samples, c.min_samples) << "the deadline has already passed";
        EXPECT_EQ(r->errors, 0);
        EXPECT_EQ(r->batch, c.batch);
    }
}

TEST(BadInput, RejectedModuleLettersPrintTheUsage) {
    struct {
        std::string path;
        const char *letter;
        const char *note;
    } cases[] = {
        {RELAY_TLOCK_PATH, "-s", "notes: thread cascade using pthread_mutexes\n\n"},
        {RELAY_WAKEUP_PATH, "-x", "notes: thread cascade using pthread_conds\n\n"},
    };
    for (const auto &c : cases) {
        program_output o = run(c.path, {c.letter}, 30);
        EXPECT_EQ(o.exit_code(), 0) << c.letter;
        EXPECT_EQ(o.out.rfind("usage: ", 0), 0u) << o.out;
        EXPECT_TRUE(o.out.size() > strlen(c.note) &&
                    o.out.compare(o.out.size() - strlen(c.note), std::string::npos, c.note) == 0)
            << o.out;
    }
}

// ---- participant counts the machine cannot hold ----

namespace {

long long number_in(const std::string &path) {
    std::ifstream in(path);
    long long n = -1;
    if (!(in >> n)) return -1;
    return n;
}

// The smallest pids.max from this process's cgroup up to its hierarchy's
// root, at the usual mount points of cgroup v2 and of v1's pids controller.
long long cgroup_pids_max() {
    long long smallest = -1;
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::stringstream fields(line);
        for (std::string part; std::getline(fields, part, ':');) parts.push_back(part);
        if (parts.size() < 3) continue;
        std::vector<std::string> bases;
        if (parts[0] == "0" && parts[1].empty())
            bases = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
        else if (("," + parts[1] + ",").find(",pids,") != std::string::npos)
            bases = {"/sys/fs/cgroup/pids"};
        for (const std::string &base : bases) {
            for (std::string dir = parts[2];;) {
                long long n = number_in(base + (dir == "/" ? "" : dir) + "/pids.max");
                if (n >= 0 && (smallest < 0 || n < smallest)) smallest = n;
                size_t slash = dir.rfind('/');
                if (dir == "/" || slash == std::string::npos) break;
                dir = slash == 0 ? "/" : dir.substr(0, slash);
            }
        }
    }
    return smallest;
}

struct known_limit {
    std::string name;
    long long value;
};

// What the test can read of the limits the program checks, this user's own
// RLIMIT_NPROC left out.
std::vector<known_limit> system_limits() {
    std::vector<known_limit> limits = {
        {"kernel.threads-max", number_in("/proc/sys/kernel/threads-max")},
        {"kernel.pid_max", number_in("/proc/sys/kernel/pid_max")},
        {"cgroup pids.max", cgroup_pids_max()}};
    std::vector<known_limit> known;
    for (const known_limit &l : limits)
        if (l.value > 0 && l.value < 1073741818) known.push_back(l);
    return known;
}

// Whether anything but the program joined its process group, or it ever ran a
// second thread, while it ran.
struct group_watch {
    pid_t leader;
    std::atomic<bool> done{false};
    std::atomic<bool> other_task{false};
    std::thread watcher;

    explicit group_watch(pid_t pid) : leader(pid) {
        watcher = std::thread([this] {
            while (!done) {
                for (pid_t kid : children_of(leader))
                    if (getpgid(kid) == leader) other_task = true;
                DIR *tasks = opendir(("/proc/" + std::to_string(leader) + "/task").c_str());
                int n = 0;
                while (dirent *e = tasks ? readdir(tasks) : nullptr)
                    if (e->d_name[0] != '.') ++n;
                if (tasks) closedir(tasks);
                if (n > 1) other_task = true;
            }
        });
    }
    ~group_watch() {
        done = true;
        watcher.join();
    }
};

}  // namespace

class RunawayCount : public testing::Test {
  protected:
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

    // Starts nbio_toggle with -P procs -T threads and expects the refusal
    // that names `limit`, with nothing started.
    void expect_refusal(const std::vector<std::string> &args, long long count,
                        const known_limit &limit, std::function<void()> in_child = nullptr) {
        SCOPED_TRACE(args[1] + (args.size() > 3 ? " x " + args[3] : ""));
        program_launch launch;
        // Some cases drop to an unprivileged user.
        launch.path = runnable_by_anyone(NBIO_TOGGLE_PATH);
        launch.argv = {launch.path};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        // LeakSanitizer checks at exit from a task of its own, which is no
        // worker of the program's.  (The test has one thread until the
        // watcher starts, so the child may allocate.)
        const char *asan = std::getenv("ASAN_OPTIONS");
        std::string no_leak_check = (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
        launch.in_child = [in_child, no_leak_check] {
            if (in_child) in_child();
            setenv("ASAN_OPTIONS", no_leak_check.c_str(), 1);
        };
        started_program p = start_program(launch);
        program_output o;
        bool other_task;
        {
            group_watch watch(p.pid);
            o = finish_program(p, 5);
            other_task = watch.other_task;
        }
        EXPECT_FALSE(o.timed_out);
        EXPECT_EQ(o.exit_code(), 1);
        EXPECT_EQ(o.err, "nbio_toggle: -P x -T = " + std::to_string(count) +
                             " participants, more than the system's limit of " +
                             std::to_string(limit.value) + " tasks (" + limit.name + ")\n");
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(other_task) << "no worker process or thread may start";
        EXPECT_FALSE(orphans_came_back(p.pid));
    }

    // Each count is one more than a limit, as -P, as -T and as a product of
    // both; the program must name the smallest limit the count exceeds.
    void expect_refusals(std::vector<known_limit> limits, long long over,
                         std::function<void()> in_child = nullptr) {
        long long n = over + 1;
        known_limit smallest{"", -1};
        for (const known_limit &l : limits)
            if (l.value < n && (smallest.value < 0 || l.value < smallest.value)) smallest = l;
        ASSERT_GE(smallest.value, 0);
        long long half = (n + 1) / 2;
        expect_refusal({"-P", std::to_string(n)}, n, smallest, in_child);
        expect_refusal({"-T", std::to_string(n)}, n, smallest, in_child);
        expect_refusal({"-P", "2", "-T", std::to_string(half)}, 2 * half, smallest, in_child);
    }
};

TEST_F(RunawayCount, OneMoreThanEachLimitIsRefused) {
    std::vector<known_limit> limits = system_limits();
    if (limits.empty()) GTEST_SKIP() << "no limit on tasks can be read here";
    for (const known_limit &l : limits) {
        SCOPED_TRACE(l.name);
        expect_refusals(limits, l.value);
    }
}

TEST_F(RunawayCount, RlimitNprocOfAnUnprivilegedUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
    constexpr long long nproc = 50;
    auto lowered = [] {
        rlimit l{rlim_t(nproc), rlim_t(nproc)};
        if (setrlimit(RLIMIT_NPROC, &l) != 0 || setgroups(0, nullptr) != 0 || setgid(nobody) != 0 ||
            setuid(nobody) != 0)
            _exit(126);
    };
    std::vector<known_limit> limits = system_limits();
    limits.push_back({"RLIMIT_NPROC", nproc});
    expect_refusals(limits, nproc, lowered);
}

namespace {

// Leaves this process, on its next exec, with the one capability cap (or
// none, for cap -1): the ambient set carries it across the exec.
bool keep_only_capability(int cap) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (cap >= 0) {
        uint32_t bit = 1u << (cap % 32);
        data[cap / 32] = {bit, bit, bit};
    }
    if (syscall(SYS_capset, &header, data) != 0) return false;
    return cap < 0 || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) == 0;
}

bool have_capability(int cap) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> cap) & 1;
    return false;
}

}  // namespace

// The kernel does not hold uid 0, CAP_SYS_RESOURCE or CAP_SYS_ADMIN to
// RLIMIT_NPROC, so neither may the program: each run here has 3
// participants under a limit of 2, and ends normally.
TEST_F(RunawayCount, RlimitNprocDoesNotHoldAnExemptProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    enum class who { root, root_without_capabilities, nobody_sys_resource, nobody_sys_admin };
    for (who w : {who::root, who::root_without_capabilities, who::nobody_sys_resource,
                  who::nobody_sys_admin}) {
        const char *names[] = {"root", "root without capabilities", "nobody with CAP_SYS_RESOURCE",
                               "nobody with CAP_SYS_ADMIN"};
        SCOPED_TRACE(names[int(w)]);
        int cap = w == who::nobody_sys_resource ? CAP_SYS_RESOURCE : CAP_SYS_ADMIN;
        if (w >= who::nobody_sys_resource && !have_capability(cap)) continue;  // not ours to give
        program_launch launch;
        launch.path = runnable_by_anyone(NBIO_TOGGLE_PATH);
        launch.argv = {launch.path, "-T", "3", "-C", "2", "-D", "1", "-B", "40", "-H"};
        launch.in_child = [w, cap] {
            rlimit l{2, 2};
            if (setrlimit(RLIMIT_NPROC, &l) != 0) _exit(126);
            if (w == who::root) return;
            if (w == who::root_without_capabilities) {
                // An exec as root grants what the bounding set still holds.
                for (int c = 0; c < 64; ++c) prctl(PR_CAPBSET_DROP, c, 0, 0, 0);
                if (!keep_only_capability(-1)) _exit(126);
                return;
            }
            if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
                setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(126);
            if (!keep_only_capability(cap)) _exit(126);
        };
        program_output o = run_program(launch, 30);
        EXPECT_EQ(o.exit_code(), 0) << o.err;
        EXPECT_EQ(o.err, "");
        std::vector<std::string> f = split_fields(o.out);
        ASSERT_EQ(f.size(), 7u) << o.out;
        EXPECT_EQ(f[2], "3");
    }
}

// A stop signal that arrives while the workers are being forked ends the run
// at once: the program's fork reports each worker and sends the driver a
// SIGTERM after the nth, which the driver must act on before its next fork.
TEST(StopWhileForking, EndsAtOnceAndReapsTheWorkersStarted) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (int nth : {1, 3}) {
        SCOPED_TRACE(nth);
        program_launch launch;
        launch.path = RELAY_TLOCK_FAULTY_PATH;
        launch.argv = {launch.path, "-P", "20", "-D", "60000", "-B", "20"};
        launch.in_child = [nth] {
            setenv("DRAVIK_TEST_FAULT", ("stop:" + std::to_string(nth)).c_str(), 1);
        };
        started_program p = start_program(launch);
        program_output o = finish_program(p, 5);
        EXPECT_EQ(o.signal(), SIGTERM) << o.err;
        std::vector<std::string> forked = split_lines(o.err);
        EXPECT_EQ(forked.size(), size_t(nth)) << o.err;
        for (const std::string &line : forked)
            EXPECT_TRUE(std::regex_match(line, std::regex(R"(forked \d+)"))) << line;
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(orphans_came_back(p.pid)) << "the driver reaps the workers it started";
        EXPECT_TRUE(group_gone(p.pid, 2));
    }
}

// ---- allocations and mappings that fail ----

// The relays' slot mappings and the driver's tables, each made to fail in
// turn: a message names the call, status 1, nothing runs.
TEST(AllocationFailure, EndsWithAMessageNeverAnAbort) {
    struct {
        const char *program;
        std::string path;
        const char *fault;
        const char *message;
    } cases[] = {
        {"relay_tlock", RELAY_TLOCK_FAULTY_PATH, "", "mmap: Cannot allocate memory\n"},
        {"relay_wakeup", RELAY_WAKEUP_FAULTY_PATH, "", "mmap: Cannot allocate memory\n"},
        {"relay_wakeup", RELAY_WAKEUP_FAULTY_PATH, "mmap:2", "mmap: Cannot allocate memory\n"},
        {"relay_wakeup", RELAY_WAKEUP_FAULTY_PATH, "mmap:3", "mmap: Cannot allocate memory\n"},
        {"relay_tlock", RELAY_TLOCK_FAULTY_PATH, "mmap:2", "mmap(tsd): Cannot allocate memory\n"},
        {"relay_tlock", RELAY_TLOCK_FAULTY_PATH, "mmap:3",
         "barrier_create(): Cannot allocate memory\n"},
        {"relay_tlock", RELAY_TLOCK_FAULTY_PATH, "calloc:1",
         "malloc(pids): Cannot allocate memory\n"},
        {"relay_tlock", RELAY_TLOCK_FAULTY_PATH, "calloc:2",
         "malloc(tids): Cannot allocate memory\n"},
        {"relay_tlock", RELAY_TLOCK_FAULTY_PATH, "calloc:3",
         "malloc(alive): Cannot allocate memory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.fault);
        program_launch launch;
        launch.path = c.path;
        launch.argv = {c.program, "-P", "2", "-T", "2", "-D", "60000", "-B", "20"};
        std::string fault = c.fault;
        launch.in_child = [fault] {
            if (!fault.empty()) setenv("DRAVIK_TEST_FAULT", fault.c_str(), 1);
        };
        program_output o = run_program(launch, 5);
        EXPECT_EQ(o.exit_code(), 1);
        EXPECT_EQ(o.err, c.message);
        EXPECT_EQ(o.out, "");
    }
}

// ---- the open-file limit ----

// An unprivileged user whose hard limit is below what the run needs is told
// by how much; relay_seclock and relay_wholelock need 2 x P x T + 10
// descriptors, conn_teardown 3 x B x T + 10 (B derived: 20000).
TEST(OpenFileLimit, RefusalSaysWhatIsNeededAndWhatHolds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
    test_dir dir{"relay", "/tmp"};
    struct {
        const char *program;
        std::string path;
        std::vector<std::string> args;
        int hard;
        int needed;
    } cases[] = {
        {"relay_seclock", RELAY_SECLOCK_PATH, {"-d", dir.path(), "-T", "40"}, 64, 90},
        {"relay_wholelock",
         RELAY_WHOLELOCK_PATH,
         {"-d", dir.path(), "-P", "2", "-T", "20"},
         64,
         90},
        {"conn_teardown", CONN_TEARDOWN_PATH, {"-B", "0"}, 1024, 60010},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-D", "60000"});
        int hard = c.hard;
        program_output o = run_program(as_nobody(c.path, args,
                                                 [hard] {
                                                     rlimit l{rlim_t(hard), rlim_t(hard)};
                                                     if (setrlimit(RLIMIT_NOFILE, &l) != 0)
                                                         _exit(126);
                                                 }),
                                       5);
        EXPECT_EQ(o.exit_code(), 3);
        EXPECT_EQ(o.err, "setrlimit: Operation not permitted\n" + std::string(c.program) +
                             ": needs " + std::to_string(c.needed) +
                             " open files, but the limit is " + std::to_string(c.hard) +
                             " (hard limit): use fewer participants or a smaller batch, or raise "
                             "the limit\n");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}
