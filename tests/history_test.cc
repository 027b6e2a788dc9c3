// SPDX-License-Identifier: Apache-2.0
// dravik history: the database (migrations, add/skip/refuse, a writer
// killed mid-file, two writers at once, unusable files), E-divisive means on
// hand-made series, and detect's exit status.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>

#include "edivisive.h"
#include "files.h"
#include "history_add.h"
#include "history_command.h"
#include "history_db.h"
#include "history_detect.h"
#include "history_fixture.h"
#include "history_query.h"
#include "results_read.h"
#include "run.h"
#include "sha256.h"

using namespace dravik;

namespace {

// The table name is pasted into the SQL because SQLite cannot bind an identifier as a parameter.
// The callers in these tests pass literals.
long long count_of(SQLite::Database &db, const char *table) {
    return db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64();
}

// Noise of a fixed seed, the same under every standard library.
class noise {
  public:
    explicit noise(std::uint64_t seed) : state_(seed) {}
    double uniform() {
        // The state steps by a multiply and an add on an unsigned 64-bit integer. Overflow wraps
        // modulo 2^64 by definition, so the sequence depends on nothing but the seed.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low 11 bits are dropped to leave 53, as many as a double holds exactly. Adding 1
        // keeps the result above 0, which matters because normal() takes its logarithm.
        return double((state_ >> 11) + 1) / 9007199254740993.0;
    }
    // This is the Box-Muller transform: two uniform draws make one normal figure of mean 0 and sd
    // 1. The sine partner is not kept, so each call moves the state on by two steps.
    double normal() { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform()); }

  private:
    std::uint64_t state_;
};

// level[i] with relative noise of sd `spread`.
std::vector<double> with_noise(const std::vector<double> &levels, double spread,
                               std::uint64_t seed) {
    // The generator is made anew on each call, so two calls with the same seed apply the same
    // factors in the same order, whatever the levels are.
    noise n(seed);
    std::vector<double> out;
    // The noise scales with the level: with a spread of 0.01 and a draw of 1.5, a level of 10
    // becomes 10.15.
    for (double l : levels) out.push_back(l * (1 + spread * n.normal()));
    return out;
}

// Builds a series from (count, level) pairs: {{2, 1.0}, {1, 3.0}} gives 1, 1, 3. A new level
// starts at the sum of the counts before it, which is where the expected change indices come from:
// 20 for {{20, 10.0}, {20, 11.0}}.
std::vector<double> steps(std::initializer_list<std::pair<size_t, double>> parts) {
    std::vector<double> out;
    for (auto [count, level] : parts) out.insert(out.end(), count, level);
    return out;
}

// Makes a results file with a single key and three figures, so adding it stores three
// measurements. The day becomes the start time, which places the run in a series, so it has to be
// a real day of January.
made_file one_key_file(int day, double figure, std::optional<std::string> label = {}) {
    made_file f;
    char started[32];
    std::snprintf(started, sizeof started, "2026-01-%02dT10:00:00Z", day);
    f.started = started;
    f.label = std::move(label);
    // The figures lie 0.1 % either side of `figure`, so their median is `figure` itself and a test
    // can expect it back exactly.
    f.keys = {{"nbio_toggle -P 1 -T 1", {figure, figure * 1.001, figure * 0.999}}};
    return f;
}

}  // namespace

// ---- hashes ----

