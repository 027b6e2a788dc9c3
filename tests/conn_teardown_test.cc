// SPDX-License-Identifier: Apache-2.0
// conn_teardown's whole runs watched from outside through /proc: which ports
// the program listens on, which descriptors it closes, and the open-file
// limit it asks for; the look-up and the port search in namespaces of their
// own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "localhost.h"
#include "proc.h"
#include "result_line.h"
#include "run.h"

namespace {

const std::string program = CONN_TEARDOWN_PATH;

// A socket listening on 127.0.0.1:port, or -1.  SO_REUSEADDR, because the
// runs before leave ports in TIME_WAIT.
int listen_on(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 5) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool can_listen_on(int port) {
    int fd = listen_on(port);
    if (fd != -1) close(fd);
    return fd != -1;
}

// Waits, for as long as a loaded machine may need, until the run listens on
// `count` sockets or has ended; the ports seen last.  The caller checks the
// count.
std::vector<int> wait_for_listeners(pid_t pgid, size_t count) {
    std::vector<int> ports;
    wait_until(30, [&] {
        proc_stat driver;
        bool ended = !read_proc_stat(pgid, &driver) || driver.state == 'Z';
        return (ports = listening_ports(pgid)).size() >= count || ended;
    });
    return ports;
}

// Samples the run's listening sockets until it has ended; the most seen at once.
size_t most_listeners_until_exit(pid_t pid) {
    size_t most = 0;
    bool ended =
        sample_until_exit(pid, 60, [&] { most = std::max(most, listening_ports(pid).size()); });
    EXPECT_TRUE(ended) << "the run did not end within a minute";
    return most;
}

std::string perror_line(const char *call, int error) {
    return std::string(call) + ": " + std::strerror(error) + "\n";
}

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

program_launch conn_teardown(const std::vector<std::string> &args) {
    program_launch launch;
    launch.path = program;
    launch.argv.push_back(program);
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    return launch;
}

// ---- whole runs ----

TEST(ConnTeardown, UsageShowsDefaultBatchAndNote) {
    program_output out = run(program, {"-?"});
    EXPECT_EQ(out.exit_code(), 0);
    EXPECT_NE(out.out.find("[-B batch-size (default 256)]"), std::string::npos) << out.out;
    std::vector<std::string> lines = split_lines(out.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "notes: measures close() on local TCP connections");
}

struct layout_case {
    const char *name;
    std::vector<std::string> args;
    int procs, threads, batch;
};

void PrintTo(const layout_case &k, std::ostream *os) {
    *os << k.name;
}

class ConnRuns : public ::testing::TestWithParam<layout_case> {};

// Every participant listens on ports of its own for the whole run, every
// batch counts B closes without error, and the run leaves nothing behind.
TEST_P(ConnRuns, DistinctPortsNoErrorsNothingLeft) {
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    const layout_case &k = GetParam();
    std::vector<std::string> args = k.args;
    args.insert(args.end(), {"-C", "5", "-D", "1000"});
    started_program run = start_program(conn_teardown(args));
    size_t want = size_t(k.procs) * size_t(k.threads) * size_t(k.batch);
    std::vector<int> ports = wait_for_listeners(run.pid, want);
    program_output out = finish_program(run, 60);

    ASSERT_TRUE(out.exited()) << out.err;
    EXPECT_EQ(out.exit_code(), 0);
    EXPECT_EQ(out.err, "");
    std::optional<result_line> r = find_result_line(out.out);
    ASSERT_TRUE(r) << out.out;
    EXPECT_EQ(r->name, "conn_teardown");
    EXPECT_EQ(r->procs, k.procs);
    EXPECT_EQ(r->threads, k.threads);
    EXPECT_TRUE(std::isfinite(r->usecs)) << r->usecs;
    EXPECT_GE(r->samples, 5);
    EXPECT_EQ(r->errors, 0);
    EXPECT_EQ(r->batch, k.batch);

    EXPECT_EQ(ports.size(), want) << "listening sockets seen before the run ended";
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size()) << "a shared port";
    for (int port : ports) EXPECT_GE(port, 12345);

    EXPECT_TRUE(group_gone(run.pid, 10)) << "processes of the run still exist";
    for (int port : ports) EXPECT_TRUE(can_listen_on(port)) << "port " << port;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ConnRuns,
    ::testing::Values(layout_case{"threads", {"-B", "4", "-T", "2"}, 1, 2, 4},
                      layout_case{"processes", {"-B", "4", "-P", "2"}, 2, 1, 4},
                      layout_case{"many_threads", {"-T", "8", "-B", "16"}, 1, 8, 16},
                      layout_case{
                          "processes_and_threads", {"-P", "4", "-T", "2", "-B", "16"}, 4, 2, 16}),
    case_name<layout_case>);

