// SPDX-License-Identifier: Apache-2.0
// Small results files made by hand for the history and export tests: each
// key with the figures of its repetitions, written as dravik run writes.
#ifndef DRAVIK_TESTS_HISTORY_FIXTURE_H
#define DRAVIK_TESTS_HISTORY_FIXTURE_H

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "results_json.h"
#include "results_model.h"

// Turns a short description of a results file into a results model and its JSON text, and gives
// tests a temporary folder to put that text in. A made_file goes through model_of_made, which
// makes one run entry per figure, then text_of_made serialises the model. scratch_folder::write
// stores such text and returns the path, ready for a command line.
struct made_key {
    std::string key;  // "nbio_toggle -P 1 -T 1"
    std::vector<double> figures;
};

struct made_file {
    std::string started = "2026-01-01T00:00:00Z";
    std::string host = "bench1";
    std::optional<std::string> label;
    std::optional<std::string> release = "6.1.0";
    std::vector<made_key> keys;
    bool counted = false;  // every run of it a counted one (--counters)
};

inline dravik::results_model model_of_made(const made_file &f) {
    dravik::results_model m;
    m.schema_version = 3;
    m.dravik_version = "0.5.0";
    m.programs_version = "0.4.1";
    m.build = dravik::build_record{"Release", "GNU 12", "abc1234", ""};
    m.started = f.started;
    m.ended = f.started;
    m.command_line = {"dravik", "run"};
    m.options = dravik::options_record{};
    m.options->profile = "quick";
    m.options->participants = {1};
    m.options->timeout_s = 120;
    m.options->bin = "/bin";
    // The repeat count comes from the first key alone, so keys with differing numbers of figures
    // still share it. The empty check keeps keys[0] from being read when there are no keys.
    m.options->repeat = int(f.keys.empty() ? 1 : f.keys[0].figures.size());
    m.options->label = f.label;
    dravik::context_record c;
    c.host = f.host;
    c.release = f.release;
    c.libc = "2.36";
    c.cpu_model = "Test CPU";
    c.cpus_online = 4;
    c.mem_total_kib = 8 * 1024 * 1024;
    c.governor = "performance";
    c.machine_id_sha256 = std::string(64, 'a');
    m.context = c;
    for (const made_key &k : f.keys)
        for (size_t r = 0; r < k.figures.size(); ++r) {
            dravik::run_entry e;
            e.key = k.key;
            e.repetition = int(r) + 1;
            // Without a space, find gives npos and substr takes the whole key as the program.
            e.program = k.key.substr(0, k.key.find(' '));
            // The counts as the key names them ("... -P 2 -T 1").
            int procs = 1, threads = 1;
            // Scanning starts at " -P ", so "nbio_toggle -P 2 -T 1" gives 2 processes and 1
            // thread; a key without that part keeps 1 and 1.
            size_t at = k.key.find(" -P ");
            if (at != std::string::npos)
                std::sscanf(k.key.c_str() + at, " -P %d -T %d", &procs, &threads);
            e.processes = procs;
            e.threads = threads;
            e.batch = 100;
            dravik::result_record res;
            res.name = e.program;
            res.prc = procs;
            res.thr = threads;
            res.usecs_per_call = k.figures[r];
            res.samples = 50;
            res.errors = 0;
            res.cnt_per_samp = 100;
            e.result = res;
            e.counted = f.counted;
            m.runs.push_back(e);
        }
    return m;
}

inline std::string text_of_made(const made_file &f) {
    return dravik::results_text(dravik::document_json(model_of_made(f)));
}

// A folder of its own under /tmp, removed with the object.
struct scratch_folder {
    std::string path;
    scratch_folder() {
        // mkdtemp replaces the X's in place, so this must be a writable array, not a pointer to a
        // literal.
        char name[] = "/tmp/dravik-history-test-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        path = name;
    }
    ~scratch_folder() {
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument instead of
        // throwing filesystem_error out of the destructor.
        std::filesystem::remove_all(path, ignored);
    }
    std::string write(const std::string &name, const std::string &text) const {
        std::string file = path + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the text is flushed before
        // the caller gets the path.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
};

#endif
