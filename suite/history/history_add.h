// SPDX-License-Identifier: Apache-2.0
// Adding results files to the history, each in one transaction: all of a
// file lands, or none of it.
#ifndef DRAVIK_SUITE_HISTORY_ADD_H
#define DRAVIK_SUITE_HISTORY_ADD_H

#include <cstddef>
#include <functional>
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

// The machine's fingerprint: the SHA-256 of what tells machines apart (host,
// CPU model, CPUs online, memory in whole GiB, hypervisor, SMT and the
// machine-id hash).  Memory is rounded because the kernel's MemTotal moves
// by a few MiB between kernel versions, which must not make a new machine.
std::string machine_fingerprint(const context_record &context);

}  // namespace dravik

#endif
