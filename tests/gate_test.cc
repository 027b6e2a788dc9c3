// SPDX-License-Identifier: Apache-2.0
// contrib/ci/gate.sh --bins with a stand-in for dravik whose `ab` exits as
// each case asks: the files the gate writes and the status it passes on.
// (A real comparison is a measurement, not a test.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "files.h"
#include "run.h"
#include "test_dir.h"

namespace {

// "ab" logs its arguments, writes the results files STUB_BASE and STUB_NEW
// into --out-dir when STUB_NEW is set, prints one markdown line and exits
// with STUB_STATUS; "export" is the real dravik's.
const char *const stub_text = R"(#!/bin/sh
set -eu
case "$1" in
ab)
    printf '%s\n' "$@" >"$STUB_LOG"
    out=
    while [ "$#" -gt 0 ]; do
        if [ "$1" = --out-dir ]; then out=$2; fi
        shift
    done
    if [ -n "${STUB_NEW:-}" ]; then
        mkdir "$out"
        cp "$STUB_BASE" "$out/base.json"
        cp "$STUB_NEW" "$out/new.json"
    fi
    echo '| key | verdict |'
    exit "$STUB_STATUS"
    ;;
export)
    shift
    exec "$REAL_DRAVIK" export "$@"
    ;;
esac
exit 99
)";

const std::string markdown = "| key | verdict |\n";

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct gate_folders {
    test_dir dir{"gate-test"};
    std::string base_bin = dir.sub("base-bin"), new_bin = dir.sub("new-bin");
    std::string out = dir / "gate", log = dir / "ab-arguments";
    std::string stub = dir / "stub-dravik";

    gate_folders() {
        dir.put("stub-dravik", stub_text);
        chmod(stub.c_str(), 0755);
    }

    // gate.sh --out OUT --bins BASE NEW -- --repeat 2, with the environment
    // given (DRAVIK unset unless given).
    program_output gate(const std::vector<std::string> &environment,
                        std::vector<std::string> arguments = {}) const {
        std::vector<std::string> args = {"-u", "DRAVIK", "STUB_LOG=" + log,
                                         std::string("REAL_DRAVIK=") + DRAVIK_PATH};
        args.insert(args.end(), environment.begin(), environment.end());
        args.insert(args.end(), {"bash", GATE_SCRIPT});
        if (arguments.empty())
            arguments = {"--out", out, "--bins", base_bin, new_bin, "--", "--repeat", "2"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return run("/usr/bin/env", args, 120);
    }
};

TEST(Gate, PassesDravikAbsStatusOnWithTheComparisonAndTheExport) {
    const struct {
        const char *what;
        int ab_status;
        const char *new_file;     // written by ab as new.json; null: ab writes nothing
        bool dravik_in_base_bin;  // the stub as BASE_BIN/dravik, no DRAVIK
        int status;               // the gate's
        bool charted;             // gbench.json written
        const char *says;         // on standard error
    } cases[] = {
        {"pass", 0, EXPORT_FIXTURES "/new.json", false, 0, true, nullptr},
        {"slower", 1, EXPORT_FIXTURES "/new.json", false, 1, true, nullptr},
        {"unusable, nothing measured", 2, nullptr, false, 2, false, nullptr},
        {"stopped by SIGINT", 130, EXPORT_FIXTURES "/new.json", false, 130, false, nullptr},
        {"passed, but nothing to chart", 0, COMPARE_FIXTURES "/no_runs.json", false, 2, false,
         "gbench.json could not be written"},
        {"passed, but no new.json", 0, nullptr, false, 2, false, "wrote no"},
        {"the base build's dravik", 1, EXPORT_FIXTURES "/new.json", true, 1, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gate_folders f;
        std::vector<std::string> env = {"STUB_STATUS=" + std::to_string(c.ab_status),
                                        std::string("STUB_BASE=") + EXPORT_FIXTURES "/base.json"};
        if (c.new_file) env.push_back(std::string("STUB_NEW=") + c.new_file);
        if (c.dravik_in_base_bin) {
            f.dir.put("base-bin/dravik", stub_text);
            chmod((f.base_bin + "/dravik").c_str(), 0755);
        } else {
            env.push_back("DRAVIK=" + f.stub);
        }
        program_output o = f.gate(env);
        EXPECT_EQ(o.exit_code(), c.status) << o.out << o.err;
        if (c.says) {
            EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        }

        // dravik ab between the two folders, markdown into the gate's
        // folder, the options after -- passed on.
        EXPECT_EQ(split_lines(read_file(f.log)),
                  (std::vector<std::string>{"ab", f.base_bin, f.new_bin, "--format", "markdown",
                                            "--out-dir", f.out + "/ab", "--repeat", "2"}));
        EXPECT_EQ(read_file(f.out + "/comparison.md"), markdown);
        EXPECT_NE(o.out.find(markdown), std::string::npos) << o.out;

        std::string gbench = f.out + "/gbench.json";
        ASSERT_EQ(exists(gbench), c.charted);
        if (!c.charted) continue;
        // The new side's figures: its slower key at 600 ns.
        nlohmann::json doc = nlohmann::json::parse(read_file(gbench));
        const nlohmann::json &first = doc["benchmarks"][0];
        EXPECT_EQ(first["name"], "nbio_toggle -P 1 -T 1");
        EXPECT_EQ(first["real_time"], 600.0);
        EXPECT_EQ(first["time_unit"], "ns");
    }
}

TEST(Gate, RefusesBeforeRunningAnything) {
    const struct {
        const char *what;
        std::vector<std::string> arguments;  // {} for gate_folders' own
        bool earlier_gate;                   // OUT already holds a file
        const char *says;
    } cases[] = {
        {"an earlier gate's folder", {}, true, "is not an empty folder"},
        {"--format for ab", {"--bins", "BASE", "NEW", "--", "--format", "json"}, false, "--format"},
        {"--out-dir for ab", {"--bins", "BASE", "NEW", "--", "--out-dir=x"}, false, "--out-dir"},
        {"one folder", {"--bins", "BASE"}, false, "gate.sh [--out DIR] --bins"},
        {"an unknown option", {"--bins", "BASE", "NEW", "--quick"}, false, "--quick"},
        {"a missing folder", {"--bins", "BASE", "/nonexistent"}, false, "/nonexistent"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gate_folders f;
        if (c.earlier_gate) f.dir.put("gate/comparison.md", "earlier\n");
        std::vector<std::string> arguments;
        for (const std::string &a : c.arguments)
            arguments.push_back(a == "BASE" ? f.base_bin : a == "NEW" ? f.new_bin : a);
        if (!arguments.empty()) arguments.insert(arguments.begin(), {"--out", f.out});
        program_output o = f.gate({"DRAVIK=" + f.stub, "STUB_STATUS=0"}, arguments);
        EXPECT_EQ(o.exit_code(), 2) << o.out << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_FALSE(exists(f.log)) << "dravik ab ran";
        if (c.earlier_gate) {
            EXPECT_EQ(read_file(f.out + "/comparison.md"), "earlier\n");
        }
    }
}

}  // namespace