// Named ThreadsOnly: CI also runs these under ThreadSanitizer.
INSTANTIATE_TEST_SUITE_P(ThreadsOnly, ConnRuns,
                         ::testing::Values(layout_case{
                             "single_process", {"-1", "-T", "4", "-B", "4"}, 1, 4, 4}),
                         case_name<layout_case>);

TEST(ConnTeardown, PortTakenByAnotherProgramIsSkippedSilently) {
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    for (int port = 12345; port <= 12348; ++port) {
        if (!can_listen_on(port)) GTEST_SKIP() << "port " << port << " is in use here";
    }
    int taken = listen_on(12346);
    ASSERT_NE(taken, -1);
    started_program run = start_program(conn_teardown({"-1", "-B", "3", "-C", "5", "-D", "1000"}));
    std::vector<int> ports = wait_for_listeners(run.pid, 3);
    program_output out = finish_program(run, 60);
    close(taken);

    EXPECT_EQ(out.exit_code(), 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(ports, (std::vector<int>{12345, 12347, 12348}));
    std::optional<result_line> r = find_result_line(out.out);
    ASSERT_TRUE(r) << out.out;
    EXPECT_EQ(r->errors, 0);
}

class NoBatch : public ::testing::TestWithParam<std::vector<std::string>> {};

// -B 0 would derive a batch size; below it nothing is set up or counted, so
// every sample divides by a count of 0.
TEST_P(NoBatch, CountsNothing) {
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-C", "5", "-D", "1"});
    program_output out = run_program(conn_teardown(args), 60);
    EXPECT_EQ(out.exit_code(), 0);
    EXPECT_EQ(out.err, "");
    std::optional<result_line> r = find_result_line(out.out);
    ASSERT_TRUE(r) << out.out;
    EXPECT_FALSE(std::isfinite(r->usecs)) << "usecs/call " << r->usecs << " needs a count";
    EXPECT_EQ(r->errors, 0);
    EXPECT_EQ(std::to_string(r->batch), args[1]);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NoBatch,
                         ::testing::Values(std::vector<std::string>{"-B", "-1"},
                                           std::vector<std::string>{"-B", "-1", "-P", "2", "-T",
                                                                    "2"},
                                           std::vector<std::string>{"-B", "-2000000000"}));

// ---- the look-up and the port search, in namespaces of their own ----

struct lookup_case {
    const char *name;
    const char *hosts;     // the /etc/hosts the program sees
    const char *nsswitch;  // the /etc/nsswitch.conf it sees; null: the real one
    int bind_error;        // 0: no message at all
};

void PrintTo(const lookup_case &k, std::ostream *os) {
    *os << k.name;
}

class Lookup : public ::testing::TestWithParam<lookup_case> {};

// A listening socket that cannot be had ends its search at once: no message
// (or one), no bind anywhere else, and an error for its index in every batch.
TEST_P(Lookup, IndexWithoutAddressSetsNothingUp) {
    const lookup_case &k = GetParam();
    std::string hosts = temporary_file(k.hosts);
    std::string nsswitch = k.nsswitch ? temporary_file(k.nsswitch) : "";
    program_launch launch = conn_teardown({"-1", "-B", "3", "-C", "5", "-D", "300"});
    launch.in_child = [hosts, nsswitch] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
            (!nsswitch.empty() &&
             mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0))
            _exit(126);
    };
    started_program run = start_program(launch);
    size_t most = most_listeners_until_exit(run.pid);
    program_output out = finish_program(run, 60);
    unlink(hosts.c_str());
    if (!nsswitch.empty()) unlink(nsswitch.c_str());
    if (out.exit_code() == 126) GTEST_SKIP() << "no mount namespace here";

    EXPECT_EQ(out.exit_code(), 0);
    EXPECT_EQ(most, 0u) << "sockets listening at one moment of the run";
    std::string expected;
    if (k.bind_error)
        for (int i = 0; i < 3; ++i) expected += perror_line("bind", k.bind_error);
    EXPECT_EQ(out.err, expected);
    // 3 failures while setting up, then 3 errors in every batch.
    std::optional<result_line> r = find_result_line(out.out);
    ASSERT_TRUE(r) << out.out;
    long long errors = r->errors;
    EXPECT_GT(errors, 3);
    EXPECT_EQ(errors % 3, 0) << errors;
}

