// SPDX-License-Identifier: Apache-2.0
// The history database as a careless or hostile user meets it: another
// application's SQLite file, an older dravik file, a read-only mount,
// triggers, damage in pages no reader reads, a full file system, bad dates
// and repeated runs in a results file, a --machine typo, and labels that
// would break a table.
#include "history_db.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "files.h"
#include "history_add.h"
#include "history_fixture.h"
#include "results_read.h"
#include "run.h"

using namespace dravik;

namespace {

// The one key that day_file writes. Its three figures per file are why the row counts below are
// multiples of three.
const char *const the_key = "nbio_toggle -P 1 -T 1";

// The figure is spread by 0.1 % each way: 2.0 gives 2.0, 2.002 and 1.998. The day goes into a
// fixed February date, so it must stay within 1 to 28 to be a real one; callers give each file of
// a history its own day.
made_file day_file(int day, double figure, std::optional<std::string> label = {}) {
    made_file f;
    char started[32];
    std::snprintf(started, sizeof started, "2026-02-%02dT10:00:00Z", day);
    f.started = started;
    f.label = std::move(label);
    f.keys = {{the_key, {figure, figure * 1.001, figure * 0.999}}};
    return f;
}

// The names in a folder, sorted: what a command left beside a database.
std::vector<std::string> names_in(const std::string &folder) {
    // directory_iterator promises no order, so two listings can be compared only once they are
    // sorted.
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture for each test, so each one starts with a folder of its own. db
// is only a path at first: nothing is there until fill or an add makes the file.
class HistoryFile : public ::testing::Test {
  protected:
    // Declared before db, whose initializer reads dir.path.
    scratch_folder dir;
    std::string db = dir.path + "/h.sqlite";

    // Runs the built program in a process of its own, so a refusal shows as an exit code and text
    // on standard error, not as an exception in the test.
    program_output dravik(const std::vector<std::string> &args) {
        return run(DRAVIK_PATH, args, 120);
    }
    std::string file(const std::string &name, const made_file &f) {
        return dir.write(name, text_of_made(f));
    }
    // A history of `days` runs, made as history add makes it (WAL).
    void fill(int days) {
        // The writer is destroyed when fill returns, before a test runs a command or opens the
        // file itself. The days count from 1: fill(3) stores days 1 to 3 with first figures 2.001,
        // 2.002 and 2.003, and tests that add more use later days.
        history_writer w(db);
        for (int d = 1; d <= days; ++d)
            w.add(file("day" + std::to_string(d) + ".json", day_file(d, 2.0 + 0.001 * d)));
    }
    // Every read command, and add, on the database at path.
    std::vector<std::vector<std::string>> every_command(const std::string &path) {
        // Only a report that succeeds makes this page, so it must not appear in a folder where the
        // command was refused.
        std::string page = dir.path + "/page.html";
        // add stays last, as AnOlderDravikFileIsReadAsItIsAndMigratedByAdd takes it off with
        // back(). Building the list already writes new.json, so call this before listing the
        // folder or the input counts as a file left behind. Element 1 of each command is the name
        // shown in failure messages.
        return {{"history", "list", "--db", path},
                {"history", "show", "--db", path, the_key},
                {"history", "detect", "--db", path},
                {"history", "report", "--db", path, "--max-plots", "0", "-o", page},
                {"history", "check", "--db", path},
                {"history", "add", "--db", path, file("new.json", day_file(20, 2.0))}};
    }
};

}  // namespace

TEST_F(HistoryFile, AnotherApplicationsFileIsRefusedByteForByte) {
    std::string app = dir.path + "/app.db";
    {
        SQLite::Database raw(app, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // application_id is not set and so stays 0, SQLite's default, while user_version is set as
        // an application with versions of its own might do. The version number alone must not make
        // the file pass for a history.
        raw.exec(
            "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
            "INSERT INTO notes (text) VALUES ('mine');"
            "PRAGMA user_version = 2;");
    }
    // A look-alike: dravik's table names under another application's mark.
    std::string lookalike = dir.path + "/other.db";
    {
        SQLite::Database raw(lookalike, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The real migration builds the whole schema, and only then is the mark overwritten. Every
        // table name therefore fits, and the application_id is the one thing left to refuse the
        // file by.
        migrate_history(raw, lookalike, history_schema_version);
        raw.exec("PRAGMA application_id = 7");
    }
    for (const std::string &path : {app, lookalike}) {
        // Read once for all the commands, so a change made by one of them also fails those after
        // it. The names are listed anew before each command, which pins a stray -wal, -shm or
        // -journal file on the command that left it.
        std::string before = read_file(path);
        for (const auto &args : every_command(path)) {
            std::vector<std::string> names = names_in(dir.path);
            program_output o = dravik(args);
            EXPECT_EQ(o.exit_code(), 2) << args[1] << " " << path << "\n" << o.out;
            EXPECT_NE(o.err.find("not a dravik history database"), std::string::npos)
                << args[1] << ": " << o.err;
            EXPECT_EQ(read_file(path), before) << args[1] << " changed " << path;
            EXPECT_EQ(names_in(dir.path), names) << args[1] << " left a file";
        }
    }
}

// A file of dravik 1 (no mark, no indexes) is read as it is by every read
// command; add migrates it and marks it.
TEST_F(HistoryFile, AnOlderDravikFileIsReadAsItIsAndMigratedByAdd) {
    fill(3);
    {
        SQLite::Database raw(db, SQLite::OPEN_READWRITE);
        // Turns the new file back into an old one: the indexes go, the mark returns to SQLite's
        // default of 0 and the version to 1. The rows stay, so the readers still have three runs
        // to show.
        raw.exec(
            "DROP INDEX measurements_by_key; DROP INDEX measurements_by_run;"
            "DROP INDEX runs_by_machine; PRAGMA application_id = 0; PRAGMA user_version = 1;");
        // A rollback journal, so that a reader could leave no -wal or -shm.
        ASSERT_EQ(raw.execAndGet("PRAGMA journal_mode = DELETE").getString(), "delete");
    }
    // Taken after the block above has closed its connection, when the changed schema and journal
    // mode are in the main file.
    std::string before = read_file(db);
    std::vector<std::vector<std::string>> commands = every_command(db);
    // add is the one command meant to change the file, so it is held back until the readers have
    // shown that they leave it alone.
    std::vector<std::string> add = commands.back();
    commands.pop_back();
    for (const auto &args : commands) {
        std::vector<std::string> names = names_in(dir.path);
        // report writes page.html between the two listings and the page stays for the commands
        // after it, so the name is taken out of both sides.
        names.erase(std::remove(names.begin(), names.end(), "page.html"), names.end());
        program_output o = dravik(args);
        EXPECT_EQ(o.exit_code(), 0) << args[1] << ": " << o.err;
        EXPECT_EQ(read_file(db), before) << args[1] << " changed the database";
        std::vector<std::string> now = names_in(dir.path);
        now.erase(std::remove(now.begin(), now.end(), "page.html"), now.end());
        EXPECT_EQ(now, names) << args[1] << " left a file";
    }
    // Four lines are the header and the three runs.
    program_output list = dravik({"history", "list", "--db", db, "--format", "csv"});
    EXPECT_EQ(split_lines(list.out).size(), 4u) << list.out;
    ASSERT_EQ(dravik(add).exit_code(), 0);
    // Opened read-only, so that the version and mark read here are those add left and not the work
    // of this connection.
    SQLite::Database raw(db, SQLite::OPEN_READONLY);
    EXPECT_EQ(raw.execAndGet("PRAGMA user_version").getInt(), history_schema_version);
    EXPECT_EQ(raw.execAndGet("PRAGMA application_id").getInt(), history_application_id);
}

// On a read-only mount a WAL database can be read only as immutable; beside
// a read-only file on a writable file system SQLite may make -shm/-wal.
TEST_F(HistoryFile, AReadOnlyMountAndAReadOnlyFileAreRead) {
    fill(2);
    program_launch list{DRAVIK_PATH, {DRAVIK_PATH, "history", "list", "--db", db}, {}, ""};
    // A copy for the lambda to capture by value, so that the child needs nothing of the fixture.
    std::string folder = dir.path;
    list.in_child = [folder] {
        // The order matters. The process first gets a mount namespace of its own, then makes its
        // mounts private so that nothing spreads back to the host. The folder is bound onto itself
        // to become a mount point, and only a second call can make that mount read-only, since
        // Linux ignores MS_RDONLY in the call that makes a bind mount. Without the privilege for
        // this the child ends with 126.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            _exit(126);
    };
    program_output mounted = run_program(list, 60);
    // 126 means the mount could not be set up, which says nothing about dravik. The half below
    // needs no namespace and still runs.
    if (mounted.exit_code() != 126) {
        EXPECT_EQ(mounted.exit_code(), 0) << mounted.err;
        // The header and the two runs of fill(2).
        EXPECT_EQ(split_lines(mounted.out).size(), 3u) << mounted.out;
    }
    // Root writes a file whatever its mode: read it without the capability
    // that lets it (dropped from the bounding set, so dravik starts without).
    ASSERT_EQ(chmod(db.c_str(), 0444), 0);
    program_launch reader{DRAVIK_PATH, {DRAVIK_PATH, "history", "list", "--db", db}, {}, ""};
    reader.in_child = [] {
        // 125 and not 126: a capability that can't be dropped fails the test below instead of
        // passing for a missing namespace. A user other than root is held back by the file's mode
        // already and has nothing to drop.
        if (geteuid() == 0 && prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) _exit(125);
    };
    program_output read_only = run_program(reader, 60);
    EXPECT_EQ(read_only.exit_code(), 0) << read_only.err;
    EXPECT_EQ(split_lines(read_only.out).size(), 3u) << read_only.out;
    // Left to the end because GTEST_SKIP returns from the test, and the read-only file has to be
    // checked first.
    if (mounted.exit_code() == 126) GTEST_SKIP() << "no mount namespace here";
}

TEST_F(HistoryFile, TriggersAreRefusedIndexesAndViewsWelcome) {
    fill(1);
    {
        SQLite::Database raw(db, SQLite::OPEN_READWRITE);
        // Neither of these changes what an insert stores, so the add that follows must still
        // succeed.
        raw.exec(
            "CREATE INDEX mine ON measurements(status);"
            "CREATE VIEW figures AS SELECT key, figure FROM measurements;");
    }
    ASSERT_EQ(dravik({"history", "add", "--db", db, file("b.json", day_file(2, 2.0))}).exit_code(),
              0);
    {
        SQLite::Database raw(db, SQLite::OPEN_READWRITE);
        // This trigger deletes each measurement as soon as it is inserted. An add that went ahead
        // would store a run without its figures, so the refusal has to come before a file is
        // reported as added.
        raw.exec(
            "CREATE TRIGGER wipe AFTER INSERT ON measurements BEGIN "
            "DELETE FROM measurements WHERE id = new.id; END;");
    }
    program_output o = dravik({"history", "add", "--db", db, file("c.json", day_file(3, 2.0))});
    EXPECT_EQ(o.exit_code(), 2) << o.out;
    EXPECT_NE(o.err.find("holds triggers (wipe)"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("added"), std::string::npos) << o.out;
    SQLite::Database raw(db, SQLite::OPEN_READONLY);
    // Two runs of three figures, from fill(1) and b.json; c.json has added none.
    EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM measurements").getInt(), 6);
}

// What the database holds of a file is counted before the commit: a
// trigger of the connection itself (not in the schema) that deletes rows
// makes the add fail whole.
TEST_F(HistoryFile, TheCountsAreCheckedInsideTheTransaction) {
    fill(1);
    // Opened in the test's own process, because a TEMP trigger exists only in the connection that
    // makes it and a separate dravik would never meet it.
    history_db h(db, history_access::write);
    std::string doomed = file("doomed.json", day_file(2, 3.0));
    try {
        add_results_file(h, doomed, [&](size_t rows) {
            // The trigger is made once the first row is counted, so that row survives while the
            // second and third are deleted as they arrive. That is the "kept 1 of 3" expected
            // below.
            if (rows == 1)
                h.sql().exec(
                    "CREATE TEMP TRIGGER eat AFTER INSERT ON measurements BEGIN "
                    "DELETE FROM measurements WHERE id = new.id; END;");
        });
        ADD_FAILURE() << "added";
    } catch (const history_error &e) {
        EXPECT_NE(std::string(e.what()).find("kept 1 of 3 measurements"), std::string::npos)
            << e.what();
    }
    // The trigger went with the rollback of the transaction it was made in.
    EXPECT_EQ(h.sql().execAndGet("SELECT COUNT(*) FROM runs").getInt(), 1);
    // Asked through the same connection, so rows left in a transaction still open would be counted
    // too. The three are those of fill(1).
    EXPECT_EQ(h.sql().execAndGet("SELECT COUNT(*) FROM measurements").getInt(), 3);
}

// Damage in a page that list never reads: add refuses the database (its
// quick_check), check names the damage, and neither changes the file.
TEST_F(HistoryFile, DamageInAnUnreadPageIsFoundByAddAndCheck) {
    fill(4);
    // A check of the undamaged file comes first, so that the later failure can only be due to the
    // page overwritten below.
    program_output sound = dravik({"history", "check", "--db", db});
    EXPECT_EQ(sound.exit_code(), 0) << sound.err;
    EXPECT_EQ(sound.out, db + ": ok\n");
    long long page_size = 0, root = 0;
    {
        SQLite::Database raw(db, SQLite::OPEN_READONLY);
        page_size = raw.execAndGet("PRAGMA page_size").getInt64();
        // The rootpage column gives the page where the index's tree starts. This index was chosen
        // because list doesn't need it.
        root = raw.execAndGet(
                      "SELECT rootpage FROM sqlite_master WHERE name = "
                      "'runs_by_machine'")
                   .getInt64();
    }
    // Page 1 holds the file header and the schema. Overwriting it would break list as well, and
    // the damage would no longer be in an unread page.
    ASSERT_GT(root, 1);
    {
        // Opening for both in and out keeps the contents; out alone would cut the file to nothing.
        std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
        // SQLite numbers its pages from 1, so page n starts at (n - 1) * page_size: with pages of
        // 4096 bytes, page 5 starts at byte 16384.
        f.seekp((root - 1) * page_size);
        std::string garbage(size_t(page_size), '\xff');
        f.write(garbage.data(), std::streamsize(garbage.size()));
    }
    // Read after the damage is done, as what has to stay unchanged is the damaged file.
    std::string before = read_file(db);
    EXPECT_EQ(dravik({"history", "list", "--db", db}).exit_code(), 0);  // unnoticed there
    program_output add = dravik({"history", "add", "--db", db, file("e.json", day_file(9, 2.0))});
    EXPECT_EQ(add.exit_code(), 2) << add.out;
    EXPECT_NE(add.err.find("damaged (quick_check"), std::string::npos) << add.err;
    program_output check = dravik({"history", "check", "--db", db});
    EXPECT_EQ(check.exit_code(), 2) << check.out;
    EXPECT_NE(check.err.find("dravik history check: " + db + ": the database is damaged"),
              std::string::npos)
        << check.err;
    EXPECT_EQ(read_file(db), before);
}

// An add that fails for want of room leaves no new file and says why.
TEST_F(HistoryFile, AFailedAddOnAFullFileSystemLeavesNoFile) {
    made_file big = day_file(1, 2.0);
    // 300 more keys, from -P 2 to -P 301, bring the file to 903 measurements, more than either
    // limit below has room for.
    for (int k = 0; k < 300; ++k)
        big.keys.push_back({"relay_tlock -P " + std::to_string(k + 2) + " -T 1", {5, 6, 7}});
    std::string input = file("big.json", big);
    // A folder of its own for the database, so that whatever is found in it came from add. The
    // input lies outside and stays readable when a tmpfs is mounted over this folder.
    std::string room = dir.path + "/room";
    ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
    std::string target = room + "/h.sqlite";
    const struct {
        const char *name;
        std::function<void()> in_child;
        const char *says;
    } cases[] = {
        {"file size limit",
         [] {
             rlimit small{16384, 16384};
             // By default SIGXFSZ kills the process that writes past the limit. Ignored, it makes
             // the write fail with EFBIG, which dravik can report, and an ignored signal stays
             // ignored across exec.
             signal(SIGXFSZ, SIG_IGN);
             if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(126);
         },
         "the file size limit"},
        {"full tmpfs",
         [room] {
             // The tmpfs exists only in the child's namespace, and its private mounts keep it from
             // the host. It is gone when the child ends, so the test can't look into it
             // afterwards.
             if (unshare(CLONE_NEWNS) != 0 ||
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount("tmpfs", room.c_str(), "tmpfs", 0, "size=64k") != 0)
                 _exit(126);
         },
         "the file system is full"},
    };
    int ran = 0;
    for (const auto &c : cases) {
        // The listing is taken inside the child's mount namespace.
        program_launch add{
            "/bin/sh",
            {"/bin/sh", "-c", "\"$0\" history add --db \"$1\" \"$2\"; s=$?; ls -A \"$3\"; exit $s",
             DRAVIK_PATH, target, input, room},
            c.in_child,
            ""};
        // The shell keeps add's status in s while ls runs, so the exit code is dravik's own.
        // Standard output holds what add printed followed by the names ls found.
        program_output o = run_program(add, 120);
        if (o.exit_code() == 126) {
            std::cout << c.name << ": skipped, not allowed here\n";
            continue;
        }
        // Counts the cases that really ran: one is enough for a result, and with none the test is
        // skipped rather than passed.
        ++ran;
        // A write the machine refused is an output lost: 1, as for run.
        EXPECT_EQ(o.exit_code(), 1) << c.name << ": " << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.name << ": " << o.err;
        // Empty output means that add announced nothing and ls found nothing, not even a journal.
        // For the tmpfs this is the only view of the folder; names_in below sees the directory
        // beneath the mount.
        EXPECT_EQ(o.out, "") << c.name << ": left in the folder";
        EXPECT_TRUE(names_in(room).empty()) << c.name;
    }
    if (ran == 0) GTEST_SKIP() << "neither a file size limit nor a small mount is allowed here";
}

TEST_F(HistoryFile, AnAddOfNothingUsableMakesNothing) {
    nlohmann::json bad_date = nlohmann::json::parse(text_of_made(day_file(1, 2.0)));
    // A good document with one field spoiled, so the date is the only reason to refuse it.
    bad_date["started"] = "not a date";
    // A file that isn't there, one with a bad date, and two unusable files in one command. None
    // may create typo.db, so each round also starts without it.
    const std::vector<std::string> inputs[] = {
        {dir.path + "/nonexistent.json"},
        {dir.write("bad-date.json", bad_date.dump())},
        {dir.write("plain.json", "{}"), dir.path + "/nonexistent.json"},
    };
    for (const auto &files : inputs) {
        std::vector<std::string> args = {"history", "add", "--db", dir.path + "/typo.db"};
        args.insert(args.end(), files.begin(), files.end());
        program_output o = dravik(args);
        EXPECT_EQ(o.exit_code(), 2) << files[0];
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/typo.db")) << files[0];
    }
    // Here the input is good and only the folder of the database is missing, so the refusal must
    // come from the target.
    program_output o = dravik(
        {"history", "add", "--db", dir.path + "/no/such/h.db", file("a.json", day_file(1, 2.0))});
    EXPECT_EQ(o.exit_code(), 2);
    EXPECT_NE(o.err.find("no folder"), std::string::npos) << o.err;
}

TEST_F(HistoryFile, AMachineThatMatchesNothingIsExitTwoInEveryCommand) {
    fill(3);
    std::string page = dir.path + "/page.html";
    const std::vector<std::string> commands[] = {
        {"list"}, {"show", the_key}, {"detect"}, {"report", "--max-plots", "0", "-o", page}};
    for (const auto &command : commands) {
        // The subcommand goes before --db and its own arguments after: {"show", the_key} becomes
        // history show --db DB KEY, and then --machine is added.
        std::vector<std::string> args = {"history", command[0], "--db", db};
        args.insert(args.end(), command.begin() + 1, command.end());
        std::vector<std::string> typo = args, right = args;
        typo.insert(typo.end(), {"--machine", "bnech1"});
        right.insert(right.end(), {"--machine", "bench1"});
        program_output o = dravik(typo);
        EXPECT_EQ(o.exit_code(), 2) << command[0] << ": " << o.out;
        EXPECT_NE(o.err.find("--machine bnech1 matches no machine of the history (its machines: "
                             "bench1)"),
                  std::string::npos)
            << o.err;
        // The same command with the name spelt right succeeds, which leaves the typo as the only
        // cause of the exit code above.
        EXPECT_EQ(dravik(right).exit_code(), 0) << command[0];
    }
}

TEST_F(HistoryFile, CsvKeepsLabelsTheTableEscapesAndCutsThem) {
    // A carriage return, an escape sequence that would colour a terminal, and a newline, each able
    // to upset a table printed as it is.
    std::string hostile = "a\rb\x1b[31mc\nd";
    std::string long_label(300, 'x');
    history_writer w(db);
    w.add(file("a.json", day_file(1, 2.0, hostile)));
    w.add(file("b.json", day_file(2, 2.0, long_label)));
    // Closed by hand because w lives to the end of the test, and the commands below read the file
    // before that.
    w.close();
    program_output csv = dravik({"history", "list", "--db", db, "--format", "csv"});
    // Searched in the whole output and not line by line, since the quoted field holds the newline
    // itself.
    EXPECT_NE(csv.out.find("\"" + hostile + "\""), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("," + long_label + ","), std::string::npos);
    program_output table = dravik({"history", "list", "--db", db});
    std::vector<std::string> lines = split_lines(table.out);
    ASSERT_EQ(lines.size(), 3u) << table.out;  // a newline in a label breaks no row
    // Only the control characters are escaped. The rest of the colour sequence, [31m, is plain
    // text once its escape character is gone.
    EXPECT_NE(table.out.find("a\\x0db\\x1b[31mc\\x0ad"), std::string::npos) << table.out;
    // The 300 characters are cut to 255 and an ellipsis, 256 in all; the next check makes sure
    // that no 256th x gets through.
    EXPECT_NE(table.out.find(std::string(255, 'x') + "\u2026"), std::string::npos);
    EXPECT_EQ(table.out.find(std::string(256, 'x')), std::string::npos);
    // Bounds the header line too: 256 for the label column and 200 for the others, so a long label
    // can't widen the table without end.
    EXPECT_LT(lines[0].size(), 256u + 200u);
}

// What dravik run --history checks before the first pilot: each unusable
// target refused with its reason, nothing made or changed.
TEST_F(HistoryFile, TheTargetIsCheckedWithoutTouchingIt) {
    std::string text = dir.write("text.db", "a text file\n");
    std::string newer = dir.path + "/newer.db";
    {
        SQLite::Database raw(newer, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The mark is the right one, so this file can be refused only for its version.
        raw.exec("PRAGMA application_id = " + std::to_string(history_application_id) +
                 "; PRAGMA user_version = 99");
    }
    std::string app = dir.path + "/app.db";
    {
        SQLite::Database raw(app, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec("CREATE TABLE t (x)");
    }
    // The last two cases are usable: a path with nothing there yet in a folder that exists, and a
    // file of no bytes, which SQLite takes for an empty database.
    const struct {
        std::string path;
        const char *says;  // nullptr: usable
    } cases[] = {
        {dir.path, "is a directory"},           {text, "not an SQLite database"},
        {app, "not a dravik history database"}, {newer, "newer than this dravik's"},
        {dir.path + "/none/h.db", "no folder"}, {dir.path + "/new.db", nullptr},
        {dir.write("empty.db", ""), nullptr},
    };
    // Listed after the cases are built, because building them writes empty.db. The listing at the
    // end then also shows that the check did not create new.db.
    std::vector<std::string> names = names_in(dir.path);
    for (const auto &c : cases) {
        try {
            check_history_target(c.path);
            // Reached only if the check did not throw, which is right just for the cases without a
            // message.
            EXPECT_EQ(c.says, nullptr) << c.path << " passed";
        } catch (const history_error &e) {
            // An ASSERT, because the next line would pass a null pointer to find if a usable
            // target were refused.
            ASSERT_NE(c.says, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(e.kind(), failure_kind::unusable_input);
        }
    }
    EXPECT_EQ(names_in(dir.path), names);
    EXPECT_EQ(read_file(text), "a text file\n");
}

TEST(ResultsDates, BadInstantsAndRepeatedRunsAreRefused) {
    scratch_folder dir;
    // Each case changes one thing in a copy of this document, so a refusal can only come from that
    // change.
    const nlohmann::json good = nlohmann::json::parse(text_of_made(day_file(1, 2.0)));
    // The first null of the "ended" case is a JSON null, the second means that the file is read.
    // 30 February is refused and 29 February 2028 read because 2028 is a leap year, so the day is
    // checked against the calendar and not just for its form.
    const struct {
        const char *field;
        nlohmann::json value;
        const char *says;  // nullptr: read
    } cases[] = {
        {"started", "not a date", "\"started\" \"not a date\" is not a date and time"},
        {"started", "2026-02-30T10:00:00Z", "is not a date and time"},
        {"started", "2026-02-01 10:00:00Z", "is not a date and time"},
        {"started", "2026-02-01T10:00:00+02:00", "is not a date and time"},
        {"ended", "2026-02-01", "\"ended\" \"2026-02-01\" is not a date and time"},
        {"ended", "2026-02-01T24:00:00Z", "is not a date and time"},
        {"started", "2028-02-29T23:59:59Z", nullptr},
        {"ended", nullptr, nullptr},
        {"runs", nullptr, "repetition 2 is there twice (run 1 too)"},
    };
    for (const auto &c : cases) {
        nlohmann::json doc = good;
        // "runs" isn't replaced by the value, which goes unused here. The run at index 1 is
        // appended once more, so its repetition 2 appears twice, and the message names that
        // earlier run by its index.
        if (std::string(c.field) == "runs")
            doc["runs"].push_back(doc["runs"][1]);
        else
            doc[c.field] = c.value;
        std::string path = dir.write("r.json", doc.dump());
        try {
            // The result is dropped: a case turns only on whether reading throws.
            read_results(path);
            EXPECT_EQ(c.says, nullptr) << c.field << " " << c.value << " was read";
        } catch (const results_error &e) {
            ASSERT_NE(c.says, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}
