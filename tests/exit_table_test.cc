// SPDX-License-Identifier: Apache-2.0
// The one table of exit statuses, row by row: each (command, fault) gives the
// status of its kind for the command's family (a gate: compare, ab, history
// detect; a producing command: report, export, history add/list/show/report)
// and one line on standard error in the command's own name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proc.h"
#include "run.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

// What happens to the command besides its arguments.
enum class fault {
    none,
    stdout_full,    // standard output on /dev/full: ENOSPC
    stdout_gone,    // standard output a pipe whose reader has gone: EPIPE
    stderr_full,    // standard error on /dev/full
    stopped,        // SIGTERM while a (fake) gnuplot draws
    gnuplot_fails,  // a (fake) gnuplot that exits 1
};

// Rows are written with placeholders in braces, because the temporary directory is not known until
// the suite has started. An empty says skips the checks of standard error, which suits both a
// command that succeeds and one whose standard error is lost.
struct exit_case {
    const char *name;
    std::vector<std::string> args;  // {base} {new} {bad} {results} {db} {junk} {dir} {bin}
    fault what;
    int status;
    const char *says;  // on standard error; "" when standard error is itself lost
    // In the command's name ("dravik history list: ..."); CLI11's parse
    // errors name the option instead ("--alpha: ...").
    bool named = true;
};

// Makes GoogleTest show a failing row by name; it has to stay in the namespace of exit_case to be
// found.
void PrintTo(const exit_case &c, std::ostream *os) {
    *os << c.name;
}

const std::string compare_fixtures = std::string(FIXTURES_DIR) + "/compare";