INSTANTIATE_TEST_SUITE_P(Localhost, Lookup,
                         ::testing::Values(lookup_case{"not_found", "", "hosts: files\n", 0},
                                           lookup_case{"not_a_local_address",
                                                       "192.0.2.1 localhost\n", nullptr,
                                                       EADDRNOTAVAIL}),
                         case_name<lookup_case>);

// A network namespace of its own in which ports first..65535 are bound, so
// that no program can bind them (a plain bind: nothing there is in
// TIME_WAIT).  The sockets are spread over holder processes, each within the
// open-file limit.
class taken_ports {
  public:
    explicit taken_ports(int first) {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) std::abort();
        leader_ = fork();
        if (leader_ == 0) lead(first, report[1]);
        close(report[1]);
        char ok = 0;
        ready_ = read(report[0], &ok, 1) == 1 && ok == 1;
        close(report[0]);
    }
    ~taken_ports() {
        kill(-leader_, SIGKILL);
        waitpid(leader_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    std::string path() const { return "/proc/" + std::to_string(leader_) + "/ns/net"; }

  private:
    static bool bind_range(int from, int to) {
        for (int port = from; port <= to; ++port) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd == -1 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
        }
        return true;
    }
    static bool set_up_namespace() {
        if (unshare(CLONE_NEWNET) != 0) return false;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq lo{};
        std::strcpy(lo.ifr_name, "lo");
        bool up = ioctl(s, SIOCGIFFLAGS, &lo) == 0;
        lo.ifr_flags = short(lo.ifr_flags | IFF_UP);
        up = up && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
        close(s);
        // Client ends need ephemeral ports that are not taken.
        int range = open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY);
        bool set = range != -1 && write(range, "1024 12000", 10) == 10;
        if (range != -1) close(range);
        return up && set;
    }
    [[noreturn]] static void lead(int first, int report) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        char ok = set_up_namespace();
        rlimit l;
        getrlimit(RLIMIT_NOFILE, &l);
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
        int chunk = int(std::min<rlim_t>(l.rlim_cur, 65536)) - 16;
        for (int from = first; ok && from <= 65535; from += chunk) {
            int done[2];
            if (pipe(done) != 0) _exit(1);
            pid_t holder = fork();
            if (holder == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                char bound = bind_range(from, std::min(65535, from + chunk - 1));
                if (write(done[1], &bound, 1) != 1) _exit(1);
                for (;;) pause();
            }
            char bound = 0;
            ok = holder > 0 && read(done[0], &bound, 1) == 1 && bound;
            close(done[0]);
            close(done[1]);
        }
        if (write(report, &ok, 1) != 1) _exit(1);
        for (;;) pause();
    }

    pid_t leader_ = -1;
    bool ready_ = false;
};

struct search_case {
    const char *name;
    int first_taken;
    std::vector<int> ports;  // where the two listening sockets end up
    int turns_failed;        // indexes whose search went once round in vain
};

void PrintTo(const search_case &k, std::ostream *os) {
    *os << k.name;
}

class PortSearch : public ::testing::TestWithParam<search_case> {};

TEST_P(PortSearch, WrapsSkipsZeroAndEnds) {
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    const search_case &k = GetParam();
    taken_ports taken(k.first_taken);
    if (!taken.ready()) GTEST_SKIP() << "no network namespace with its ports taken here";
    std::string ns = taken.path();
    program_launch launch = conn_teardown({"-1", "-B", "2", "-C", "5", "-D", "1000"});
    launch.in_child = [ns] {
        int fd = open(ns.c_str(), O_RDONLY);
        if (fd == -1 || setns(fd, CLONE_NEWNET) != 0) _exit(126);
        close(fd);
    };
    started_program run = start_program(launch);
    std::vector<int> ports;
    size_t most = 0;
    if (k.ports.empty())
        most = most_listeners_until_exit(run.pid);
    else
        ports = wait_for_listeners(run.pid, k.ports.size());
    program_output out = finish_program(run, 60);

    ASSERT_TRUE(out.exited()) << "timed out: " << out.timed_out;
    ASSERT_EQ(out.exit_code(), 0) << out.err;
    EXPECT_EQ(ports, k.ports);
    EXPECT_EQ(most, 0u) << "sockets listening at one moment of a run that can bind none";
    std::string expected;
    for (int i = 0; i < k.turns_failed; ++i) expected += perror_line("bind", EADDRINUSE);
    EXPECT_EQ(out.err, expected);
    std::optional<result_line> r = find_result_line(out.out);
    ASSERT_TRUE(r) << out.out;
    long long errors = r->errors;
    if (k.turns_failed == 0)
        EXPECT_EQ(errors, 0);
    else
        EXPECT_TRUE(errors > 2 && errors % 2 == 0) << errors;
}

