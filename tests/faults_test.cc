// Runs that end cleanly whatever happens to them: a worker killed mid-run,
// signals to the driver or its whole process group, a driver killed outright,
// threads or processes that cannot be created, and bad input.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "proc.h"
#include "relay_scratch.h"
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
        scratch_dir dir;
        ASSERT_FALSE(dir.path.empty());
        program_launch launch;
        launch.path = c.path;
        launch.argv = {c.path, "-d", dir.path, "-P", "2", "-T", "2", "-D", "60000", "-B", "20"};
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

// Runs the program as an unprivileged user allowed two more tasks than it has.
program_output run_with_two_tasks(const std::string &path, std::vector<std::string> args) {
    program_launch launch;
    launch.path = path;
    launch.argv = {path};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    int budget = tasks_of(nobody) + 2;
    launch.in_child = [budget] {
        rlimit l{rlim_t(budget), rlim_t(budget)};
        if (setrlimit(RLIMIT_NPROC, &l) != 0 || setgroups(0, nullptr) != 0 || setgid(nobody) != 0 ||
            setuid(nobody) != 0)
            _exit(126);
    };
    return run_program(launch, 30);
}

}  // namespace

class TaskLimit : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        program_output probe = run_with_two_tasks(NBIO_TOGGLE_PATH, {"-V"});
        if (probe.exit_code() != 0)
            GTEST_SKIP() << "user " << nobody << " cannot run the program: " << probe.err;
    }
};

TEST_F(TaskLimit, ThreadThatCannotBeCreated) {
    program_output o = run_with_two_tasks(RELAY_TLOCK_PATH, {"-T", "8", "-D", "60000", "-B", "20"});
    EXPECT_EQ(o.exit_code(), 1);
    EXPECT_TRUE(std::regex_search(o.err, std::regex(R"(^pthread_create: .+\n)")));
    EXPECT_TRUE(
        std::regex_search(o.err, std::regex(R"(worker 0 \(pid \d+\) exited with status 1\n$)")))
        << o.err;
    EXPECT_EQ(o.out, "");

    program_output single = run_with_two_tasks(RELAY_TLOCK_PATH, {"-1", "-T", "8", "-D", "60000"});
    EXPECT_EQ(single.exit_code(), 1);
    EXPECT_TRUE(std::regex_match(single.err, std::regex(R"(pthread_create: .+\n)"))) << single.err;
}

TEST_F(TaskLimit, ForkThatFailsAfterSomeWorkersExist) {
    program_output o = run_with_two_tasks(RELAY_TLOCK_PATH, {"-P", "4", "-D", "60000", "-B", "20"});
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
