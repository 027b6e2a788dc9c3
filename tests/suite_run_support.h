// SPDX-License-Identifier: Apache-2.0
// What the tests of `dravik run` share: a scratch folder (test_dir), fake programs
// (shell scripts named like the benchmarks, in a --bin folder of their own),
// dravik started in a folder of the test's, and the check of a results file
// against its schema.  The including test defines DRAVIK_PATH, FIXTURES_DIR
// and SCHEMA_PATH.
#ifndef DRAVIK_TESTS_SUITE_RUN_SUPPORT_H
#define DRAVIK_TESTS_SUITE_RUN_SUPPORT_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "results_read.h"
#include "results_text.h"
#include "run.h"
#include "test_dir.h"

namespace suite_test {

namespace fs = std::filesystem;

inline std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_script(const std::string &path, const std::string &body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A fake's lines that set b to the -B it was given and, when the runner
// asks for samples (DRAVIK_SAMPLES, as it does of a pilot step), write a
// samples document of eight cycles that each read per_call: a shell word,
// which may use $b.
inline std::string samples_writer(const std::string &per_call) {
    return "b=; prev=; for a in \"$@\"; do [ \"$prev\" = -B ] && b=$a; prev=$a; done\n"
           "if [ -n \"$DRAVIK_SAMPLES\" ]; then\n"
           "  v=" +
           per_call +
           "\n"
           "  printf '{\"format\": \"dravik-samples\", \"version\": 1, \"batch\": %s, "
           "\"samples\": [%s, %s, %s, %s, %s, %s, %s, %s]}\\n' \"$b\" $v $v $v $v $v $v $v $v "
           "> \"$DRAVIK_SAMPLES\"\n"
           "fi\n";
}

inline std::string fixture(const std::string &name) {
    return std::string(FIXTURES_DIR) + "/output/" + name;
}

inline bool wait_for_file(const std::string &path, double timeout_s) {
    double until = monotonic_seconds() + timeout_s;
    while (monotonic_seconds() < until) {
        if (fs::exists(path)) return true;
        usleep(10000);
    }
    return false;
}

// Starts dravik with the arguments, in folder cwd, with TMPDIR set.
inline program_launch dravik_launch(const std::vector<std::string> &args, const std::string &cwd,
                                    const std::string &tmpdir) {
    program_launch launch;
    launch.path = DRAVIK_PATH;
    launch.argv = {DRAVIK_PATH};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in_child = [cwd, tmpdir] {
        if (chdir(cwd.c_str()) != 0) _exit(120);
        setenv("TMPDIR", tmpdir.c_str(), 1);
    };
    return launch;
}

// Validates a results file against suite/results/results.schema.json with Debian's
// python3-jsonschema; "" when it passes, else what is wrong.
inline std::string schema_faults(const std::string &path) {
    static const char *check =
        "import json, sys\n"
        "from jsonschema import Draft202012Validator as V\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "V.check_schema(schema)\n"
        "errors = list(V(schema).iter_errors(json.load(open(sys.argv[2]))))\n"
        "for e in errors[:10]: print(e.message, list(e.absolute_path))\n"
        "sys.exit(1 if errors else 0)\n";
    program_output o = run("/usr/bin/python3", {"-c", check, SCHEMA_PATH, path}, 60);
    if (o.exit_code() == 0) return "";
    return "schema check failed (" + std::to_string(o.exit_code()) + "): " + o.out + o.err;
}

inline const nlohmann::json *run_of(const results_with_text &f, const std::string &key) {
    for (const nlohmann::json &r : f.doc["runs"])
        if (r["key"] == key) return &r;
    return nullptr;
}

}  // namespace suite_test

#endif
