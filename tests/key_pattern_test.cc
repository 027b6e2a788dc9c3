// SPDX-License-Identifier: Apache-2.0
// The --only expression: matched as std::regex_search matched it for the
// syntax users write, refused by name where RE2 lacks a construct, and
// bounded in time for any key or expression (std::regex crashed on a long
// key and took minutes over nested optional groups).
#include "key_pattern.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "failure.h"
#include "files.h"
#include "history_fixture.h"
#include "plan.h"
#include "run.h"

namespace {

using dravik::failure;
using dravik::failure_kind;
using dravik::key_pattern;

// Each pattern is tried on each key, and std::regex supplies the expected answer at run time. A
// pattern added here must be valid in both engines, since a refusal by either throws out of the
// loop and ends the test.
TEST(KeyPattern, FindsWhatStdRegexSearchFound) {
    // Some rows turn on one detail: \btoggle is not found in nbio_toggle, because the underscore
    // is a word character, and -T \d\d is found only in the key ending in -T 10. The empty pattern
    // is found in every key, the empty one included.
    const char *patterns[] = {
        "^nbio_toggle -P 1 -T 1$",
        "relay_(tlock|wakeup)",
        "\\d",
        "-T \\d\\d",
        "[[:digit:]]",
        "\\bT\\b",
        "\\btoggle",
        "\\w+ -o",
        "[^a-z ]",
        "^[^a-z ]",
        "nbio.*x",
        "-P 1 -T 1$",
        "conn.*-P 2",
        "x?y*z+",
        "a{2,3}",
        "(?:relay|nbio)_t",
        "",
    };
    const char *keys[] = {
        "nbio_toggle -P 1 -T 1",
        "nbio_toggle -P 1 -T 10",
        "relay_tlock -P 2 -T 1",
        "relay_wakeup -o -P 1 -T 2",
        "conn_teardown -P 2 -T 1",
        "T",
        "aa9zz",
        "xyz",
        "abc de",
        "",
    };
    for (const char *p : patterns) {
        key_pattern ours(p);
        std::regex theirs(p, std::regex::ECMAScript);
        for (const char *k : keys)
            EXPECT_EQ(ours.finds(k), std::regex_search(k, theirs)) << p << " in '" << k << "'";
    }
}

TEST(KeyPattern, RefusesWhatRe2LacksByName) {
    const struct {
        std::string pattern;
        // Looked for anywhere in the message, so a row may give just the part it cares about.
        const char *says;
    } cases[] = {
        {"(nbio)\\1", "backreferences are not supported ('\\1')"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)\\12", "backreferences are not supported"},
        {"(?<n>a)\\k<n>", "backreferences are not supported ('\\k')"},
        {"a(?=b)", "lookarounds are not supported ('(?=')"},
        {"a(?!b)", "lookarounds are not supported ('(?!')"},
        {"(?<=a)b", "lookarounds are not supported ('(?<=')"},
        {"(?<!a)b", "lookarounds are not supported ('(?<!')"},
        {"\\u0041", "\\u escapes are not supported"},
        {"x{2000}", "repetition counts above 1000 are not supported ('{2000}')"},
        {"a**", "a repetition of a repetition is not supported ('**')"},
        {"(", "is not a valid regular expression"},
        {"[a-", "is not a valid regular expression"},
        {"*x", "is not a valid regular expression"},
        {std::string(1001, 'a'), "the expression is 1001 characters long; at most 1000"},
    };
    for (const auto &c : cases) {
        // Only a failure is caught. Any other exception ends the test, and GoogleTest reports it.
        try {
            key_pattern p(c.pattern);
            ADD_FAILURE() << c.pattern << ": accepted";
        } catch (const failure &f) {
            EXPECT_EQ(f.kind(), failure_kind::usage) << c.pattern;
            std::string what = f.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            // The 1001-character expression is exempt: its message need not quote it back.
            if (c.pattern.size() <= 1000) {
                // With position 0, rfind can match only at the start, so this is a prefix test.
                EXPECT_EQ(what.rfind("--only '" + c.pattern + "'", 0), 0u);
            }
        }
    }
    // Inside a class, the same characters are only characters.
    EXPECT_TRUE(key_pattern("[(?=]").finds("="));
    // Read as a lookahead, the expression would make the constructor throw; read as a class of
    // three characters, it finds = and not a.
    EXPECT_FALSE(key_pattern("[(?=]").finds("a"));
}

// Kept out of the comparison above because the ECMAScript grammar of std::regex has no (?i) flag.
TEST(KeyPattern, AddsCaseInsensitivity) {
    EXPECT_TRUE(key_pattern("(?i)^NBIO_Toggle").finds("nbio_toggle -P 1 -T 1"));
    EXPECT_FALSE(key_pattern("^NBIO_Toggle").finds("nbio_toggle -P 1 -T 1"));
}

TEST(KeyPattern, LongKeysAndNestedOptionalsInLinearTime) {
    // Each crashed (a stack overflow) or took minutes with std::regex.
    std::string key = "nbio" + std::string(50000, 'y');
    EXPECT_FALSE(key_pattern("nbio.*x").finds(key));
    EXPECT_TRUE(key_pattern("nbio.*x").finds(key + "x"));
    std::string shaped;
    // Each pass adds a group in front and a dot behind, which gives 199 optional groups, then 199
    // dots. With the $ that is 199 x 5 + 1 = 996 characters. Each group can take a character or
    // none, so a backtracking matcher may face up to 2^199 combinations.
    for (int i = 0; i < 199; ++i) shaped = "(.?)" + shaped + ".";
    shaped += "$";
    // Fatal, because the constructor would throw on a longer expression before any matching was
    // tested.
    ASSERT_LE(shaped.size(), dravik::max_only_length);
    // Each of the 199 dots needs a character, so 198 is one too few.
    EXPECT_FALSE(key_pattern(shaped).finds(std::string(198, 'a')));
    // Nothing anchors the start, so the match may begin close to the end of the key.
    EXPECT_TRUE(key_pattern(shaped).finds(std::string(5000, 'a')));
}

// ---- through dravik, each bounded at 60 s (the old engine took minutes or
// crashed; a loaded machine of two CPUs still ends these in milliseconds) ----

constexpr double bound_s = 60;

// The groups may all stay empty but each dot needs a character, so the result matches keys of at
// least n characters. Its length is 5n + 1: 111 for n = 22 and 996 for 199, while 200 would give
// 1001 and be refused for length.
std::string nested_optionals(int n) {
    std::string p;
    for (int i = 0; i < n; ++i) p += "(.?)";
    return p + std::string(size_t(n), '.') + "$";
}

class HostileKeys : public ::testing::Test {
  protected:
    scratch_folder dir;
    // 12 + 50000 + 10 = 50022 characters, the count the refusal must quote. It holds no x, so a
    // test that needs nbio.*x to match appends one.
    const std::string long_key = "nbio_toggle " + std::string(50000, 'y') + " -P 1 -T 1";
    // The longest key a results file may hold, matched only at its end.
    const std::string limit_key = "nbio_" + std::string(4096 - 6, 'y') + "x";

