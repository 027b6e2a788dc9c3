// conn_teardown: its hooks driven directly, and whole runs watched from
// outside through /proc: which ports the program listens on, which
// descriptors it closes, and the open-file limit it asks for.
#include <dirent.h>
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dravik.h"
#include "run.h"

namespace {

// The module's per-participant record, field for field.
struct conn_tsd {
    int *listen_fds;
    int *accepted_fds;
    int *client_fds;
    sockaddr_in *listen_addrs;
};

const std::string program = CONN_TEARDOWN_PATH;

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

int local_port(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    return ntohs(a.sin_port);
}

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

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes of a run: its own process group.
std::vector<pid_t> group_members(pid_t pgid) {
    std::vector<pid_t> members;
    DIR *proc = opendir("/proc");
    while (dirent *entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        char state;
        int ppid, pgrp;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            pgrp == pgid)
            members.push_back(pid);
    }
    closedir(proc);
    return members;
}

// The ports on which the processes of group pgid listen.  Each socket is
// borrowed with pidfd_getfd and asked itself: the TCP table would be quicker
// to name but holds every TIME_WAIT entry of earlier runs.
std::vector<int> listening_ports(pid_t pgid) {
    std::vector<int> ports;
    for (pid_t pid : group_members(pgid)) {
        int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
        std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR *fds = opendir(dir.c_str());
        if (pidfd == -1 || fds == nullptr) {
            if (pidfd != -1) close(pidfd);
            if (fds != nullptr) closedir(fds);
            continue;
        }
        while (dirent *entry = readdir(fds)) {
            char link[64];
            ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), link, sizeof link - 1);
            if (n <= 0 || std::strncmp(link, "socket:", 7) != 0) continue;
            int fd = int(syscall(SYS_pidfd_getfd, pidfd, std::atoi(entry->d_name), 0));
            if (fd == -1) continue;
            int listening = 0;
            socklen_t size = sizeof listening;
            if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
                ports.push_back(local_port(fd));
            close(fd);
        }
        closedir(fds);
        close(pidfd);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

// Polls until the run listens on `count` sockets or `seconds` pass.
std::vector<int> wait_for_listeners(pid_t pgid, size_t count, double seconds = 20) {
    std::vector<int> ports;
    for (double end = monotonic_seconds() + seconds; monotonic_seconds() < end;) {
        ports = listening_ports(pgid);
        if (ports.size() >= count) break;
        usleep(10000);
    }
    return ports;
}

