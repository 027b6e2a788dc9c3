// SPDX-License-Identifier: Apache-2.0
// Where the outputs of `dravik run` and `dravik report` go when their paths
// are not plain files (descriptors, devices, FIFOs, directories, sockets),
// the checks of those places before anything runs, the rescue file when the
// results cannot be saved at the end, and standard output checked last.
// The runs are of one fake nbio_toggle in a --bin folder of the test's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "output_clash.h"
#include "results_read.h"
#include "run.h"
#include "suite_run_support.h"

using namespace suite_test;
using nlohmann::json;

namespace {

// The entries of a folder, sorted.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The rescue files in dir.
std::vector<std::string> rescue_files(const std::string &dir) {
    std::vector<std::string> found;
    if (!fs::is_directory(dir)) return found;
    for (const std::string &name : entries(dir))
        if (name.rfind("dravik-rescue-", 0) == 0) found.push_back(dir + "/" + name);
    return found;
}

// A results file is complete: one ok run of the fake.
void expect_results(const std::string &text, const std::string &what) {
    json doc = json::parse(text, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << what << ": not JSON: " << text.substr(0, 200);
    EXPECT_EQ(doc["schema"], "dravik-results") << what;
    ASSERT_EQ(doc["runs"].size(), 1u) << what;
    EXPECT_EQ(doc["runs"][0]["status"], "ok") << what;
}

// The summary's row of the fake's configuration.
constexpr const char *summary_row = "nbio_toggle |";

// A scratch folder with a fake nbio_toggle that touches `ran` (and does
// whatever a test adds before it prints its output), and dravik run on it
// in that folder.
class RunOutputs : public testing::Test {
  protected:
    void SetUp() override {
        bin = work.sub("bin");
        tmp = work.sub("tmp");
        ran = work.path() + "/ran";
        fake("");
    }
    void fake(const std::string &first) {
        write_script(bin + "/nbio_toggle",
                     first + "\ntouch '" + ran + "'\ncat '" + fixture("nbio_toggle.txt") + "'\n");
    }
    program_launch launch(const std::vector<std::string> &more) const {
        std::vector<std::string> args = {"run",  "--bin",   bin, "--participants", "1", "--only",
                                         "nbio", "--batch", "10"};
        args.insert(args.end(), more.begin(), more.end());
        return dravik_launch(args, work.path(), tmp);
    }
    program_output dravik(const std::vector<std::string> &more) const {
        return run_program(launch(more), 60);
    }

    test_dir work;
    std::string bin, tmp, ran;
};

TEST_F(RunOutputs, UnusablePlacesAreRefusedBeforeAnythingRuns) {
    std::string folder = work.sub("folder");
    fs::create_directories(work.path() + "/results/latest.json");
    std::string plain = work.path() + "/plain";
    std::ofstream(plain) << "x";
    std::string socket_path = work.path() + "/socket";
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(sock);
    // A place where even root cannot create a file (sysfs).
    bool have_sys = access("/sys", F_OK) == 0;

    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--out", folder}, ": is a directory"},
        {{"--csv", folder}, ": is a directory"},
        {{"--out", socket_path}, ": is a socket"},
        {{"--out", "-", "--csv", "/proc/self/fd/1"}, "both name descriptor 1"},
        {{"--out", "/proc/self/fd/2", "--csv", "/proc/self/fd/02"}, "both name descriptor 2"},
        {{"--out", "/dev/fd/1000"}, "/dev/fd/1000: descriptor 1000: Bad file descriptor"},
        {{"--out", plain + "/x.json"}, ": no folder"},
        {{"--out", "/sys/dravik-test.json"}, "cannot create a temporary file beside it"},
        // No --out: the default folder, whose link to the newest file could
        // not be replaced at the end.
        {{}, "results/latest.json: is a directory"},
    };
    std::vector<std::string> before = entries(work.path());
    for (const auto &c : cases) {
        if (!have_sys && c.args.size() == 2 && c.args[1].rfind("/sys/", 0) == 0) continue;
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        program_output o = dravik(c.args);
        EXPECT_EQ(o.exit_code(), 2) << shown << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << shown << o.err;
        EXPECT_FALSE(fs::exists(ran)) << shown;
        EXPECT_EQ(o.out, "") << shown;
        EXPECT_EQ(entries(work.path()), before) << shown;  // no temporary file left
        EXPECT_TRUE(fs::is_empty(tmp)) << shown;
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

// A document on standard output takes it alone: the summary goes to
// standard error.
TEST_F(RunOutputs, StandardOutputCarriesTheDocumentAndTheSummaryMoves) {
    std::string out = work.path() + "/out.json";
    const struct {
        std::vector<std::string> args;
        const char *starts;  // standard output's first characters
    } cases[] = {
        {{"--out", "-"}, "{\n  \"schema\": \"dravik-results\""},
        // (Not /dev/stdout: were it ever replaced, the machine would lose it.)
        {{"--out", out, "--csv", "/proc/self/fd/1"}, "key,repetition,program,"},
    };
    for (const auto &c : cases) {
        program_output o = dravik(c.args);
        EXPECT_EQ(o.exit_code(), 0) << c.args[1] << o.err;
        EXPECT_EQ(o.out.rfind(c.starts, 0), 0u) << c.args[1] << ": " << o.out.substr(0, 200);
        EXPECT_EQ(o.out.find(summary_row), std::string::npos) << c.args[1];
        EXPECT_NE(o.err.find(summary_row), std::string::npos) << c.args[1] << o.err;
        if (c.args[1] == "-") expect_results(o.out, "--out -");
    }
    expect_results(slurp(out), out);
}

// A FIFO is written when its reader opens it, and nothing is made beside it.
TEST_F(RunOutputs, AFifoIsWrittenToItsReader) {
    std::string place = work.sub("fifo"), fifo = place + "/results.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    started_program reader = start_program({"/bin/cat", {"/bin/cat", fifo}, {}, ""});
    program_output o = dravik({"--out", fifo});
    program_output read = finish_program(reader, 60);
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    EXPECT_NE(o.out.find(summary_row), std::string::npos) << o.out;
    ASSERT_EQ(read.exit_code(), 0) << read.err;
    expect_results(read.out, "from the FIFO");
    EXPECT_EQ(entries(place), std::vector<std::string>{"results.fifo"});
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Devices made in the test's folder (root only, on a file system that
// honours them): written in place, a full one's error taking the rescue
// path; a block device refused.  Never the real /dev/null.
TEST_F(RunOutputs, DevicesAreWrittenInPlaceAndNeverReplaced) {
    std::string place = work.sub("dev");
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(place.c_str(), &vfs), 0);
    if (vfs.f_flag & ST_NODEV) GTEST_SKIP() << place << " is on a file system mounted nodev";
    const struct {
        const char *name;
        mode_t type;
        dev_t number;
        bool through_link;
        int status;
        const char *says;
        bool rescued;
        bool stdout_closed = false;  // when dravik starts: the device must not take its number
    } cases[] = {
        {"null", S_IFCHR, makedev(1, 3), false, 0, "results in ", false},
        {"null-again", S_IFCHR, makedev(1, 3), true, 0, "results in ", false},
        {"full", S_IFCHR, makedev(1, 7), false, 1, "write: No space left on device", true},
        // Local/experimental use: no driver, should the refusal ever fail.
        {"disk", S_IFBLK, makedev(240, 0), false, 2, ": is a block device", false},
        // A character device that is neither a terminal nor null-like (as
        // /dev/mem or a watchdog would be), refused before it is opened.
        {"other", S_IFCHR, makedev(240, 0), false, 2,
         ": is a character device other than a terminal", false},
        {"other-again", S_IFCHR, makedev(240, 1), true, 2,
         ": is a character device other than a terminal", false},
        {"null-no-stdout", S_IFCHR, makedev(1, 3), false, 1,
         "write error on standard output: Bad file descriptor", false, true},
    };
    for (const auto &c : cases) {
        std::string device = place + "/" + c.name;
        if (mknod(device.c_str(), c.type | 0666, c.number) != 0) {
            if (errno == EPERM) GTEST_SKIP() << "mknod needs privileges: " << std::strerror(errno);
            FAIL() << device << ": " << std::strerror(errno);
        }
        std::string target = device;
        if (c.through_link) {
            target = work.path() + "/link-" + c.name;
            fs::create_symlink(device, target);
        }
        std::vector<std::string> before = entries(place);
        program_launch l = launch({"--out", target, "--csv", device});
        if (c.stdout_closed) {
            auto setup = l.in_child;
            l.in_child = [setup] {
                setup();
                close(1);
            };
        }
        program_output o = run_program(l, 60);
        EXPECT_EQ(o.exit_code(), c.status) << c.name << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.name << o.err;
        struct stat st {};
        ASSERT_EQ(stat(device.c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.name << " was replaced";
        EXPECT_EQ(st.st_rdev, c.number) << c.name;
        if (c.through_link) {
            EXPECT_TRUE(fs::is_symlink(target)) << c.name;
        }
        EXPECT_EQ(entries(place), before) << c.name;  // nothing made beside it
        std::vector<std::string> rescued = rescue_files(tmp);
        EXPECT_EQ(rescued.size(), c.rescued ? 1u : 0u) << c.name;
        if (c.status != 2 && !c.stdout_closed) {
            EXPECT_NE(o.out.find(summary_row), std::string::npos) << c.name;
        }
        for (const std::string &r : rescued) fs::remove(r);
    }
}

// The results folder goes away (or its link turns into a folder) during the
// run: the summary is printed all the same, and the results are kept.
TEST_F(RunOutputs, ResultsThatCannotBeSavedAreRescued) {
    const std::string results = work.path() + "/results";
    const struct {
        const char *name;
        std::string meanwhile;  // what the fake does first
        const char *says;
        bool rescued;
        bool published;
    } cases[] = {
        {"folder gone", "mv '" + results + "' '" + results + ".gone'", "instead", true, false},
        {"rescue place gone too",
         "mv '" + results + "' '" + results + ".gone'; mv '" + tmp + "' '" + tmp + ".gone'",
         "nor in a rescue file", false, false},
        {"link a folder", "mkdir '" + results + "/latest.json'",
         "cannot rename into results/latest.json: Is a directory", false, true},
    };
    for (const auto &c : cases) {
        fake(c.meanwhile);
        program_output o = dravik({});
        EXPECT_EQ(o.exit_code(), 1) << c.name << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.name << o.err;
        EXPECT_NE(o.out.find(summary_row), std::string::npos) << c.name << o.out;
        std::vector<std::string> rescued = rescue_files(tmp);
        ASSERT_EQ(rescued.size(), c.rescued ? 1u : 0u) << c.name;
        if (c.rescued) {
            EXPECT_NE(o.err.find("dravik run: results saved to " + rescued[0] + " instead"),
                      std::string::npos)
                << o.err;
            struct stat st {};
            ASSERT_EQ(stat(rescued[0].c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(schema_faults(rescued[0]), "");
        }
        if (c.published) {
            std::vector<std::string> files;
            for (const std::string &name : entries(results))
                if (name.rfind("dravik-", 0) == 0) files.push_back(results + "/" + name);
            ASSERT_EQ(files.size(), 1u) << c.name;
            EXPECT_EQ(schema_faults(files[0]), "");
        }
        for (const std::string &leftover : {results, results + ".gone", tmp + ".gone"})
            fs::remove_all(leftover);
        for (const std::string &r : rescued) fs::remove(r);
        fs::create_directories(tmp);
        fs::remove(ran);
    }
}

// A standard output that is full, or closed when dravik starts (so that no
// output of its own may take descriptor 1), fails the run after the results.
TEST_F(RunOutputs, ALostStandardOutputFailsTheRunAfterTheResults) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const struct {
        bool closed;  // else /dev/full
        const char *reason;
    } cases[] = {{false, "No space left on device"}, {true, "Bad file descriptor"}};
    for (const auto &c : cases) {
        std::string out = work.path() + "/out.json";
        unlink(out.c_str());
        program_launch l = launch({"--out", out});
        auto setup = l.in_child;
        bool closed = c.closed;
        l.in_child = [setup, closed] {
            setup();
            if (closed) {
                close(1);
                return;
            }
            int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) != 1) _exit(121);
        };
        program_output o = run_program(l, 60);
        EXPECT_EQ(o.exit_code(), 1) << c.reason << "\n" << o.err;
        EXPECT_NE(o.err.find(std::string("dravik: write error on standard output: ") + c.reason),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(schema_faults(out), "") << c.reason;
    }
}

// `dravik report`'s page: never over one of its inputs, never onto a
// directory, on standard output with its path line moved to standard error.
TEST_F(RunOutputs, ReportPageTargets) {
    std::string results = work.path() + "/a.json";
    ASSERT_EQ(dravik({"--out", results}).exit_code(), 0);
    // No runs, no plots: gnuplot is not needed.
    json doc = json::parse(slurp(results));
    doc["runs"] = json::array();
    std::ofstream(results) << doc.dump(2);
    const std::string original = slurp(results);
    std::string link = work.path() + "/link.json";
    fs::create_symlink(results, link);
    std::string folder = work.sub("pages");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;  // on standard error
    } cases[] = {
        {{results, "-o", results}, 2, "-o " + results + ": is the input file " + results},
        {{results, "-o", link}, 2, "-o " + link + ": is the input file " + results},
        {{link, "-o", results}, 2, "-o " + results + ": is the input file " + link},
        {{results, "-o", folder}, 2, ": is a directory"},
        {{results, "-o", "-"}, 0, "-\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"report"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        program_output o = run_program(dravik_launch(args, work.path(), tmp), 60);
        EXPECT_EQ(o.exit_code(), c.status) << c.args[2] << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args[2] << o.err;
        EXPECT_EQ(slurp(results), original) << c.args[2];
        if (c.status == 0) {
            EXPECT_EQ(o.out.rfind("<!DOCTYPE html>", 0), 0u) << o.out.substr(0, 100);
        } else {
            EXPECT_EQ(o.out, "");
        }
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

// Outputs that would destroy data, each refused as a usage error before
// anything runs or is written, every file left byte for byte: two outputs
// of one command naming one file (also before it exists, also through
// another spelling), an output naming the input, and an output naming an
// SQLite database (a history, or a copy standing for another
// application's).
TEST_F(RunOutputs, OutputsThatWouldDestroyDataAreRefused) {
    const std::string results = work.path() + "/a.json";
    ASSERT_EQ(dravik({"--out", results}).exit_code(), 0);
    const std::string history = work.path() + "/h.sqlite";
    ASSERT_EQ(run_program(
                  dravik_launch({"history", "add", "--db", history, results}, work.path(), tmp), 60)
                  .exit_code(),
              0);
    const std::string foreign = work.path() + "/app.db";
    fs::copy_file(history, foreign);
    const std::string link = work.path() + "/link.json";
    fs::create_symlink(results, link);
    fs::remove(ran);

    const std::vector<std::string> kept = {results, history, foreign};
    std::vector<std::string> before;
    for (const std::string &f : kept) before.push_back(slurp(f));
    const std::vector<std::string> run = {"run",  "--bin",   bin, "--participants", "1", "--only",
                                          "nbio", "--batch", "10"};
    const struct {
        std::vector<std::string> args;  // "run" stands for the run above
        int status;
        const char *says;
    } cases[] = {
        {{"export", "--format", "bmf", "a.json", "-o", "a.json"},
         2,
         "-o a.json: is the input file"},
        {{"export", "--format", "gbench", "a.json", "-o", "./a.json"},
         2,
         "is the input file a.json"},
        {{"export", "--format", "bmf", "link.json", "-o", "a.json"}, 2, "is the input file"},
        {{"export", "--format", "bmf", "a.json", "-o", "app.db"}, 2, "-o app.db: is an SQLite"},
        {{"run", "--out", "x.json", "--csv", "x.json"},
         2,
         "--out x.json and --csv x.json name one file"},
        {{"run", "--out", "x.json", "--csv", "tmp/../x.json"}, 2, "name one file"},
        {{"run", "--out", "a.json", "--csv", "link.json"}, 2, "name one file"},
        {{"run", "--out", "h.sqlite", "--history", "h.sqlite"},
         2,
         "--out h.sqlite and --history h.sqlite name one file"},
        {{"run", "--csv", "./h.sqlite", "--history", "h.sqlite"}, 2, "name one file"},
        {{"run", "--out", "h.sqlite"}, 2, "--out h.sqlite: is an SQLite database"},
        {{"run", "--csv", "app.db"}, 2, "--csv app.db: is an SQLite database"},
        {{"report", "a.json", "-o", "app.db"}, 2, "-o app.db: is an SQLite database"},
        {{"history", "report", "--db", "h.sqlite", "-o", "h.sqlite"}, 2, "is the history database"},
        {{"history", "report", "--db", "h.sqlite", "-o", "app.db"},
         2,
         "-o app.db: is an SQLite database"},
        // Outputs apart, and the history its own: all written.
        {{"run", "--out", "y.json", "--csv", "y.csv", "--history", "h2.sqlite"}, 0, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        if (args.front() == "run") args.insert(args.begin() + 1, run.begin() + 1, run.end());
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        program_output o = run_program(dravik_launch(args, work.path(), tmp), 60);
        EXPECT_EQ(o.exit_code(), c.status) << shown << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << shown << o.err;
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(slurp(kept[i]), before[i]) << shown << kept[i];
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(ran)) << shown;
            EXPECT_FALSE(fs::exists(work.path() + "/x.json")) << shown;
        }
    }
    EXPECT_TRUE(fs::exists(work.path() + "/y.csv"));
    expect_results(slurp(work.path() + "/y.json"), "y.json");
}

// The names of descriptors are told by their spelling alone; what is not
// one of them is told by what it is.
TEST(OutputTargetNames, DescriptorsByNameTheRestByWhatTheyAre) {
    test_dir work;
    std::string fifo = work.path() + "/f";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    using kind = dravik::output_target::kind;
    const struct {
        std::string path;
        kind what;
        int descriptor;
    } cases[] = {
        {"-", kind::descriptor, 1},
        {"/dev/stdout", kind::descriptor, 1},
        {"/dev/stderr", kind::descriptor, 2},
        {"/dev/fd/0", kind::descriptor, 0},
        {"/dev/fd/17", kind::descriptor, 17},
        {"/proc/self/fd/007", kind::descriptor, 7},
        {"/dev/fd/+1", kind::file, -1},
        {"/dev/fd/1x", kind::file, -1},
        {"/dev/fd/99999999999", kind::file, -1},
        {"/proc/self/fdx/1", kind::file, -1},
        {"--", kind::file, -1},
        {fifo, kind::fifo, -1},
        {work.path() + "/not-yet.json", kind::file, -1},
    };
    for (const auto &c : cases) {
        dravik::output_target t(c.path);
        EXPECT_EQ(t.what(), c.what) << c.path;
        EXPECT_EQ(t.descriptor(), c.descriptor) << c.path;
        EXPECT_EQ(t.on_standard_output(), c.descriptor == 1) << c.path;
    }
    EXPECT_THROW(dravik::output_target(work.path()), dravik::unusable_target);
}

// The character devices written in place: terminals and the null-like
// memory devices; anything else a mistyped path could destroy.
TEST(OutputTargetNames, CharacterDevicesWrittenInPlace) {
    const struct {
        unsigned int major, minor;
        const char *what;
        bool harmless;
    } cases[] = {
        {1, 3, "/dev/null", true},         {1, 5, "/dev/zero", true},
        {1, 7, "/dev/full", true},         {1, 9, "/dev/urandom", true},
        {1, 11, "/dev/kmsg", true},        {5, 0, "/dev/tty", true},
        {5, 1, "/dev/console", true},      {4, 1, "/dev/tty1", true},
        {4, 64, "/dev/ttyS0", true},       {136, 0, "/dev/pts/0", true},
        {143, 1048575, "a pty", true},     {188, 0, "/dev/ttyUSB0", true},
        {229, 0, "/dev/hvc0", true},       {1, 1, "/dev/mem", false},
        {1, 2, "/dev/kmem", false},        {1, 4, "/dev/port", false},
        {10, 130, "/dev/watchdog", false}, {9, 0, "/dev/st0", false},
        {90, 0, "/dev/mtd0", false},       {21, 0, "/dev/sg0", false},
        {5, 2, "/dev/ptmx", false},        {5, 3, "/dev/ttyprintk", false},
        {144, 0, "after the ptys", false}, {240, 0, "local use", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dravik::harmless_character_device(makedev(c.major, c.minor)), c.harmless)
            << c.what;
    // The real /dev/mem, where there is one, is refused before it is opened.
    struct stat st {};
    if (stat("/dev/mem", &st) == 0 && S_ISCHR(st.st_mode)) {
        EXPECT_THROW(dravik::output_target("/dev/mem"), dravik::unusable_target);
    }
}

// What the collision checks see of a path: the file itself, or the folder
// and name it would be made as; nothing for what is written in place.  The
// SQLite header is read from regular files alone: a FIFO without a writer
// would block the read.
TEST(OutputTargetNames, OneFileAndTheSqliteHeader) {
    test_dir work;
    const std::string dir = work.path();
    const std::string header("SQLite format 3\0", 16);
    std::ofstream(dir + "/db", std::ios::binary) << header << "rest of the page";
    std::ofstream(dir + "/exact", std::ios::binary) << header;
    std::ofstream(dir + "/short", std::ios::binary) << header.substr(0, 15);
    std::ofstream(dir + "/no_nul", std::ios::binary) << "SQLite format 3 and more";
    std::ofstream(dir + "/text") << "hello";
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    fs::create_symlink(dir + "/db", dir + "/link");
    fs::create_directory(dir + "/sub");
    const struct {
        std::string path;
        bool sqlite;
    } headers[] = {
        {dir + "/db", true},      {dir + "/exact", true},
        {dir + "/link", true},    {dir + "/short", false},
        {dir + "/no_nul", false}, {dir + "/text", false},
        {dir + "/fifo", false},   {dir + "/sub", false},
        {dir + "/none", false},   {"-", false},
        {"/dev/null", false},
    };
    for (const auto &c : headers) EXPECT_EQ(dravik::is_sqlite_file(c.path), c.sqlite) << c.path;

    using dravik::path_identity_of;
    EXPECT_EQ(path_identity_of(dir + "/db"), path_identity_of(dir + "/link"));
    EXPECT_EQ(path_identity_of(dir + "/db"), path_identity_of(dir + "/sub/../db"));
    EXPECT_NE(path_identity_of(dir + "/db"), path_identity_of(dir + "/text"));
    std::optional<dravik::path_identity> later = dravik::path_identity_of(dir + "/new.json");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->name, "new.json");
    EXPECT_EQ(later, path_identity_of(dir + "/sub/../new.json"));
    EXPECT_NE(later, path_identity_of(dir + "/sub/new.json"));
    for (const std::string &in_place :
         {std::string("-"), std::string("/dev/stdout"), std::string("/dev/null"), dir + "/fifo",
          dir + "/sub", dir + "/nofolder/x.json"})
        EXPECT_FALSE(path_identity_of(in_place)) << in_place;
}

}  // namespace