// The directory, the history database and the two fake gnuplots are made once and shared by the
// rows, so a row must leave h.db as it found it. The ab rows therefore have an --out-dir of their
// own, and AddRefusesAFile names another database.
class ExitTable : public testing::TestWithParam<exit_case> {
  protected:
    static void SetUpTestSuite() {
        dir = new test_dir("exit-table");
        bin = dir->sub("bin");
        // Every page's plots go through this gnuplot: it says it started,
        // then draws nothing for as long as the case wants.
        gnuplot_started = *dir / "gnuplot.started";
        // The stream is a temporary, closed at the end of the statement, so the script is complete
        // before it can be run. The marker file is what the test waits for. exec puts sleep in the
        // place of the shell, so a signal to that process ends the sleep and leaves no child
        // behind.
        std::ofstream(bin + "/gnuplot")
            << "#!/bin/sh\n: > '" + gnuplot_started + "'\nexec sleep 300\n";
        // A file made by ofstream has no execute bit, and without it the search through PATH would
        // pass over this gnuplot.
        fs::permissions(bin + "/gnuplot", fs::perms::owner_all);
        // And one that fails at once.
        failing_bin = dir->sub("failing-bin");
        std::ofstream(failing_bin + "/gnuplot") << "#!/bin/sh\necho 'it broke' >&2\nexit 1\n";
        fs::permissions(failing_bin + "/gnuplot", fs::perms::owner_all);
        program_output added =
            run(DRAVIK_PATH, {"history", "add", "--db", *dir / "h.db",
                              compare_fixtures + "/base.json", compare_fixtures + "/new.json"});
        // The database comes from the program itself, so the rows that read history depend on
        // history add working for these two files.
        ASSERT_EQ(added.exit_code(), 0) << added.err;
        dir->put("junk.db", "not a database, only text\n");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // Expands the placeholders in an argument or an expected message: "{dir}/no/x.json" becomes
    // the path of the test directory followed by "/no/x.json". Text without a placeholder comes
    // back unchanged.
    static std::string word(const std::string &arg) {
        const std::pair<const char *, std::string> names[] = {
            {"{base}", compare_fixtures + "/base.json"},
            {"{new}", compare_fixtures + "/new.json"},
            {"{bad}", compare_fixtures + "/not_json.txt"},
            {"{results}", std::string(FIXTURES_DIR) + "/report/results.json"},
            {"{db}", *dir / "h.db"},
            {"{junk}", *dir / "junk.db"},
            {"{dir}", dir->path()},
            {"{bin}", fs::path(NBIO_TOGGLE_PATH).parent_path().string()},
        };
        std::string out = arg;
        // Repeats for a name until it no longer occurs, so one argument may hold it several times.
        // No value may contain its own placeholder, or the inner loop would never end.
        for (const auto &[name, value] : names)
            for (size_t at; (at = out.find(name)) != std::string::npos;)
                out.replace(at, std::string(name).size(), value);
        return out;
    }

    // A pointer, so that the directory is made when the suite starts and not during static
    // initialization.
    static test_dir *dir;
    static std::string bin, failing_bin, gnuplot_started;
};

test_dir *ExitTable::dir = nullptr;
std::string ExitTable::bin, ExitTable::failing_bin, ExitTable::gnuplot_started;

TEST_P(ExitTable, StatusAndMessageInTheCommandsName) {
    const exit_case &c = GetParam();
    program_launch launch;
    launch.path = DRAVIK_PATH;
    launch.argv = {DRAVIK_PATH};
    // Expansion is done here, before the launch, so the child receives finished arguments after
    // the program's own path in argv[0].
    for (const std::string &a : c.args) launch.argv.push_back(word(a));
    // The fake directory comes first and so hides an installed gnuplot. The system directories
    // must follow, because the scripts need sh and sleep. Except in the gnuplot_fails rows, a plot
    // that is started sleeps for 300 seconds.
    std::string path = (c.what == fault::gnuplot_fails ? failing_bin : bin) + ":/usr/bin:/bin",
                cwd = dir->path();
    const fault what = c.what;
    // A marker left by an earlier row would end the wait at once, and SIGTERM could then arrive
    // before gnuplot is running.
    unlink(gnuplot_started.c_str());
    // Its own scratch place, so that what a stopped or failed command leaves
    // there shows.
    const std::string scratch = cwd + "/tmp";
    // Emptied before the command starts, so whatever is found there afterwards was left by this
    // row.
    fs::remove_all(scratch);
    fs::create_directory(scratch);
    // Captures copies, so nothing depends on the locals of the test. The statuses 120, 121 and 122
    // tell which step of the preparation failed. No row expects them, so such a failure cannot
    // pass for the command's own result.
    launch.in_child = [path, cwd, what, scratch] {
        if (chdir(cwd.c_str()) != 0) _exit(120);
        setenv("PATH", path.c_str(), 1);
        setenv("TMPDIR", scratch.c_str(), 1);
        if (what == fault::stdout_full || what == fault::stderr_full) {
            // Opening the device succeeds and the writes to it fail, so the command meets the
            // error only once it produces output.
            int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, what == fault::stdout_full ? 1 : 2) < 0) _exit(121);
        }
        if (what == fault::stdout_gone) {
            // Once both original ends are closed, descriptor 1 is the write end of a pipe that
            // nobody can read. Were the read end left open, small outputs would go into the pipe's
            // buffer and no error would show. The rows expect a "Broken pipe" message, so the
            // command must outlive SIGPIPE to report it.
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], 1) != 1) _exit(122);
            close(ends[0]);
            close(ends[1]);
        }
    };
    // Decided before the launch: a system without the device cannot stage the fault, and the row
    // is skipped instead of failing with status 121.
    if (what == fault::stdout_full || what == fault::stderr_full)
        if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    program_output o;
    if (what == fault::stopped) {
        started_program p = start_program(launch);
        // Waits for the marker, so that the signal arrives while a plot is under way and not
        // during start-up.
        ASSERT_TRUE(wait_until(60, [&] { return fs::exists(gnuplot_started); }));
        // Signals dravik alone. It has to finish within the limit below although its gnuplot would
        // go on sleeping.
        ASSERT_EQ(kill(p.pid, SIGTERM), 0);
        o = finish_program(p, 60);
    } else {
        o = run_program(launch, 60);
    }
    // Checked before the status, which says nothing about the command if it had to be cut off.
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.exit_code(), c.status) << o.err;
    // The text after << is evaluated only when the check fails. The directory then has an entry,
    // so reading the first one is valid.
    EXPECT_TRUE(fs::is_empty(scratch))
        << "left in TMPDIR: " << fs::directory_iterator(scratch)->path();
    // One command, one name: the full name and nothing else speaks.
    std::string name = "dravik";
    // Builds the command's name from the leading words, up to an option, a placeholder or the
    // made-up word frob. "history list --db {db}" gives "dravik history list", while "history
    // frob" gives "dravik history", since an unknown word is reported by its parent command.
    for (const std::string &a : c.args) {
        if (a == "frob" || a[0] == '-' || a[0] == '{') break;
        name += " " + a;
    }
    if (*c.says) {
        // The expected text is expanded too, as some messages quote a path under {dir}.
        EXPECT_NE(o.err.find(word(c.says)), std::string::npos) << o.err;
        if (c.named) {
            EXPECT_NE(o.err.find(name + ": "), std::string::npos) << name << "\n" << o.err;
        }
        // Neither name may appear unless it is the command's own, so for compare the first is
        // passed over. "dravik history list:" does not match "dravik:", because a space follows
        // the first word there.
        for (const char *other : {"dravik compare:", "dravik:"}) {
            if (name + ":" != other) {
                EXPECT_EQ(o.err.find(other), std::string::npos) << other << "\n" << o.err;
            }
        }
    }
}