TEST(Sha256, KnownDigests) {
    // The cases cover the padding rules. The million bytes are exactly 15625 blocks of 64, so the
    // padding there fills a block of its own.
    const struct {
        std::string text, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the block, so padding takes two.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // A failure prints the length of the text, since one of the texts is a million characters
    // long.
    for (const auto &c : cases) EXPECT_EQ(sha256_hex(c.text), c.digest) << c.text.size();
}

// ---- the database ----

TEST(HistoryDb, MadeFromNothingAtTheNewestVersionInWal) {
    scratch_folder dir;
    std::string path = dir.path + "/h.sqlite";
    {
        history_db db(path, history_access::write);
        EXPECT_EQ(db.version(), history_schema_version);
        EXPECT_EQ(db.sql().execAndGet("PRAGMA journal_mode").getString(), "wal");
        // SQLite keeps foreign key enforcement per connection and not in the file, so this shows
        // that the constructor turned it on for this connection.
        EXPECT_EQ(db.sql().execAndGet("PRAGMA foreign_keys").getInt(), 1);
        EXPECT_EQ(db.sql().execAndGet("PRAGMA application_id").getInt(), history_application_id);
    }
    // An empty file (touch) is an empty database too.
    std::string empty = dir.write("empty.sqlite", "");
    history_db db(empty, history_access::write);
    EXPECT_EQ(db.version(), history_schema_version);
    EXPECT_EQ(count_of(db.sql(), "runs"), 0);
}

TEST(HistoryDb, MigratesVersionOneKeepingItsRows) {
    scratch_folder dir;
    std::string path = dir.path + "/h.sqlite";
    {
        SQLite::Database raw(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The last argument stops the migration at version 1, which yields an old database without
        // a stored sample file.
        migrate_history(raw, path, 1);
        ASSERT_EQ(raw.execAndGet("PRAGMA user_version").getInt(), 1);
        // Dravik 1 wrote no mark.
        raw.exec("PRAGMA application_id = 0");
        raw.exec("INSERT INTO machines (fingerprint, host) VALUES ('f', 'old')");
    }
    // The bytes are taken after the raw connection has closed, so they are the settled file that
    // the reader below has to leave alone.
    std::string before = read_file(path);
    {
        // A reader reads it as it is.
        history_db db(path, history_access::read);
        EXPECT_EQ(db.version(), 1);
        EXPECT_EQ(db.sql().execAndGet("SELECT host FROM machines").getString(), "old");
    }
    // Opening for reading must neither migrate nor mark the file. The comparison covers every
    // byte, so even a changed header field would show.
    EXPECT_EQ(read_file(path), before);
    // Opening the same file for writing is what brings it up to the newest version, sets the mark
    // and keeps the row put in above.
    history_db db(path, history_access::write);
    EXPECT_EQ(db.version(), history_schema_version);
    EXPECT_EQ(db.sql().execAndGet("PRAGMA application_id").getInt(), history_application_id);
    EXPECT_EQ(db.sql().execAndGet("SELECT host FROM machines").getString(), "old");
    // The version number alone would not prove that the schema changed, so the index is looked up
    // in SQLite's own catalogue.
    EXPECT_EQ(db.sql()
                  .execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                              "name = 'measurements_by_key'")
                  .getInt(),
              1);
}

TEST(HistoryDb, RefusesUnusableFiles) {
    scratch_folder dir;
    std::string newer = dir.path + "/newer.sqlite";
    {
        SQLite::Database raw(newer, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The file carries the right mark, so that its version is the thing left to object to.
        raw.exec("PRAGMA application_id = " + std::to_string(history_application_id));
        raw.exec("PRAGMA user_version = 99");
    }
    std::string text = dir.write("text.sqlite", "this is not a database, it is a text file\n");
    const struct {
        std::string path;
        history_access access;
        const char *says;
    } cases[] = {
        {newer, history_access::write, "newer than this dravik's"},
        {newer, history_access::read, "newer than this dravik's"},
        {text, history_access::write, "not an SQLite database"},
        {text, history_access::read, "not an SQLite database"},
        {dir.path + "/none.sqlite", history_access::read, "no history database"},
        {dir.path, history_access::write, "is a directory"},
    };
    // The constructor has to throw history_error. Reaching ADD_FAILURE means that the file was
    // opened, and an exception of another type leaves the loop and fails the test.
    for (const auto &c : cases) {
        try {
            history_db db(c.path, c.access);
            ADD_FAILURE() << c.path << " was opened";
        } catch (const history_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // A refused file keeps its content, even when it was to be opened for writing.
    EXPECT_EQ(read_file(text), "this is not a database, it is a text file\n");
    // Opening for reading must not create a database that was not there.
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/none.sqlite"));
}

class HistoryAdd : public ::testing::Test {
  protected:
    scratch_folder dir;
    // This initializer uses `dir`, and members are initialized in the order they are declared, so
    // `dir` has to stay above it. GoogleTest builds the fixture anew for each test, so every test
    // starts without a database.
    std::string db_path = dir.path + "/h.sqlite";
};

TEST_F(HistoryAdd, AddsSkipsTheSameFileAndRefusesOthersWhole) {
    made_file f = one_key_file(1, 2.5, "k 6.1");
    // A second key with three figures brings the file to 2 * 3 = 6 measurements, the number
    // expected below.
    f.keys.push_back({"relay_tlock -P 2 -T 1", {7, 8, 9}});
    std::string first = dir.write("a.json", text_of_made(f));
    // The same text under another name: the file is recognised by the hash of its content, not by
    // its path.
    std::string copy = dir.write("copy.json", text_of_made(f));
    history_db db(db_path, history_access::write);

    add_outcome a = add_results_file(db, first);
    EXPECT_TRUE(a.added);
    EXPECT_EQ(a.measurements, 6u);
    EXPECT_EQ(a.sha256, sha256_hex(read_file(first)));
    add_outcome again = add_results_file(db, copy);
    EXPECT_FALSE(again.added);
    // A skipped file reports the id of the run that is already stored, so a caller can refer to it
    // either way.
    EXPECT_EQ(again.run_id, a.run_id);

    SQLite::Statement run(db.sql(), "SELECT label, release, document FROM runs");
    ASSERT_TRUE(run.executeStep());
    EXPECT_EQ(run.getColumn(0).getString(), "k 6.1");
    EXPECT_EQ(run.getColumn(1).getString(), "6.1.0");
    EXPECT_EQ(run.getColumn(2).getString(), read_file(first));  // nothing of the file lost

    // Not results files: none of them adds a row anywhere.
    nlohmann::json broken = nlohmann::json::parse(text_of_made(one_key_file(2, 3)));
    // The document is still valid JSON and its first run is intact. Only the second lacks its key,
    // so a reader that stored runs as it went would leave the first one behind.
    broken["runs"][1].erase("key");
    const std::string refused[] = {
        dir.write("plain.json", "{\"hello\": 1}"),
        dir.write("broken.json", broken.dump()),
        dir.write("cut.json", text_of_made(one_key_file(3, 3)).substr(0, 200)),
        dir.path + "/missing.json",
    };
    for (const std::string &path : refused) {
        // Each of the four fails as results_error: JSON of another shape, a run without its key,
        // text cut after 200 characters, and a path with no file.
        EXPECT_THROW(add_results_file(db, path), results_error) << path;
    }
    // The counts are those of the first file alone. The machines table is counted as well, because
    // a row left there by a refused file would not show in the runs.
    EXPECT_EQ(count_of(db.sql(), "runs"), 1);
    EXPECT_EQ(count_of(db.sql(), "measurements"), 6);
    EXPECT_EQ(count_of(db.sql(), "machines"), 1);
}

TEST_F(HistoryAdd, MachinesApartByMachineIdAndCountedRunsOutOfEverySeries) {
    history_db db(db_path, history_access::write);
    made_file clone = one_key_file(2, 2.5);
    nlohmann::json doc = nlohmann::json::parse(text_of_made(clone));
    // Only the hash of the machine id differs between the two files, so it has to be what tells
    // the machines apart.
    doc["context"]["machine_id_sha256"] = std::string(64, 'b');  // a cloned guest, same name
    add_results_file(db, dir.write("a.json", text_of_made(one_key_file(1, 2.5))));
    add_results_file(db, dir.write("clone.json", doc.dump()));
    made_file counted = one_key_file(3, 9.0);
    // In this file the runs are all counted ones, so its day should give no point at all.
    counted.counted = true;
    add_results_file(db, dir.write("counted.json", text_of_made(counted)));
    // Counted runs among a file's runs (--counters): their four figures of 90
    // would make its day's median 90, were they taken.
    nlohmann::json with_counted = nlohmann::json::parse(text_of_made(one_key_file(4, 2.5)));
    for (int i = 0; i < 4; ++i) {
        nlohmann::json run = with_counted["runs"][0];
        run["counted"] = true;
        // The copies get repetition numbers of their own, 4 to 7, so they stand as further runs
        // and not as repeats of the one they were copied from.
        run["repetition"] = 4 + i;
        run["result"]["usecs_per_call"] = 90.0;
        with_counted["runs"].push_back(run);
    }
    add_results_file(db, dir.write("with-counted.json", with_counted.dump()));

    std::vector<machine_row> machines = history_machines(db);
    ASSERT_EQ(machines.size(), 2u);
    // The two machines need different display names although their files give the same one, or a
    // reader could not tell their series apart.
    EXPECT_NE(machines[0].name, machines[1].name);
    // Files with counted runs are stored like the others. It is the series below that leave those
    // runs out.
    EXPECT_EQ(count_of(db.sql(), "runs"), 4);
    size_t points = 0;
    for (const series &s : history_series(db, {}, machines, std::nullopt))
        for (const series_point &p : s.points) {
            ++points;
            EXPECT_NEAR(p.median, 2.5, 1e-9);
        }
    // The points are day 1, the clone's day 2 and day 4. Day 3 has counted runs only and gives
    // none. Without this count, the loop above would also pass on an empty history.
    EXPECT_EQ(points, 3u);
}

// A writer killed by SIGKILL inside its transaction leaves the database as
// it was before that file, and sound.
TEST_F(HistoryAdd, KilledMidFileLeavesTheDatabaseAsBefore) {
    std::string kept = dir.write("kept.json", text_of_made(one_key_file(1, 2.0)));
    made_file big = one_key_file(2, 3.0);
    // Forty keys of three figures, plus the first key's three, make 123 rows, so stopping at row
    // 30 falls well inside the file.
    for (int k = 0; k < 40; ++k)
        big.keys.push_back({"relay_tlock -P " + std::to_string(k + 2) + " -T 1", {5, 6, 7}});
    std::string doomed = dir.write("doomed.json", text_of_made(big));
    {
        // The scope closes this connection before the fork, because an SQLite connection must not
        // be carried into a child process. Parent and child each open their own afterwards.
        history_db db(db_path, history_access::write);
        add_results_file(db, kept);
    }
    // The pipe tells the parent that the child has reached row 30, so the kill needs no guess
    // about timing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        history_db db(db_path, history_access::write);
        add_results_file(db, doomed, [&](size_t rows) {
            // add_results_file calls this with the number of rows so far. At 30 it reports once
            // and never returns, which holds the transaction open until the kill.
            if (rows != 30) return;
            char c = 'x';
            (void)!write(ready[1], &c, 1);
            // pause() returns after a handled signal, so it is called in a loop.
            for (;;) pause();
        });
        // Should the add return after all, _exit ends the child without running the parent's test
        // code a second time, and the WIFSIGNALED check then fails.
        _exit(3);  // never here: the parent kills it first
    }
    // The parent gives up its own write end. If the child died before writing, read() would then
    // see the end of the pipe and return 0, where otherwise it would wait for ever.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that it is gone, and its file locks with it, before the
    // database is opened again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Opening the database is also what makes SQLite recover from the log that the killed writer
    // left.
    history_db db(db_path, history_access::write);
    EXPECT_EQ(db.sql().execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(count_of(db.sql(), "runs"), 1);
    // Three rows are those of the file added before the fork. None of the 30 rows the child had
    // reached remains.
    EXPECT_EQ(count_of(db.sql(), "measurements"), 3);
    // The file is not marked as there: added again, it lands whole.
    add_outcome o = add_results_file(db, doomed);
    EXPECT_TRUE(o.added);
    // The sum is 3 for the kept file, 3 for the big file's first key and 120 for its forty others:
    // 126.
    EXPECT_EQ(count_of(db.sql(), "measurements"), 3 + 3 + 40 * 3);
}

// ---- E-divisive means ----

TEST(EDivisive, RunningTotalsGiveTheDefinitionsStatistic) {
    std::vector<double> x = with_noise(steps({{9, 1.0}, {8, 1.3}}), 0.05, 7);
    // Equal values make distances of zero and leave the order of the sorted points open, a case
    // the running totals have to handle like the plain definition.
    x[3] = x[5];  // a tie
    std::optional<split> best = best_split(x, 2);
    ASSERT_TRUE(best);
    // The definition over every tau and kappa with two points in X and Y.
    double largest = -1e300;
    size_t at = 0, end = 0;
    // Here k is the end of Y, exclusive, and m the first index of Y, so X is [0, m) and Y is [m,
    // k). With two points on each side the shortest stretch is k = 4, m = 2.
    for (size_t k = 4; k <= x.size(); ++k)
        for (size_t m = 2; m + 2 <= k; ++m)
            if (double q = energy_statistic(x, m, k); q > largest) largest = q, at = m, end = k;
    EXPECT_EQ(best->index, at);
    EXPECT_EQ(best->end, end);
    // The two ways add the same distances in a different order and so round differently. The
    // tolerance is therefore relative to the size of the statistic.
    EXPECT_NEAR(best->q, largest, 1e-9 * std::fabs(largest));
    // A split where none is allowed is never chosen.
    std::vector<bool> allowed(x.size(), false);
    allowed[12] = true;
    EXPECT_EQ(best_split(x, 2, allowed)->index, 12u);
}

struct series_case {
    const char *name;
    std::vector<double> levels;
    // Each entry is the index of the first point at the new level, not of the last one at the old.
    std::vector<size_t> changes;
};

class EDivisiveSeries : public ::testing::TestWithParam<series_case> {};

// Every planted change is found.  Searched over both ends of Y, E-divisive
// also sees a few neighbouring points that the noise put together (at
// seed 42 the three points after 25 read 2.5 % below the step's level);
// any such extra change must be small, under the 5 % a verdict needs, and
// a series of noise alone has none.
TEST_P(EDivisiveSeries, FindsTheStepsAndOnlyThem) {
    const series_case &c = GetParam();
    std::vector<double> x = with_noise(c.levels, 0.01, 42);
    // In logs a ratio becomes a difference, so the steps from 10 to 11 and from 11 to 12.1 are the
    // same size, log(1.1) or about 0.095.
    for (double &v : x) v = std::log(v);
    std::vector<size_t> found;
    for (const change_point &p : e_divisive(x, edivisive_options{})) {
        found.push_back(p.index);
        EXPECT_LE(p.p_value, 0.05);
    }
    // The planted index has to be found exactly. A change one point beside it counts as missed
    // here and as an extra one below.
    for (size_t want : c.changes)
        EXPECT_NE(std::find(found.begin(), found.end(), want), found.end()) << want;
    // The median of the three logs from `from` on.
    auto median3 = [&](size_t from) {
        // This reads x[from] to x[from + 2]. The assertions in the loop below make sure that those
        // points exist on both sides of `at`.
        std::vector<double> three(x.begin() + std::ptrdiff_t(from),
                                  x.begin() + std::ptrdiff_t(from + 3));
        std::sort(three.begin(), three.end());
        return three[1];
    };
    for (size_t at : found) {
        if (std::find(c.changes.begin(), c.changes.end(), at) != c.changes.end()) continue;
        ASSERT_GE(at, 3u);
        ASSERT_LE(at + 3, x.size());
        // The medians of the three points before and after the change are compared in either
        // direction, and log(1.05) is about 0.049. A median of three ignores one stray point.
        EXPECT_LT(std::fabs(median3(at) - median3(at - 3)), std::log(1.05)) << at;
    }
    // With no step planted, even a small change is an error, so the allowance for small extras
    // does not apply.
    if (c.changes.empty()) {
        EXPECT_TRUE(found.empty());
    }
}

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores, and they must differ from one another. The expected indices are running sums of the
// counts: the excursion starts at 18 and ends at 18 + 5 = 23.
INSTANTIATE_TEST_SUITE_P(
    HandMade, EDivisiveSeries,
    ::testing::Values(
        series_case{"step10pct", steps({{20, 10.0}, {20, 11.0}}), {20}},
        series_case{"whitenoise", steps({{60, 10.0}}), {}},
        series_case{"twosteps", steps({{15, 10.0}, {15, 11.0}, {15, 12.1}}), {15, 30}},
        // Five runs 12 % slow that revert: with Y always
        // running to the series' end they were never found.
        series_case{"excursion", steps({{18, 10.0}, {5, 11.2}, {17, 10.0}}), {18, 23}},
        series_case{"excursionatthestart", steps({{6, 11.2}, {34, 10.0}}), {6}}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

// Identical figures differ in nothing; the sums over them differ only in
// rounding, which must not pass for a change.
TEST(EDivisive, AConstantSeriesHasNoChange) {
    // Values such as 0.1 have no exact binary form, so sums of forty of them collect rounding
    // errors that depend on the order of adding.
    for (double v : {0.1, std::log(5.1), 1234.5, -2.75}) {
        std::vector<double> x(40, v);
        EXPECT_TRUE(e_divisive(x, edivisive_options{}).empty()) << v;
    }
}

TEST(EDivisive, TheSeedRepeatsAResult) {
    std::vector<double> x = with_noise(steps({{8, 1.0}, {8, 1.02}}), 0.02, 3);
    edivisive_options o;
    auto p_of = [&](std::uint64_t seed) {
        // Both fields are set on every call, so the second call starts from the same options as
        // the first and nothing carries over between them.
        o.seed = seed;
        o.alpha = 0.999;  // every split is kept, so its p-value shows
        std::vector<change_point> c = e_divisive(x, o);
        return c.empty() ? -1.0 : c.front().p_value;
    };
    EXPECT_EQ(p_of(1), p_of(1));
}

// alpha is shared over the series searched, and the permutations raised
// so that a p-value can reach half of each share.
TEST(EDivisive, AlphaSharedOverTheSeries) {
    // With R permutations the smallest p-value is 1 / (R + 1), so reaching half of a share takes 2
    // / share - 1 of them. That only ever raises the number asked for: for two series it gives 79,
    // and the 199 stand. A single series keeps its alpha, and there is nothing to say about it.
    edivisive_options asked;  // 199 permutations, alpha 0.05
    const struct {
        std::size_t series;
        double alpha;
        int permutations;
        const char *said;
    } cases[] = {
        {1, 0.05, 199, ""},
        {2, 0.025, 199, "; alpha shared over 2 series: 0.025 and 199 permutations each"},
        // 2 / 0.0025 - 1 = 799.
        {20, 0.0025, 799, "; alpha shared over 20 series: 0.0025 and 799 permutations each"},
        // 0.05 / 72 = 0.000694; 2 / 0.000694 - 1 = 2879.
        {72, 0.05 / 72, 2879, "; alpha shared over 72 series: 0.000694 and 2879 permutations each"},
    };
    for (const auto &c : cases) {
        edivisive_options each = per_series_options(asked, c.series);
        // The share comes from a division, so it is compared within a few units in the last place
        // and not bit for bit.
        EXPECT_DOUBLE_EQ(each.alpha, c.alpha) << c.series;
        EXPECT_EQ(each.permutations, c.permutations) << c.series;
        EXPECT_EQ(shared_alpha_text(asked, c.series), c.said);
    }
}

// ---- ordering and dates ----

TEST(HistoryOrder, VersionOrderAsSortV) {
    // Runs of digits compare as numbers: 10 is above 9, 36 above 4, and 02 equals 2. A tilde sorts
    // before even the end of the text, so 6.1~rc1 precedes 6.1, whereas -rc1 follows 6.1.0. A
    // letter sorts before a dot, and an empty text equals "0".
    const struct {
        const char *a, *b;
        int want;
    } cases[] = {
        {"5.9", "5.10", -1},    {"6.1.0-rc1", "6.1.0", 1},
        {"6.1~rc1", "6.1", -1}, {"glibc-2.36", "glibc-2.4", 1},
        {"1.02", "1.2", 0},     {"a", "b", -1},
        {"1.0a", "1.0.1", -1},  {"", "0", 0},
    };
    for (const auto &c : cases) {
        // The result has to be exactly -1, 0 or 1 and not just of the right sign. The swapped call
        // checks that the order is consistent, which sorting relies on.
        EXPECT_EQ(version_compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(version_compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

TEST(HistoryOrder, IsoDatesAndTimes) {
    // Parts left out become zero, and a space may stand for the T. A day that is not in the
    // calendar, a number without its leading zero, an hour of 25 and an offset other than Z give
    // nullopt, not a nearby instant.
    const struct {
        const char *text;
        std::optional<std::string> want;
    } cases[] = {
        {"2026-03-01", "2026-03-01T00:00:00Z"},
        {"2026-03-01T10:20", "2026-03-01T10:20:00Z"},
        {"2026-03-01 10:20:30", "2026-03-01T10:20:30Z"},
        {"2026-03-01T10:20:30Z", "2026-03-01T10:20:30Z"},
        {"2026-02-30", std::nullopt},
        {"2026-3-1", std::nullopt},
        {"2026-03-01T25:00", std::nullopt},
        {"2026-03-01T10:20:30+02:00", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(iso_instant(c.text), c.want) << c.text;
}

// ---- the command ----

class HistoryCli : public ::testing::Test {
  protected:
    scratch_folder dir;
    std::string db = dir.path + "/h.sqlite";

    // Runs the built program on this fixture's database. The option goes in after the subcommand:
    // {"add", a} becomes history add --db <db> a. Tests that need another database call run()
    // themselves.
    program_output history(std::vector<std::string> args) {
        args.insert(args.begin(), "history");
        if (args.size() > 1) args.insert(args.begin() + 2, {"--db", db});
        return run(DRAVIK_PATH, args, 120);
    }
    std::string file(const std::string &name, const made_file &f) {
        return dir.write(name, text_of_made(f));
    }
};

TEST_F(HistoryCli, AddSaysWhatItDidAndExitsTwoForARefusedFile) {
    std::string a = file("a.json", one_key_file(1, 2.0));
    std::string plain = dir.write("plain.json", "not json at all");
    // One command gets a new file, the same file again and one that is refused. The refusal sets
    // the exit status but does not undo the add before it.
    program_output o = history({"add", a, a, plain});
    EXPECT_EQ(o.exit_code(), 2) << o.err;
    EXPECT_NE(o.out.find("added " + a), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("skipped " + a + ": already in the history"), std::string::npos);
    EXPECT_NE(o.err.find(plain), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("nothing of it added"), std::string::npos) << o.err;
    program_output list = history({"list", "--format", "csv"});
    EXPECT_EQ(list.exit_code(), 0) << list.err;
    // Two lines are the CSV header and one run, so neither the repeat nor the refused file left a
    // row.
    EXPECT_EQ(split_lines(list.out).size(), 2u) << list.out;
}

TEST_F(HistoryCli, UnusableDatabaseIsAMessageAndExitTwo) {
    std::string a = file("a.json", one_key_file(1, 2.0));
    std::string text = dir.write("text.sqlite", "plain text, not SQLite\n");
    // This add creates the database, so that there is a sound file to make read-only in the next
    // line.
    ASSERT_EQ(history({"add", a}).exit_code(), 0);
    ASSERT_EQ(chmod(db.c_str(), 0444), 0);
    const struct {
        // The arguments are written out in full because the cases name different databases, which
        // history() would not allow.
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"history", "add", "--db", db, file("b.json", one_key_file(2, 2.0))}, "read-only"},
        {{"history", "add", "--db", text, a}, "not an SQLite database"},
        {{"history", "list", "--db", text}, "not an SQLite database"},
        {{"history", "detect", "--db", text}, "not an SQLite database"},
        {{"history", "show", "--db", dir.path + "/none.sqlite", "k"}, "no history database"},
    };
    for (const auto &c : cases) {
        program_output o = run(DRAVIK_PATH, c.args, 60);
        EXPECT_EQ(o.exit_code(), 2) << c.args[1] << " " << c.args[3];
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
    EXPECT_EQ(read_file(text), "plain text, not SQLite\n");
    // Write permission comes back before the list, which must still show the header and the first
    // run alone: b.json was not added.
    chmod(db.c_str(), 0644);
    EXPECT_EQ(split_lines(history({"list", "--format", "csv"}).out).size(), 2u);
}

// Several writers at once: each waits for the others, none fails.
TEST_F(HistoryCli, ConcurrentAddsAllLand) {
    std::vector<started_program> adders;
    for (int p = 0; p < 4; ++p) {
        // The database does not exist yet, so the four programs also compete to create it and
        // bring it to the newest version.
        std::vector<std::string> argv = {DRAVIK_PATH, "history", "add", "--db", db};
        for (int f = 0; f < 3; ++f) {
            // The days run from 1 to 12 without a repeat (p = 3, f = 2 gives 12), so no two files
            // have the same content and none is skipped as a duplicate.
            made_file m = one_key_file(1 + p * 3 + f, 2.0 + p);
            for (int k = 0; k < 300; ++k)
                m.keys.push_back({"relay_tlock -P " + std::to_string(k + 1) + " -T 1", {5, 6}});
            argv.push_back(file("f" + std::to_string(p) + "_" + std::to_string(f) + ".json", m));
        }
        // All four are started before the first is waited for. Finishing each one here would run
        // them in turn and test nothing about sharing.
        adders.push_back(start_program({DRAVIK_PATH, argv, {}, ""}));
    }
    for (started_program &a : adders) {
        program_output o = finish_program(a, 120);
        EXPECT_EQ(o.exit_code(), 0) << o.err;
    }
    history_db h(db, history_access::read);
    EXPECT_EQ(count_of(h.sql(), "runs"), 12);
    // Each file has 3 figures of its first key and 300 * 2 of the others, 603 in all, so twelve
    // files make 7236 rows.
    EXPECT_EQ(count_of(h.sql(), "measurements"), 12 * (3 + 300 * 2));
    EXPECT_EQ(h.sql().execAndGet("PRAGMA integrity_check").getString(), "ok");
}

struct detect_case {
    const char *name;
    std::vector<double> figures;  // one run a day from 2026-01-01
    std::vector<std::string> extra;
    // The exit status: 0 when no slowdown is reported, 1 for a slowdown, 2 when the question
    // cannot be answered as asked.
    int want;
};

// HistoryCli is already a test fixture, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second Test base.
class HistoryDetect : public HistoryCli, public ::testing::WithParamInterface<detect_case> {};

TEST_P(HistoryDetect, ExitStatus) {
    const detect_case &c = GetParam();
    std::vector<std::string> add = {"add"};
    std::vector<double> figures = with_noise(c.figures, 0.005, 11);
    // Figure i is dated i + 1 January, so a case may have at most 31 figures.
    for (size_t i = 0; i < figures.size(); ++i)
        add.push_back(
            file("r" + std::to_string(i) + ".json", one_key_file(int(i) + 1, figures[i])));
    ASSERT_EQ(history(add).exit_code(), 0);
    std::vector<std::string> detect = {"detect"};
    detect.insert(detect.end(), c.extra.begin(), c.extra.end());
    program_output o = history(detect);
    EXPECT_EQ(o.exit_code(), c.want) << o.out << o.err;
}

// In the first cases index 6 is 2026-01-07T10:00:00Z. A --since of exactly that instant still
// includes the change, so the limit is inclusive. For the twenty points, 2 of 184756 halvings are
// as extreme as the step, and 999 permutations can give a p-value of 1 / 1000, just the alpha
// asked for; the usual 199 would stop at 1 / 200.
INSTANTIATE_TEST_SUITE_P(
    Gate, HistoryDetect,
    ::testing::Values(
        detect_case{"slower", steps({{6, 10.0}, {6, 11.5}}), {}, 1},
        // The change is on 2026-01-07: accepted by a later --since.
        detect_case{"slowerAccepted", steps({{6, 10.0}, {6, 11.5}}), {"--since", "2026-01-08"}, 0},
        detect_case{"slowerSinceThatDay",
                    steps({{6, 10.0}, {6, 11.5}}),
                    {"--since", "2026-01-07T10:00"},
                    1},
        detect_case{"faster", steps({{6, 11.5}, {6, 10.0}}), {}, 0},
        // A change point the permutations find, but of 3 %: under the
        // threshold, so no verdict of slower.
        detect_case{"smallStep", steps({{10, 10.0}, {10, 10.3}}), {}, 0},
        detect_case{"flat", steps({{12, 10.0}}), {}, 0},
        detect_case{"alphaOutOfReach", steps({{12, 10.0}}), {"--alpha", "0.001"}, 2},
        // Twelve points cannot reach 0.001 (2 of the 924 halvings are as
        // extreme as the step); twenty can.
        detect_case{"alphaReachable",
                    steps({{10, 10.0}, {10, 11.5}}),
                    {"--alpha", "0.001", "--permutations", "999"},
                    1},
        detect_case{"badSince", steps({{12, 10.0}}), {"--since", "2026-13-01"}, 2},
        detect_case{"onlyMatchesNothing", steps({{12, 10.0}}), {"--only", "^relay"}, 2}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

// Labels in version order: k5.10 after k5.9, though its runs came first.
TEST_F(HistoryCli, DetectByLabelInVersionOrder) {
    std::vector<std::string> add = {"add"};
    // The order here is the order in time: k5.10 gets days 1 to 4, k5.8 days 5 to 8 and k5.9 days
    // 9 to 12.
    const std::pair<const char *, double> runs[] = {
        {"k5.10", 11.5}, {"k5.8", 10.0}, {"k5.9", 10.0}};
    // The day runs on across the labels and is not reset for each, so no two files share a start
    // time.
    int day = 1;
    for (const auto &[label, figure] : runs)
        for (int i = 0; i < 4; ++i, ++day)
            add.push_back(file("d" + std::to_string(day) + ".json",
                               one_key_file(day, figure * (1 + 0.002 * i), std::string(label))));
    ASSERT_EQ(history(add).exit_code(), 0);
    program_output by_time = history({"detect"});
    EXPECT_EQ(by_time.exit_code(), 0) << by_time.out;  // by time it got faster
    // By label the levels read 10, 10, 11.5, so the same files that got faster by time now show a
    // slowdown.
    program_output by_label = history({"detect", "--by", "label", "--format", "json"});
    EXPECT_EQ(by_label.exit_code(), 1) << by_label.out << by_label.err;
    nlohmann::json rows = nlohmann::json::parse(by_label.out);
    ASSERT_EQ(rows.size(), 1u);
    // The row names the label at which the new level begins.
    EXPECT_EQ(rows[0]["label"], "k5.10");
    EXPECT_EQ(rows[0]["verdict"], "slower");
    // The ratio is new over old, 11.5 / 10 = 1.15. The four files of a label differ by up to 0.6
    // %, hence the tolerance.
    EXPECT_NEAR(rows[0]["ratio"].get<double>(), 1.15, 0.01);
}

TEST_F(HistoryCli, ShowAndListEscapeControlCharacters) {
    // The label holds an escape and a bell character, which a terminal would take as a command to
    // set its title if they were printed raw.
    ASSERT_EQ(
        history({"add", file("a.json", one_key_file(1, 2.0, "evil\x1b]0;title\x07"))}).exit_code(),
        0);
    for (const char *sub : {"list", "show"}) {
        std::vector<std::string> args = {sub};
        // Unlike list, show needs to be told which key to show.
        if (std::string(sub) == "show") args.push_back("nbio_toggle -P 1 -T 1");
        program_output o = history(args);
        EXPECT_EQ(o.exit_code(), 0) << o.err;
        EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << sub;
        // Each control character comes out as visible text, a backslash, an x and two hex digits,
        // so the label stays readable and nothing is dropped from it.
        EXPECT_NE(o.out.find("evil\\x1b]0;title\\x07"), std::string::npos) << o.out;
    }
}

// dravik run --label and --history: the label and the machine-id hash in the
// file, and the file in the database at the end.
TEST_F(HistoryCli, RunAddsItsOwnFileWithItsLabel) {
    std::string out = dir.path + "/run.json";
    // The pattern is anchored at both ends to select a single benchmark, and the short duration
    // and few samples keep this real measurement brief.
    program_output o = run(DRAVIK_PATH,
                           {"run", "--profile", "quick", "--only", "^nbio_toggle -P 1 -T 1$",
                            "--duration", "20", "--min-samples", "5", "--batch", "100", "--label",
                            "kernel 6.1.0-17", "--history", db, "--out", out, "--quiet"},
                           120);
    ASSERT_EQ(o.exit_code(), 0) << o.err;
    results_file f = read_results(out);
    EXPECT_EQ(f.schema_version, 5);
    // options and context are optional in the model, so each is asserted before it is
    // dereferenced.
    ASSERT_TRUE(f.model.options);
    EXPECT_EQ(f.model.options->label, "kernel 6.1.0-17");
    ASSERT_TRUE(f.model.context);
    // The check is left out where the machine id cannot be read. The hash is over the id without
    // its trailing newline.
    if (std::string id = read_file("/etc/machine-id"); !id.empty()) {
        EXPECT_EQ(f.model.context->machine_id_sha256, sha256_hex(id.substr(0, id.find('\n'))));
    }
    history_db h(db, history_access::read);
    SQLite::Statement q(h.sql(), "SELECT sha256, label FROM runs");
    ASSERT_TRUE(q.executeStep());
    // The stored hash matches the finished file on disk, so the file was complete when it was
    // added and was not written to afterwards.
    EXPECT_EQ(q.getColumn(0).getString(), sha256_hex(read_file(out)));
    EXPECT_EQ(q.getColumn(1).getString(), "kernel 6.1.0-17");

    // Standard output is no file to add.
    program_output dash =
        run(DRAVIK_PATH, {"run", "--profile", "quick", "--history", db, "--out", "-", "--list"});
    EXPECT_EQ(dash.exit_code(), 2);
    EXPECT_NE(dash.err.find("--history"), std::string::npos) << dash.err;
}

// dravik run --history checks its database before the first pilot: a
// history that cannot take the file fails at once, with nothing measured
// and nothing written, the target left as it was.
TEST_F(HistoryCli, RunRefusesAnUnusableHistoryBeforeMeasuring) {
    const std::string text = dir.write("notes.txt", "not a database\n");
    const std::string folder = dir.path + "/a-folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string foreign = dir.path + "/other.db";
    {
        SQLite::Database other(foreign, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A sound SQLite database holding someone else's table: it opens without an error, so it
        // has to be recognised as foreign by what it contains.
        other.exec("CREATE TABLE t (x)");
    }
    // The other connection is closed by now, so these are the bytes that the refused run must
    // leave in place.
    const std::string foreign_bytes = read_file(foreign);
    const struct {
        std::string target, says;
    } cases[] = {
        {folder, "directory"},
        {text, "not an SQLite database"},
        {dir.path + "/missing/h.db", "no folder"},
        {foreign, "not a dravik history database"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        // The cases share one output path. No run may create it, so it is still absent when the
        // next case starts.
        const std::string out = dir.path + "/run.json";
        program_output o = run(DRAVIK_PATH,
                               {"run", "--profile", "quick", "--only", "^nbio_toggle -P 1 -T 1$",
                                "--history", c.target, "--out", out, "--quiet"},
                               60);
        EXPECT_EQ(o.exit_code(), 2) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        // A non-zero result means that the file is not there: the run stopped before it wrote any
        // results.
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
    EXPECT_EQ(read_file(text), "not a database\n");
    // A foreign database must not be given this program's tables, mark or journal mode, and any of
    // these would change its bytes.
    EXPECT_EQ(read_file(foreign), foreign_bytes);
}
