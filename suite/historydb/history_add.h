// SPDX-License-Identifier: Apache-2.0
// Adding results files to the history, each in one transaction: all of a
// file lands, or none of it.  history_writer is what a command uses (dravik
// history add, and dravik run --history in process); add_results_file adds
// to a database already open.
#ifndef DRAVIK_SUITE_HISTORY_ADD_H
#define DRAVIK_SUITE_HISTORY_ADD_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "history_db.h"
#include "results_model.h"

namespace dravik {

struct add_outcome {
    bool added = false;  // false: a file of the same SHA-256 was there already
    std::string sha256;
    long long run_id = 0;          // the run that holds the file
    std::size_t measurements = 0;  // rows added
};

// Reads path as a results file and adds it.  Throws results_error for a
// file that is not a usable results file (nothing added), history_error
// for the database.  after_row, when given, is called inside the
// transaction after each measurement is written.
add_outcome add_results_file(history_db &db, const std::string &path,
                             const std::function<void(std::size_t)> &after_row = {});

// A results file read and checked, before any database is touched.
struct checked_results;

// The history as a command adds to it: open for adding, add results files,
// close.  Nothing is made before the first file is read and found usable:
// an add of no usable file leaves no database behind, and a database that
// did not exist is made whole with its first file, or not at all (a full
// file system leaves no file, -wal or -shm of it).
class history_writer {
  public:
    // Checks the target as check_history_target does; makes nothing.
    // Throws history_error.
    explicit history_writer(std::string db_path);
    ~history_writer();
    history_writer(const history_writer &) = delete;
    history_writer &operator=(const history_writer &) = delete;

    // Reads and checks the results file at results_path (results_error,
    // nothing added), then adds it in one transaction (history_error: for
    // the database; a full file system is failure_kind::output_lost).  The
    // database is opened (and made, when missing) at the first add, and a
    // dravik database of an older schema is migrated then.
    add_outcome add(const std::string &results_path,
                    const std::function<void(std::size_t)> &after_row = {});

    // Closes the database; a later add opens it again.
    void close();

    const std::string &path() const { return path_; }

  private:
    add_outcome make_with(const checked_results &file,
                          const std::function<void(std::size_t)> &after_row);

    std::string path_;
    std::unique_ptr<history_db> db_;
};

// The machine's fingerprint: the SHA-256 of what tells machines apart (host,
// CPU model, CPUs online, memory in whole GiB, hypervisor, SMT and the
// machine-id hash).  Memory is rounded because the kernel's MemTotal moves
// by a few MiB between kernel versions, which must not make a new machine.
std::string machine_fingerprint(const context_record &context);

}  // namespace dravik

#endif