    // The day follows a fixed 0 in the date, so it must be from 1 to 9.
    std::string file(const std::string &name, const std::string &key, int day = 1,
                     double figure = 2.0) {
        made_file f;
        f.started = "2026-01-0" + std::to_string(day) + "T00:00:00Z";
        f.keys = {{key, {figure, figure, figure}}};
        return dir.write(name, text_of_made(f));
    }
    // The checks are EXPECT because GoogleTest's ASSERT macros need a function that returns void.
    // The exit code is left to the caller, as some tests want a refusal. args must not be empty.
    program_output dravik(const std::vector<std::string> &args) {
        program_output o = run(DRAVIK_PATH, args, bound_s);
        EXPECT_FALSE(o.timed_out) << args[0] << " did not end within " << bound_s << " s";
        EXPECT_EQ(o.signal(), 0) << args[0];
        return o;
    }
};

TEST_F(HostileKeys, ResultsFilesRefuseKeysOverTheLimitNamingFileAndRun) {
    std::string huge = file("huge.json", long_key);
    std::string page = dir.path + "/page.html";
    // The first list names its type so that the loop can deduce the element type; the second is
    // then converted to it.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"compare", "--only", "nbio.*x", huge, huge},
          {"report", "--only", "nbio.*x", huge, "-o", page}}) {
        program_output o = dravik(args);
        EXPECT_EQ(o.exit_code(), 2) << o.err;
        EXPECT_NE(o.err.find(huge + ": run 0: its key is 50022 characters long; at most 4096"),
                  std::string::npos)
            << o.err.substr(0, 400);
    }
    // Must come before the successful report below, which writes the same page.
    EXPECT_FALSE(std::filesystem::exists(page));
    // At the limit the key is read and matched.
    std::string limit = file("limit.json", limit_key);
    // limit_key has 5 + 4090 + 1 = 4096 characters and its only x is the last, so the match spans
    // the whole key.
    program_output c = dravik({"compare", "--only", "nbio.*x", limit, limit});
    EXPECT_EQ(c.exit_code(), 0) << c.err;
    program_output r = dravik({"report", "--only", "nbio.*x", limit, "-o", page});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_NE(read_file(page).find(limit_key), std::string::npos);
}

