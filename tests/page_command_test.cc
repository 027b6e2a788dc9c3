// SPDX-License-Identifier: Apache-2.0
// The target rules of the page commands (report, history report), once: an
// -o that is one of the page's inputs, a directory or in a missing folder is
// a usage error before anything is read, in the words the command prints;
// anything else is a target the page can be written to.
#include "page_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "failure.h"
#include "test_dir.h"

namespace {

TEST(PageTarget, RefusesWhatThePageMustNotReplace) {
    test_dir dir("page-target");
    std::string input = dir.put("results.json", "{}\n");
    std::string link = dir / "link.json";
    ASSERT_EQ(symlink(input.c_str(), link.c_str()), 0);
    const std::vector<dravik::page_input> inputs = {{input, "is the input file " + input}};
    const struct {
        const char *name;
        std::string output;
        const char *says;  // "" for a usable target
    } cases[] = {
        {"the input itself", input, ": is the input file "},
        {"a link to the input", link, ": is the input file "},
        {"a directory", dir.path(), "is a directory"},
        {"a missing folder", dir / "none/page.html", "none/page.html"},
        {"a new file", dir / "page.html", ""},
        {"standard output", "-", ""},
    };
    for (const auto &c : cases) {
        try {
            std::unique_ptr<dravik::output_target> target = dravik::page_target(c.output, inputs);
            EXPECT_STREQ(c.says, "") << c.name << ": accepted";
            EXPECT_NE(target, nullptr) << c.name;
        } catch (const dravik::failure &f) {
            EXPECT_EQ(f.kind(), dravik::failure_kind::usage) << c.name;
            EXPECT_NE(std::string(c.says), "") << c.name << ": " << f.what();
            EXPECT_EQ(std::string(f.what()).rfind("-o ", 0), 0u) << c.name << ": " << f.what();
            EXPECT_NE(std::string(f.what()).find(c.says), std::string::npos)
                << c.name << ": " << f.what();
        }
    }
    // Nothing was made beside the inputs by the checks.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.json", "results.json"}));
}

// --max-plots is one rule for both pages: decimal, 0 to most_plots.
TEST(PageTarget, MaxPlots) {
    EXPECT_EQ(dravik::page_max_plots("0"), 0u);
    EXPECT_EQ(dravik::page_max_plots("010"), 10u);
    for (const char *bad : {"x", "-1", "0x10", "1000001", ""}) {
        try {
            dravik::page_max_plots(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const dravik::failure &f) {
            EXPECT_EQ(f.kind(), dravik::failure_kind::usage) << bad;
            EXPECT_NE(std::string(f.what()).find("not a whole number from 0 to 1000000"),
                      std::string::npos)
                << f.what();
        }
    }
}

}  // namespace