INSTANTIATE_TEST_SUITE_P(Ports, PortSearch,
                         ::testing::Values(search_case{"wraps_to_1", 12345, {1, 2}, 0},
                                           search_case{"all_taken", 1, {}, 2}),
                         case_name<search_case>);

// ---- the open-file limit ----

TEST(ConnTeardown, RaisesSoftLimitToThreeDescriptorsPerConnectionPlusTen) {
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    program_launch launch = conn_teardown({"-B", "4", "-T", "2", "-C", "5", "-D", "2000"});
    launch.in_child = [] {
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 20;
        setrlimit(RLIMIT_NOFILE, &limit);
    };
    started_program run = start_program(launch);
    // The program raises its own limit before it starts the worker; a zombie's
    // limits stay readable until it is reaped, so the wait cannot miss it.
    long soft = -1;
    bool raised = wait_until(30, [&] { return (soft = soft_open_files(run.pid)) == 34; });
    program_output out = finish_program(run, 60);
    EXPECT_TRUE(raised) << "the soft limit never showed 34; last seen " << soft;
    EXPECT_EQ(out.exit_code(), 0);
    std::optional<result_line> r = find_result_line(out.out);
    ASSERT_TRUE(r) << out.out;
    EXPECT_EQ(r->errors, 0);
}

struct limit_case {
    const char *name;
    int64_t batch;  // -1: just past what the kernel's nr_open allows
    int64_t threads;
    std::string message;
};

void PrintTo(const limit_case &k, std::ostream *os) {
    *os << k.name;
}

class LimitTooHigh : public ::testing::TestWithParam<limit_case> {};

TEST_P(LimitTooHigh, EndsWithStatusThree) {
    const limit_case &k = GetParam();
    int64_t batch = k.batch;
    if (batch == -1) batch = (std::atoll(read_file("/proc/sys/fs/nr_open").c_str()) - 10) / 3 + 1;
    program_output out =
        run(program, {"-B", std::to_string(batch), "-T", std::to_string(k.threads), "-D", "1"});
    EXPECT_EQ(out.exit_code(), 3);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err.rfind(k.message, 0), 0u) << out.err;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitTooHigh,
    ::testing::Values(limit_case{"past_nr_open", -1, 1, "setrlimit: "},
                      // 3 x 715827879 + 10 is INT_MAX itself: no kernel grants it.
                      limit_case{"int_max", 715827879, 1, "setrlimit: "},
                      limit_case{"past_int_max", 715827880, 1,
                                 "conn_teardown: -B x -T too large for the open-file limit\n"},
                      limit_case{"product_past_int_max", 1000000, 1000,
                                 "conn_teardown: -B x -T too large for the open-file limit\n"}),
    case_name<limit_case>);

// ---- failures in the per-batch set-up ----

// Pipes whose write ends only the program holds, at fixed descriptor numbers.
// The program owns none of them, so each must stay open until the program
// exits: a hang-up seen before the program has begun to exit means that the
// program closed it.  A loaded machine can only make the watcher look late,
// which may miss such a close but never blames one on the program.
struct canaries {
    std::vector<int> read_ends, write_ends, slots;
    std::vector<char> closed_early;  // the watcher's; read after it is joined
    int program_dir = -1;
    std::atomic<bool> stop{false};
    std::thread watcher;