TEST_F(HostileKeys, HistoryMatchesALongStoredKey) {
    // A database written before keys were bounded may hold any key.
    std::string db = dir.path + "/h.db";
    std::vector<std::string> add = {"history", "add", "--db", db};
    for (int day = 1; day <= 6; ++day)
        add.push_back(file("d" + std::to_string(day) + ".json", "nbio_toggle -P 1 -T 1", day));
    ASSERT_EQ(run(DRAVIK_PATH, add, 60).exit_code(), 0);
    {
        // The inner scope closes the statement and the database before dravik opens the same file
        // in another process.
        SQLite::Database d(db, SQLite::OPEN_READWRITE);
        // Without a WHERE clause every row takes the same key, so the six days still form one
        // series.
        SQLite::Statement u(d, "UPDATE measurements SET key = ?");
        u.bind(1, long_key + "x");
        // If no row changed, the steps below would run against the short key.
        ASSERT_GT(u.exec(), 0);
    }
    program_output detect = dravik({"history", "detect", "--db", db, "--only", "nbio.*x"});
    EXPECT_EQ(detect.exit_code(), 0) << detect.err;
    EXPECT_NE(detect.out.find("1 series"), std::string::npos) << detect.out.substr(0, 300);
    program_output report = dravik(
        {"history", "report", "--db", db, "--only", "nbio.*x", "-o", dir.path + "/history.html"});
    EXPECT_EQ(report.exit_code(), 0) << report.err.substr(0, 400);
    EXPECT_NE(read_file(dir.path + "/history.html").find(long_key), std::string::npos);
    // The stored key has no z, and an expression that selects nothing ends with status 2.
    program_output none = dravik({"history", "detect", "--db", db, "--only", "nbio.*z"});
    EXPECT_EQ(none.exit_code(), 2) << none.err;
}

TEST(HostilePatterns, EveryCommandRefusesByNameBeforeReadingAnything) {
    scratch_folder dir;
    // missing.json is never written, so a command that opened its inputs first would complain
    // about the file instead of the expression.
    const std::string lookahead = "nbio(?=_)", missing = dir.path + "/missing.json",
                      db = dir.path + "/h.db", page = dir.path + "/page.html";
    const std::vector<std::vector<std::string>> commands = {
        {"run", "--list", "--only", lookahead},
        {"ab", "--only", lookahead, dir.path, dir.path},
        {"compare", "--only", lookahead, missing, missing},
        {"report", "--only", lookahead, missing, "-o", page},
        {"history", "detect", "--db", db, "--only", lookahead},
        {"history", "report", "--db", db, "--only", lookahead, "-o", page},
    };
    for (const std::vector<std::string> &args : commands) {
        program_output o = run(DRAVIK_PATH, args, bound_s);
        EXPECT_EQ(o.exit_code(), 2) << args[0] << ": " << o.err;
        // Starts at the colon, so a subcommand such as detect may stand between the command's name
        // and this text. The newline shows that the message ends here.
        std::string says = ": --only 'nbio(?=_)': lookarounds are not supported ('(?=')\n";
        EXPECT_NE(o.err.find("dravik " + args[0]), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
    }
    // Nothing was made: no database, no page, no results folder.
    EXPECT_FALSE(std::filesystem::exists(db));
    EXPECT_FALSE(std::filesystem::exists(page));
    // A default-constructed directory_iterator is the end, so the distance is the number of
    // entries in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              0);
}

TEST(HostilePatterns, RunListEndsAndListsWhatMatches) {
    std::vector<dravik::planned_run> plan = dravik::make_plan({1, 2});
    const struct {
        std::string only;
        // For 199 no planned key is long enough, so the status is 2 and the expected list stays
        // empty.
        int status;
    } cases[] = {{nested_optionals(22), 0}, {nested_optionals(199), 2}};
    for (const auto &c : cases) {
        program_output o =
            run(DRAVIK_PATH, {"run", "--list", "--profile", "quick", "--only", c.only}, bound_s);
        EXPECT_FALSE(o.timed_out) << c.only.size() << " characters";
        EXPECT_EQ(o.exit_code(), c.status) << o.err;
        // Every key of 22 characters or more, and no other.
        std::vector<std::string> expected;
        for (const dravik::planned_run &p : plan)
            if (c.status == 0 && p.key.size() >= 22) expected.push_back(p.key);
        // Comparing whole vectors also checks the order of the keys and that none is repeated.
        EXPECT_EQ(split_lines(o.out), expected) << c.only.size() << " characters";
    }
}

}  // namespace