// The fields of the result line: name prc thr usecs/call samples errors cnt/samp.
std::vector<std::string> result_fields(const std::string &out) {
    for (const std::string &line : split_lines(out)) {
        std::vector<std::string> f = split_fields(line);
        if (f.size() >= 7 && f[0] == "conn_teardown") return f;
    }
    return {};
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

// ---- the hooks, called directly ----

class ConnHooks : public ::testing::Test {
  protected:
    static constexpr int batch = 3;
    conn_tsd c{};

    void SetUp() override {
        dv_optB = batch;
        dv_optT = 1;
        ASSERT_EQ(benchmark_initworker(&c), 0);
        for (int i = 0; i < batch; ++i) ASSERT_NE(c.listen_fds[i], -1);
    }
    void TearDown() override {
        benchmark_finiworker(&c);
        for (int i = 0; i < batch; ++i)
            EXPECT_TRUE(c.listen_fds[i] == -1 || !is_open(c.listen_fds[i])) << "listener " << i;
    }
};

TEST_F(ConnHooks, TimedCallClosesOnlyAcceptedEndsWhileClientsStayOpen) {
    ASSERT_EQ(benchmark_initbatch(&c), 0);
    for (int i = 0; i < batch; ++i) {
        int client = c.client_fds[i], accepted = c.accepted_fds[i];
        sockaddr_in peer{};
        socklen_t n = sizeof peer;
        ASSERT_EQ(getpeername(client, reinterpret_cast<sockaddr *>(&peer), &n), 0);
        EXPECT_EQ(peer.sin_port, c.listen_addrs[i].sin_port) << "connection " << i;
        EXPECT_EQ(local_port(c.listen_fds[i]), ntohs(c.listen_addrs[i].sin_port));
        ASSERT_EQ(getpeername(accepted, reinterpret_cast<sockaddr *>(&peer), &n), 0);
        EXPECT_EQ(ntohs(peer.sin_port), local_port(client)) << "accepted end of another client";
        EXPECT_TRUE(fcntl(client, F_GETFL) & O_NONBLOCK);
        EXPECT_FALSE(fcntl(accepted, F_GETFL) & O_NONBLOCK);
    }

    batch_result result{};
    benchmark(&c, &result);
    EXPECT_EQ(result.count, batch);
    EXPECT_EQ(result.errors, 0);
    for (int i = 0; i < batch; ++i) {
        EXPECT_FALSE(is_open(c.accepted_fds[i]));
        ASSERT_TRUE(is_open(c.client_fds[i]));
        // The client, still open, sees the server hang up.
        pollfd p{c.client_fds[i], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        char byte;
        EXPECT_EQ(recv(c.client_fds[i], &byte, 1, 0), 0);
    }

    benchmark_finibatch(&c);
    for (int i = 0; i < batch; ++i) EXPECT_FALSE(is_open(c.client_fds[i]));
}

TEST_F(ConnHooks, IndexWithoutListenerNeverClosesAStaleNumber) {
    ASSERT_EQ(benchmark_initbatch(&c), 0);
    batch_result result{};
    benchmark(&c, &result);
    benchmark_finibatch(&c);

    // Index 1 loses its listener, and its entries hold a number that now
    // names a descriptor of someone else.
    close(c.listen_fds[1]);
    c.listen_fds[1] = -1;
    int others[2];
    ASSERT_EQ(pipe(others), 0);
    c.accepted_fds[1] = c.client_fds[1] = others[0];

    EXPECT_EQ(benchmark_initbatch(&c), 0);
    EXPECT_EQ(c.accepted_fds[1], -1);
    EXPECT_EQ(c.client_fds[1], -1);
    result = {};
    benchmark(&c, &result);
    EXPECT_EQ(result.count, batch);
    EXPECT_EQ(result.errors, 1);
    benchmark_finibatch(&c);
    EXPECT_TRUE(is_open(others[0]));
    close(others[0]);
    close(others[1]);
}

class ConnHooksWithoutBatch : public ::testing::TestWithParam<int> {};

TEST_P(ConnHooksWithoutBatch, AllocateNothingAndCountNothing) {
    dv_optB = GetParam();
    dv_optT = 1;
    conn_tsd c{};
    EXPECT_EQ(benchmark_initworker(&c), 0);
    EXPECT_EQ(c.listen_fds, nullptr);
    EXPECT_EQ(c.accepted_fds, nullptr);
    EXPECT_EQ(c.client_fds, nullptr);
    EXPECT_EQ(c.listen_addrs, nullptr);
    EXPECT_EQ(benchmark_initbatch(&c), 0);
    batch_result result{};
    benchmark(&c, &result);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(result.errors, 0);
    EXPECT_EQ(benchmark_finibatch(&c), 0);
    EXPECT_EQ(benchmark_finiworker(&c), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConnHooksWithoutBatch, ::testing::Values(0, -1, INT_MIN));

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
    std::vector<std::string> f = result_fields(out.out);
    ASSERT_EQ(f.size(), 7u) << out.out;
    EXPECT_EQ(std::stoi(f[1]), k.procs);
    EXPECT_EQ(std::stoi(f[2]), k.threads);
    EXPECT_TRUE(std::isfinite(std::stod(f[3]))) << f[3];
    EXPECT_GE(std::stoi(f[4]), 5);
    EXPECT_EQ(f[5], "0");
    EXPECT_EQ(std::stoi(f[6]), k.batch);

    EXPECT_EQ(ports.size(), want);
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size()) << "a shared port";
    for (int port : ports) EXPECT_GE(port, 12345);

    std::vector<pid_t> left = group_members(run.pid);
    for (double end = monotonic_seconds() + 2; !left.empty() && monotonic_seconds() < end;) {
        usleep(10000);
        left = group_members(run.pid);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the run still exist";
    for (int port : ports) EXPECT_TRUE(can_listen_on(port)) << "port " << port;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ConnRuns,
    ::testing::Values(layout_case{"threads", {"-B", "4", "-T", "2"}, 1, 2, 4},
                      layout_case{"processes", {"-B", "4", "-P", "2"}, 2, 1, 4},
                      layout_case{"single_process", {"-1", "-B", "4", "-T", "2"}, 1, 2, 4},
                      layout_case{"many_threads", {"-T", "8", "-B", "16"}, 1, 8, 16},
                      layout_case{
                          "processes_and_threads", {"-P", "4", "-T", "2", "-B", "16"}, 4, 2, 16}),
    case_name<layout_case>);

TEST(ConnTeardown, PortTakenByAnotherProgramIsSkippedSilently) {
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
    std::vector<std::string> f = result_fields(out.out);
    ASSERT_EQ(f.size(), 7u) << out.out;
    EXPECT_EQ(f[5], "0");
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
    std::vector<std::string> f = result_fields(out.out);
    ASSERT_EQ(f.size(), 7u) << out.out;
    EXPECT_FALSE(std::isfinite(std::stod(f[3]))) << "usecs/call " << f[3] << " needs a count";
    EXPECT_EQ(f[5], "0");
    EXPECT_EQ(f[6], args[1]);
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

std::string temporary_file(const std::string &text) {
    char path[] = "/tmp/conn_teardown_test.XXXXXX";
    int fd = mkstemp(path);
    if (fd == -1 || write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(fd);
    return path;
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
    usleep(150000);
    std::vector<int> ports = listening_ports(run.pid);
    program_output out = finish_program(run, 60);
    unlink(hosts.c_str());
    if (!nsswitch.empty()) unlink(nsswitch.c_str());
    if (out.exit_code() == 126) GTEST_SKIP() << "no mount namespace here";

    EXPECT_EQ(out.exit_code(), 0);
    EXPECT_TRUE(ports.empty()) << ports.size() << " listening, first on " << ports[0];
    std::string expected;
    if (k.bind_error)
        for (int i = 0; i < 3; ++i) expected += perror_line("bind", k.bind_error);
    EXPECT_EQ(out.err, expected);
    // 3 failures while setting up, then 3 errors in every batch.
    std::vector<std::string> f = result_fields(out.out);
    ASSERT_EQ(f.size(), 7u) << out.out;
    int64_t errors = std::stoll(f[5]);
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
    if (!k.ports.empty()) ports = wait_for_listeners(run.pid, k.ports.size());
    program_output out = finish_program(run, 60);

    ASSERT_TRUE(out.exited()) << "timed out: " << out.timed_out;
    ASSERT_EQ(out.exit_code(), 0) << out.err;
    EXPECT_EQ(ports, k.ports);
    std::string expected;
    for (int i = 0; i < k.turns_failed; ++i) expected += perror_line("bind", EADDRINUSE);
    EXPECT_EQ(out.err, expected);
    std::vector<std::string> f = result_fields(out.out);
    ASSERT_EQ(f.size(), 7u) << out.out;
    int64_t errors = std::stoll(f[5]);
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
    program_launch launch = conn_teardown({"-B", "4", "-T", "2", "-C", "5", "-D", "2000"});
    launch.in_child = [] {
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 20;
        setrlimit(RLIMIT_NOFILE, &limit);
    };
    started_program run = start_program(launch);
    long soft = -1;
    for (double end = monotonic_seconds() + 10; soft != 34 && monotonic_seconds() < end;) {
        for (const std::string &line :
             split_lines(read_file("/proc/" + std::to_string(run.pid) + "/limits")))
            if (line.rfind("Max open files", 0) == 0) soft = std::atol(line.c_str() + 14);
        usleep(10000);
    }
    program_output out = finish_program(run, 60);
    EXPECT_EQ(soft, 34);
    EXPECT_EQ(out.exit_code(), 0);
    EXPECT_EQ(result_fields(out.out).at(5), "0");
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

// Pipes whose write ends only the program holds, at fixed descriptor numbers:
// a write end that closes while the run still has a second to go was closed
// by the program, which owns none of them.
struct canaries {
    std::vector<int> read_ends, write_ends, slots;
    std::vector<double> closed_at;
    std::atomic<bool> stop{false};
    std::thread watcher;

    explicit canaries(const std::vector<int> &numbers) : slots(numbers) {
        for (size_t k = 0; k < slots.size(); ++k) {
            int p[2];
            if (pipe2(p, O_CLOEXEC) != 0) std::abort();
            read_ends.push_back(p[0]);
            write_ends.push_back(p[1]);
        }
        closed_at.assign(slots.size(), 0);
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
    void watch() {
        for (int fd : write_ends) close(fd);
        watcher = std::thread([this] {
            while (!stop) {
                std::vector<pollfd> p;
                for (int fd : read_ends) p.push_back({fd, POLLIN, 0});
                poll(p.data(), nfds_t(p.size()), 10);
                for (size_t k = 0; k < p.size(); ++k)
                    if ((p[k].revents & POLLHUP) && closed_at[k] == 0)
                        closed_at[k] = monotonic_seconds();
            }
        });
    }
    // A loaded machine may reap the program before the watcher's next look:
    // the ends it has not seen close yet closed at exit, at the latest now.
    void note_closed_by_exit() {
        for (size_t k = 0; k < read_ends.size(); ++k) {
            pollfd p{read_ends[k], POLLIN, 0};
            if (closed_at[k] == 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLHUP))
                closed_at[k] = monotonic_seconds();
        }
    }
    ~canaries() {
        stop = true;
        if (watcher.joinable()) watcher.join();
        for (int fd : read_ends) close(fd);
    }
};

struct exhaustion_case {
    const char *name;
    int room;        // descriptors the program may open below its limit of 22
    int later_room;  // when nonzero, the limit is lowered to leave this many after 300 ms
    std::set<std::string> failing;  // the calls that may fail, with EMFILE
};

void PrintTo(const exhaustion_case &k, std::ostream *os) {
    *os << k.name;
}

class Exhaustion : public ::testing::TestWithParam<exhaustion_case> {};

TEST_P(Exhaustion, CountedAndNoForeignDescriptorClosed) {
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
    watched.watch();
    if (k.later_room) {
        usleep(300000);
        rlimit old;
        ASSERT_EQ(prlimit(run.pid, RLIMIT_NOFILE, nullptr, &old), 0);
        rlimit lowered{rlim_t(first_free + k.later_room), old.rlim_max};
        ASSERT_EQ(prlimit(run.pid, RLIMIT_NOFILE, &lowered, nullptr), 0);
    }
    program_output out = finish_program(run, 60);
    watched.stop = true;
    watched.watcher.join();
    watched.note_closed_by_exit();

    ASSERT_TRUE(out.exited()) << "timed out: " << out.timed_out;
    EXPECT_EQ(out.exit_code(), 0);
    double ended = run.started_at + out.seconds;
    for (size_t j = 0; j < numbers.size(); ++j)
        EXPECT_GT(watched.closed_at[j], ended - 0.25)
            << "descriptor " << numbers[j] << " closed "
            << (watched.closed_at[j] == 0 ? -1 : ended - watched.closed_at[j])
            << " s before the end";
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
    std::vector<std::string> f = result_fields(out.out);
    ASSERT_EQ(f.size(), 7u) << out.out;
    EXPECT_EQ(std::stoll(f[5]), 2 * int64_t(messages.size()));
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