// The same lost output gives 2 for a gate and 1 for a producing command, so a new row has to take
// its status from the command's family. The report rows with a full standard output pass
// --max-plots 0, which keeps them away from the sleeping gnuplot. The ab rows run one short
// benchmark once, to reach the verdict quickly. SIGTERM is 15, so the stopped rows expect 143.
const exit_case cases[] = {
    // Gates: 0 pass, 1 slower, 2 usage, unusable input or output lost.
    {"ComparePasses", {"compare", "{base}", "{base}"}, fault::none, 0, ""},
    {"CompareSlower", {"compare", "{base}", "{new}"}, fault::none, 1, ""},
    {"CompareUsage",
     {"compare", "--alpha", "1", "{base}", "{new}"},
     fault::none,
     2,
     "--alpha must lie strictly between 0 and 1",
     false},
    {"CompareUnusableInput", {"compare", "{base}", "{bad}"}, fault::none, 2, "not_json.txt"},
    {"CompareStdoutFull",
     {"compare", "{base}", "{new}"},
     fault::stdout_full,
     2,
     "cannot write to standard output: No space left on device"},
    {"CompareStdoutGone",
     {"compare", "{base}", "{base}"},
     fault::stdout_gone,
     2,
     "cannot write to standard output: Broken pipe"},
    {"DetectPasses", {"history", "detect", "--db", "{db}"}, fault::none, 0, ""},
    {"DetectUsage",
     {"history", "detect", "--db", "{db}", "--alpha", "0"},
     fault::none,
     2,
     "--alpha must lie strictly between 0 and 1",
     false},
    {"DetectUnusableInput",
     {"history", "detect", "--db", "{junk}"},
     fault::none,
     2,
     "not an SQLite database"},
    {"DetectStdoutFull",
     {"history", "detect", "--db", "{db}"},
     fault::stdout_full,
     2,
     "write error on standard output: No space left on device"},
    {"DetectStdoutGone",
     {"history", "detect", "--db", "{db}"},
     fault::stdout_gone,
     2,
     "write error on standard output: Broken pipe"},
    {"AbUsage", {"ab", "{dir}/none", "{dir}/none"}, fault::none, 2, "not a directory"},
    {"AbStdoutFull",
     {"ab", "{bin}", "{bin}", "--only", "^nbio_toggle -P 1 -T 1$", "--duration", "20",
      "--min-samples", "5", "--repeat", "1", "--out-dir", "{dir}/ab-stdout"},
     fault::stdout_full,
     2,
     "cannot write to standard output: No space left on device"},
    {"AbStderrFull",
     {"ab", "{bin}", "{bin}", "--only", "^nbio_toggle -P 1 -T 1$", "--duration", "20",
      "--min-samples", "5", "--repeat", "1", "--out-dir", "{dir}/ab-stderr"},
     fault::stderr_full,
     2,
     ""},
    // Under --bisect a verdict that reached nobody is a skip (git bisect run
    // counts 2 as bad).
    {"AbBisectStdoutFull",
     {"ab", "{bin}", "{bin}", "--only", "^nbio_toggle -P 1 -T 1$", "--duration", "20",
      "--min-samples", "5", "--repeat", "1", "--bisect", "--out-dir", "{dir}/ab-bisect"},
     fault::stdout_full,
     125,
     "No space left on device"},
    {"AbBisectStderrFull",
     {"ab", "{bin}", "{bin}", "--only", "^nbio_toggle -P 1 -T 1$", "--duration", "20",
      "--min-samples", "5", "--repeat", "1", "--bisect", "--out-dir", "{dir}/ab-bisect-err"},
     fault::stderr_full,
     125,
     ""},
    // Producing commands: 0 done, 1 output lost or a failed run, 2 usage or
    // unusable input with nothing done, 128 + N stopped.
    {"ListDone", {"history", "list", "--db", "{db}"}, fault::none, 0, ""},
    {"ListUnusableInput",
     {"history", "list", "--db", "{junk}"},
     fault::none,
     2,
     "not an SQLite database"},
    {"ListMissingDatabase",
     {"history", "list", "--db", "{dir}/none.db"},
     fault::none,
     2,
     "no history database there"},
    {"ListStdoutFull",
     {"history", "list", "--db", "{db}"},
     fault::stdout_full,
     1,
     "write error on standard output: No space left on device"},
    {"ListStdoutGone",
     {"history", "list", "--db", "{db}"},
     fault::stdout_gone,
     1,
     "write error on standard output: Broken pipe"},
    {"ShowStdoutFull",
     {"history", "show", "--db", "{db}", "nbio_toggle -P 1 -T 1"},
     fault::stdout_full,
     1,
     "write error on standard output: No space left on device"},
    {"AddRefusesAFile",
     {"history", "add", "--db", "{dir}/add.db", "{bad}", "{base}"},
     fault::none,
     2,
     "nothing of it added"},
    {"HistoryUnknownWord",
     {"history", "frob"},
     fault::none,
     2,
     "there is no subcommand 'frob' (the subcommands are add, "},
    {"ExportUsage",
     {"export", "{base}", "--format", "bmf", "--aggregates-only"},
     fault::none,
     2,
     "--aggregates-only is for --format gbench"},
    {"ExportUnusableInput", {"export", "{bad}", "--format", "bmf"}, fault::none, 2, "not_json.txt"},
    {"ExportIntoAMissingFolder",
     {"export", "{base}", "--format", "bmf", "-o", "{dir}/no/x.json"},
     fault::none,
     2,
     "-o {dir}/no/x.json"},
    {"ExportStdoutFull",
     {"export", "{base}", "--format", "gbench"},
     fault::stdout_full,
     1,
     "-o -: write: No space left on device"},
    {"ReportUsage",
     {"report", "{results}", "-o", "{dir}/p.html", "--max-plots", "x"},
     fault::none,
     2,
     "--max-plots x: not a whole number"},
    {"ReportUnusableInput",
     {"report", "{bad}", "-o", "{dir}/p.html"},
     fault::none,
     2,
     "not_json.txt"},
    {"ReportIntoAMissingFolder",
     {"report", "{results}", "-o", "{dir}/no/p.html"},
     fault::none,
     2,
     "-o {dir}/no/p.html"},
    {"ReportStdoutFull",
     {"report", "{results}", "-o", "{dir}/p.html", "--max-plots", "0"},
     fault::stdout_full,
     1,
     "write error on standard output: No space left on device"},
    {"ReportGnuplotFails",
     {"report", "{results}", "-o", "{dir}/p.html"},
     fault::gnuplot_fails,
     1,
     "the plots failed: "},
    {"ReportStopped",
     {"report", "{results}", "-o", "{dir}/p.html"},
     fault::stopped,
     128 + SIGTERM,
     "stopped by SIGTERM; no page written"},
    {"HistoryReportIntoAMissingFolder",
     {"history", "report", "--db", "{db}", "-o", "{dir}/no/h.html"},
     fault::none,
     2,
     "-o {dir}/no/h.html"},
    {"HistoryReportIsTheDatabase",
     {"history", "report", "--db", "{db}", "-o", "{db}"},
     fault::none,
     2,
     "is the history database"},
    {"HistoryReportStdoutFull",
     {"history", "report", "--db", "{db}", "-o", "{dir}/h.html", "--max-plots", "0"},
     fault::stdout_full,
     1,
     "write error on standard output: No space left on device"},
    {"HistoryReportGnuplotFails",
     {"history", "report", "--db", "{db}", "-o", "{dir}/h.html"},
     fault::gnuplot_fails,
     1,
     "the plots failed: "},
    {"HistoryReportStopped",
     {"history", "report", "--db", "{db}", "-o", "{dir}/h.html"},
     fault::stopped,
     128 + SIGTERM,
     "stopped by SIGTERM; no page written"},
};

// The row's name ends the test's name, as in
// Cases/ExitTable.StatusAndMessageInTheCommandsName/ListDone, so names must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ExitTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<exit_case> &i) { return i.param.name; });

}  // namespace
