// SPDX-License-Identifier: Apache-2.0
// What the benchmark programs show to the outside and dravik's suite relies
// on: a label of their output, the name of the files they leave, the
// resources they ask for, the capability bits they read.  Plain constants
// and no harness state, so that the programs and the suite include the same
// header and one cannot change without the other.
#ifndef DRAVIK_HARNESS_PROGRAM_FACTS_H
#define DRAVIK_HARNESS_PROGRAM_FACTS_H

#include <cstdint>

// The detailed report's elapsed-time row.  The misspelling is the programs'
// output, which scripts read: it stays.
constexpr const char elapsed_time_label[] = "elasped time";

// Linux's numbering of capabilities, as /proc/self/status shows them.
constexpr int cap_sys_admin = 21;
constexpr int cap_sys_resource = 24;

// A file relay's scratch file in its -d directory is this prefix and the
// decimal process id of the program that made it.
constexpr const char relay_scratch_prefix[] = "cascade.";

// conn_teardown: each participant searches its listening ports upward from
// first_port, and at the peak of a batch holds three descriptors for each of
// its B iterations (listening, accepted, client); the program raises its
// open-file limit to 3 x B x T + 10.  Its batch is the load it measures
// (connections open at once), 256 unless -B says otherwise.
constexpr int conn_teardown_default_batch = 256;
constexpr int conn_teardown_first_port = 12345;
constexpr int64_t conn_teardown_descriptors_per_iteration = 3;
constexpr int64_t conn_teardown_descriptor_reserve = 10;
constexpr int64_t conn_teardown_open_files(int64_t batch, int64_t threads) {
    return conn_teardown_descriptors_per_iteration * batch * threads +
           conn_teardown_descriptor_reserve;
}

#endif