    explicit canaries(const std::vector<int> &numbers) : slots(numbers) {
        for (size_t k = 0; k < slots.size(); ++k) {
            int p[2];
            if (pipe2(p, O_CLOEXEC) != 0) std::abort();
            read_ends.push_back(p[0]);
            write_ends.push_back(p[1]);
        }
        closed_early.assign(slots.size(), 0);
    }
    // In the child: the write ends move to their numbers, everything from
    // `first_free` on is closed, and the soft limit becomes `limit`.
    std::function<void()> place(int first_free, int limit) {
        return [this, first_free, limit] {
            int moved[64];
            for (size_t k = 0; k < write_ends.size(); ++k)
                moved[k] = fcntl(write_ends[k], F_DUPFD_CLOEXEC, 200);
            for (size_t k = 0; k < write_ends.size(); ++k) dup2(moved[k], slots[k]);
            close_range(unsigned(first_free), ~0u, 0);
            rlimit l;
            getrlimit(RLIMIT_NOFILE, &l);
            l.rlim_cur = rlim_t(limit);
            setrlimit(RLIMIT_NOFILE, &l);
        };
    }
    // Returns false when the program cannot be watched.
    bool watch(pid_t pid) {
        for (int fd : write_ends) close(fd);
        program_dir = open_process_dir(pid);
        if (program_dir == -1) return false;
        watcher = std::thread([this] {
            std::vector<char> seen(read_ends.size(), 0);
            while (!stop) {
                std::vector<pollfd> p;
                for (int fd : read_ends) p.push_back({fd, POLLIN, 0});
                poll(p.data(), nfds_t(p.size()), 10);
                for (size_t k = 0; k < p.size(); ++k)
                    if ((p[k].revents & POLLHUP) && !seen[k]) {
                        seen[k] = 1;
                        closed_early[k] = !has_begun_exiting(program_dir);
                    }
            }
        });
        return true;
    }
    ~canaries() {
        stop = true;
        if (watcher.joinable()) watcher.join();
        for (int fd : read_ends) close(fd);
        if (program_dir != -1) close(program_dir);
    }
};

struct exhaustion_case {
    const char *name;
    int room;        // descriptors the program may open below its limit of 22
    int later_room;  // when nonzero, the limit is lowered to leave this many once the
                     // listening sockets exist
    std::set<std::string> failing;  // the calls that may fail, with EMFILE
};

void PrintTo(const exhaustion_case &k, std::ostream *os) {
    *os << k.name;
}

class Exhaustion : public ::testing::TestWithParam<exhaustion_case> {};

TEST_P(Exhaustion, CountedAndNoForeignDescriptorClosed) {
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    const exhaustion_case &k = GetParam();
    const int limit = 3 * 4 + 10;  // -B 4 -T 1
    const int first_free = limit - k.room;
    std::vector<int> numbers{0};
    for (int fd = 3; fd < first_free; ++fd) numbers.push_back(fd);
    canaries watched(numbers);
    // -1: one process, so no copy of the canaries survives in a driver.
    program_launch launch = conn_teardown({"-1", "-B", "4", "-C", "5", "-D", "1000"});
    launch.in_child = watched.place(first_free, limit);
    started_program run = start_program(launch);
    bool watching = watched.watch(run.pid);
    if (k.later_room) {
        EXPECT_EQ(wait_for_listeners(run.pid, 4).size(), 4u) << "the set-up never finished";
        rlimit old;
        ASSERT_EQ(prlimit(run.pid, RLIMIT_NOFILE, nullptr, &old), 0);
        rlimit lowered{rlim_t(first_free + k.later_room), old.rlim_max};
        ASSERT_EQ(prlimit(run.pid, RLIMIT_NOFILE, &lowered, nullptr), 0);
    }
    program_output out = finish_program(run, 60);
    watched.stop = true;
    if (watched.watcher.joinable()) watched.watcher.join();

    ASSERT_TRUE(watching) << "the program could not be watched";
    ASSERT_TRUE(out.exited()) << "timed out: " << out.timed_out;
    EXPECT_EQ(out.exit_code(), 0);
    for (size_t j = 0; j < numbers.size(); ++j)
        EXPECT_FALSE(watched.closed_early[j])
            << "descriptor " << numbers[j] << " closed by the program while it ran";
    std::vector<std::string> messages = split_lines(out.err);
    ASSERT_FALSE(messages.empty());
    std::set<std::string> expected;
    for (const std::string &call : k.failing) {
        std::string line = perror_line(call.c_str(), EMFILE);
        expected.insert(line.substr(0, line.size() - 1));
    }
    for (const std::string &line : messages) ASSERT_TRUE(expected.count(line)) << line;
    // Each failed index costs its set-up failure and, having no accepted
    // end, one error in the timed call.
    std::optional<result_line> r = find_result_line(out.out);
    ASSERT_TRUE(r) << out.out;
    EXPECT_EQ(r->errors, 2 * (long long)(messages.size()));
}

// With -B 4 the program holds 4 listening sockets, then opens a client end
// and accepts it for one index after the other.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, Exhaustion,
    ::testing::Values(exhaustion_case{"last_accept_fails", 11, 0, {"accept"}},
                      exhaustion_case{"last_client_fails", 10, 0, {"socket"}},
                      exhaustion_case{"three_clients_fail", 6, 0, {"socket"}},
                      // The batch under way when the limit drops
                      // may fail at accept.
                      exhaustion_case{"limit_lowered_mid_run", 12, 6, {"socket", "accept"}}),
    case_name<exhaustion_case>);

}  // namespace
