// SPDX-License-Identifier: Apache-2.0
// The bash completion of dravik, run under bash as the shell runs it: the
// words so far in COMP_WORDS, the cursor's word in COMP_CWORD.  What it should
// offer is read from dravik itself (its --help) and from the catalogue, so a
// new option or value that the script lacks fails here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

// A folder of files to complete, removed with the test.
struct scratch_folder {
    std::string path;
    scratch_folder() {
        std::string pattern = (fs::temp_directory_path() / "dravik-completion-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~scratch_folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;
};

using words = std::set<std::string>;

// What the script offers for the line of `line` words, the cursor in the last.
words complete(const std::vector<std::string> &line) {
    std::vector<std::string> args = {"-c",
                                     "source \"$0\" || exit 90\n"
                                     "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
                                     "_dravik dravik \"${COMP_WORDS[COMP_CWORD]}\" || exit 91\n"
                                     "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                     DRAVIK_COMPLETION};
    // The command word is the dravik under test, whose plan names the programs.
    args.push_back(DRAVIK_PATH);
    args.insert(args.end(), line.begin() + 1, line.end());
    program_output o = run("/bin/bash", args, 60);
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    words offered;
    for (const std::string &w : split_lines(o.out))
        if (!w.empty()) offered.insert(w);
    return offered;
}

std::string help(const std::vector<std::string> &args) {
    std::vector<std::string> with_help = args;
    with_help.push_back("--help");
    program_output o = run(DRAVIK_PATH, with_help, 60);
    EXPECT_EQ(o.exit_code(), 0) << o.err;
    return o.out;
}

struct help_facts {
    words options;                        // every name, -o and --output alike
    std::map<std::string, words> values;  // of the options listed with {a,b}
};

help_facts facts_of(const std::string &text) {
    help_facts f;
    static const std::regex option_line(R"(^  (-\S+)(.*)$)"), choices(R"(:\{([^}]*)\})");
    bool in_options = false;
    for (const std::string &line : split_lines(text)) {
        if (!line.empty() && line[0] != ' ') in_options = line == "Options:";
        std::smatch m;
        if (!in_options || !std::regex_match(line, m, option_line)) continue;
        std::vector<std::string> names;
        std::string all = m[1];
        for (size_t at = 0; at <= all.size();) {
            size_t comma = std::min(all.find(',', at), all.size());
            names.push_back(all.substr(at, comma - at));
            at = comma + 1;
        }
        f.options.insert(names.begin(), names.end());
        std::string rest = m[2];
        std::smatch c;
        if (!std::regex_search(rest, c, choices)) continue;
        words v;
        std::string list = c[1];
        for (size_t at = 0; at <= list.size();) {
            size_t comma = std::min(list.find(',', at), list.size());
            v.insert(list.substr(at, comma - at));
            at = comma + 1;
        }
        f.values[names.back()] = v;
    }
    return f;
}

// The subcommands listed by the --help of `path` (dravik, or dravik history).
words subcommands(const std::vector<std::string> &path = {}) {
    words found;
    bool inside = false;
    for (const std::string &line : split_lines(help(path))) {
        if (!line.empty() && line[0] != ' ')
            inside = line == "Subcommands:";
        else if (inside && line.size() > 2 && line[2] != ' ')
            found.insert(split_fields(line)[0]);
    }
    return found;
}

// The options and enumerated values of the subcommand `path` (run, or
// history detect), each as its --help lists them.
void expect_options_as_help_lists_them(const std::vector<std::string> &path) {
    std::string shown;
    for (const std::string &w : path) shown += w + " ";
    help_facts f = facts_of(help(path));
    ASSERT_FALSE(f.options.empty()) << shown;
    auto line = [&path](std::vector<std::string> tail) {
        std::vector<std::string> l = {"dravik"};
        l.insert(l.end(), path.begin(), path.end());
        l.insert(l.end(), tail.begin(), tail.end());
        return l;
    };
    EXPECT_EQ(complete(line({"-"})), f.options) << shown;
    // Options already given do not change what follows.
    EXPECT_EQ(complete(line({"--help", "-"})), f.options) << shown;
    for (const auto &[option, values] : f.values) {
        EXPECT_EQ(complete(line({option, ""})), values) << shown << option;
        // --option=value: bash makes "=" a word of its own.
        EXPECT_EQ(complete(line({option, "=", ""})), values) << shown << option;
    }
}

TEST(Completion, SubcommandsAndTheirOptionsAsHelpListsThem) {
    const words subs = subcommands();
    ASSERT_FALSE(subs.empty());
    EXPECT_EQ(complete({"dravik", ""}), subs);
    EXPECT_EQ(complete({"dravik", "-"}), facts_of(help({})).options);
    bool nested = false;
    for (const std::string &sub : subs) {
        expect_options_as_help_lists_them({sub});
        // A subcommand of subcommands (history) offers them, then theirs.
        const words inner = subcommands({sub});
        if (inner.empty()) continue;
        nested = true;
        EXPECT_EQ(complete({"dravik", sub, ""}), inner) << sub;
        EXPECT_EQ(complete({"dravik", sub, "--help", ""}), inner) << sub;
        for (const std::string &in : inner) expect_options_as_help_lists_them({sub, in});
    }
    EXPECT_TRUE(nested) << "no subcommand lists subcommands of its own";
}

TEST(Completion, PrefixesAndValues) {
    const words programs = [] {
        std::vector<std::string> p = dravik::suite_programs();
        return words(p.begin(), p.end());
    }();
    words relay_w;
    for (const std::string &p : programs)
        if (p.rfind("relay_w", 0) == 0) relay_w.insert(p);
    ASSERT_FALSE(relay_w.empty());
    words batch;
    for (const std::string &p : programs) batch.insert(p + "=");
    const struct {
        std::vector<std::string> line;
        words offered;
    } cases[] = {
        {{"dravik", "r"}, {"run", "report"}},
        {{"dravik", "--version", "c"}, {"compare"}},
        {{"dravik", "run", "--profile", "q"}, {"quick"}},
        {{"dravik", "run", "--profile", "=", "f"}, {"full"}},
        {{"dravik", "compare", "--format", "m"}, {"markdown"}},
        {{"dravik", "compare", "--format", "=", "c"}, {"csv"}},
        {{"dravik", "run", "--pin-e"}, {"--pin-each"}},
        {{"dravik", "report", "--max"}, {"--max-plots"}},
        {{"dravik", "h"}, {"history"}},
        {{"dravik", "a"}, {"ab"}},
        {{"dravik", "ab", "--profile", "q"}, {"quick"}},
        {{"dravik", "ab", "--format", "=", "j"}, {"json"}},
        {{"dravik", "ab", "--pin-e"}, {"--pin-each"}},
        {{"dravik", "history", "d"}, {"detect"}},
        {{"dravik", "history", "r"}, {"report"}},
        {{"dravik", "history", "report", "--max-plots", ""}, {}},
        {{"dravik", "history", "detect", "--by", "l"}, {"label", "libc"}},
        {{"dravik", "history", "detect", "--by", "=", "r"}, {"release"}},
        {{"dravik", "history", "list", "--format", "c"}, {"csv"}},
        {{"dravik", "history", "detect", "--since", "2026-03-01", "--p"}, {"--permutations"}},
        {{"dravik", "export", "--format", "b"}, {"bmf"}},
        {{"dravik", "export", "--a"}, {"--aggregates-only"}},
        // The programs of the catalogue, for an expression of keys.
        {{"dravik", "run", "--only", ""}, programs},
        {{"dravik", "run", "--only", "relay_w"}, relay_w},
        {{"dravik", "compare", "--only", ""}, programs},
        {{"dravik", "report", "--only", "relay_w"}, relay_w},
        {{"dravik", "ab", "--only", "relay_w"}, relay_w},
        {{"dravik", "history", "detect", "--only", "relay_w"}, relay_w},
        {{"dravik", "run", "--batch", ""}, batch},
        // Numbers and CPU lists: nothing to offer.
        {{"dravik", "run", "--duration", ""}, {}},
        {{"dravik", "run", "--pin", ""}, {}},
        {{"dravik", "compare", "--alpha", ""}, {}},
        {{"dravik", "ab", "--repeat", ""}, {}},
        {{"dravik", "report", "--max-plots", ""}, {}},
        {{"dravik", "run", "--label", ""}, {}},
        {{"dravik", "history", "detect", "--seed", ""}, {}},
        {{"dravik", "history", "show", "--machine", ""}, {}},
        // --history's PATH is optional: an option may come instead.
        {{"dravik", "run", "--history", "--qu"}, {"--quiet"}},
        {{"dravik", "history", "frobnicate", "-"}, {}},
        {{"dravik", "frobnicate", "-"}, {}},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &w : c.line) shown += w + " ";
        EXPECT_EQ(complete(c.line), c.offered) << shown;
    }
}

TEST(Completion, FilesWhereAFileIsExpectedAndFoldersForBin) {
    scratch_folder work;
    const std::string base = work.path + "/runs/";
    fs::create_directories(base + "old");
    std::ofstream(base + "base.json") << "{}";
    std::ofstream(base + "new.json") << "{}";
    const words everything = {base + "old", base + "base.json", base + "new.json"};
    const struct {
        std::vector<std::string> line;
        words offered;
    } cases[] = {
        {{"dravik", "run", "--bin", base}, {base + "old"}},
        {{"dravik", "run", "--out", base + "n"}, {base + "new.json"}},
        {{"dravik", "run", "--csv", "=", base}, everything},
        {{"dravik", "compare", base}, everything},
        {{"dravik", "compare", "--format", "csv", base + "base.json", base + "n"},
         {base + "new.json"}},
        {{"dravik", "report", "-o", base + "b"}, {base + "base.json"}},
        {{"dravik", "report", "--output", "=", base + "b"}, {base + "base.json"}},
        {{"dravik", "report", base}, everything},
        {{"dravik", "run", "--history", base + "n"}, {base + "new.json"}},
        {{"dravik", "export", base}, everything},
        {{"dravik", "export", "--format", "bmf", "-o", base + "n"}, {base + "new.json"}},
        {{"dravik", "export", "--output", "=", base + "b"}, {base + "base.json"}},
        {{"dravik", "history", "add", base}, everything},
        // ab's operands are folders of programs, as its --out-dir is a folder.
        {{"dravik", "ab", base}, {base + "old"}},
        {{"dravik", "ab", base + "old", base}, {base + "old"}},
        {{"dravik", "ab", "--out-dir", "=", base}, {base + "old"}},
        {{"dravik", "history", "add", "--db", base + "b"}, {base + "base.json"}},
        {{"dravik", "history", "detect", "--db", "=", base + "n"}, {base + "new.json"}},
        {{"dravik", "history", "report", "-o", base + "n"}, {base + "new.json"}},
        // run, history list, detect and report take no operands; show's is a key.
        {{"dravik", "run", base}, {}},
        {{"dravik", "history", "list", base}, {}},
        {{"dravik", "history", "detect", base}, {}},
        {{"dravik", "history", "show", base}, {}},
        {{"dravik", "history", "report", base}, {}},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &w : c.line) shown += w + " ";
        EXPECT_EQ(complete(c.line), c.offered) << shown;
    }
}

}  // namespace
