// SPDX-License-Identifier: Apache-2.0
// What a session of runs owes once it ends, written by the publisher the
// command chose: `dravik run` its results file (or latest.json beside a
// default one, or a rescue file), the CSV, the summary and the history add;
// `dravik ab` each side's file.  The session only measures; every message
// is in the command's own name, which the command gives.
#ifndef DRAVIK_SUITE_PUBLISH_H
#define DRAVIK_SUITE_PUBLISH_H

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "launcher.h"
#include "results_model.h"

namespace dravik {

// One finished run as the results file holds it, and the side of the
// session that made it: the one thing the model does not hold.
struct side_run : run_entry {
    int side = 0;
};

// How a session ended.
struct session_end {
    std::string command;   // "dravik run", "dravik ab"
    results_model header;  // the times, command line, options, context, warnings
    std::time_t started = 0;
    std::vector<side_run> records;
    bool complete = false;  // every planned run of every round on every side is there
    int stop = 0;           // the stop signal that ended it, 0 when none did
};

class publisher {
  public:
    virtual ~publisher() = default;
    // Before anything runs, before dravik opens a descriptor of its own
    // (which could take the number of one an output names): throws a
    // failure saying why an output cannot be used.
    virtual void check() = 0;
    // Writes what the session owes and gives the exit status (0: every run
    // ok and everything written; 1 otherwise; 128 + N stopped with nothing
    // saved); throws failure when stopped with the finished runs saved.
    // l gives the stop signal that came while an output waited.
    virtual int publish(const session_end &end, launcher &l) = 0;
};

// `dravik run`'s outputs.
struct run_outputs {
    std::optional<std::string> out;  // --out; default results/dravik-<host>-<stamp>.json
    std::shared_ptr<output_target> out_target;
    std::optional<std::string> csv;  // --csv
    std::shared_ptr<output_target> csv_target;
    std::optional<std::string> history;  // --history: the database the file is added to
    bool quiet = false;
};

class run_publisher : public publisher {
  public:
    explicit run_publisher(run_outputs o) : o_(std::move(o)) {}
    void check() override;
    int publish(const session_end &end, launcher &l) override;

  private:
    void print_summary(const std::string &text) const;
    bool save(const session_end &end, const std::string &text, std::string &written);
    bool save_csv(const session_end &end, const results_model &model) const;
    bool add_to_history(const session_end &end, const std::string &written) const;
    run_outputs o_;
    bool rescued_ = false;  // the results are in a rescue file, not where they were to go
};

// One side's file of `dravik ab`: where it goes and the pairing it records.
struct side_file {
    std::string name;  // "base", "new"
    std::string path;
    std::shared_ptr<output_target> target;
    ab_record pairing;
};

// Each side's records in a file of its own, the side's folder and the
// pairing in its options; no summary, as the command compares the files.
class sides_publisher : public publisher {
  public:
    sides_publisher(std::vector<side_file> files, bool quiet)
        : files_(std::move(files)), quiet_(quiet) {}
    void check() override;
    int publish(const session_end &end, launcher &l) override;

  private:
    std::vector<side_file> files_;
    bool quiet_;
};

}  // namespace dravik

#endif
