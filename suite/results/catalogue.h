// SPDX-License-Identifier: Apache-2.0
// The suite's programs and every fact about them the commands need: each
// variant's module options, whether it is given a private directory for its
// scratch files, what its ring hands off at which N, and for a program whose
// batch is its load, what one batch holds.  Commands ask this table; none
// tests a program's name.
#ifndef DRAVIK_SUITE_CATALOGUE_H
#define DRAVIK_SUITE_CATALOGUE_H

#include <optional>
#include <string>
#include <vector>

namespace dravik {

// Whether a relay's ring really hands the wake-up from one participant to the
// next, which decides what its figure means.
enum class hand_off {
    not_a_relay,       // nbio_toggle, conn_teardown: nothing is handed on
    always,            // relay_tlock, relay_wakeup: every hand-off wakes a waiter
    across_processes,  // record locks belong to the process: threads of one never wait
    never,             // flock locks belong to the shared open file description
};

// A program whose batch is its load: each participant holds what its batch
// of B needs, descriptors and listening ports, so the machine's limits cap
// the batch, and two runs whose batches differ much measured different loads.
struct batch_load {
    long long descriptors_per_iteration = 0;  // per participant, at the peak of a batch
    long long descriptor_reserve = 0;         // the program's own, once
    long long first_port = 0;                 // the ports are searched upward from here
    long long port_budget = 0;                // N x B ports stay within it
    long long default_batch = 0;  // the program's own -B: the load every session measures
};

struct variant_spec {
    std::string program;
    std::vector<std::string> module_options;  // as on the command line, without -d
    // Gets -d <the runner's private directory>, where it leaves only
    // program_facts.h's relay scratch files.
    bool private_dir = false;
    hand_off kind = hand_off::not_a_relay;
    std::optional<batch_load> load;  // none: the batch is only a count of calls
};

// The suite in plan order: nbio_toggle, relay_tlock, relay_wakeup,
// relay_wakeup -o, relay_rangelock, relay_seclock, relay_wholelock,
// conn_teardown.
const std::vector<variant_spec> &suite_variants();

// The seven benchmark program names, in plan order, each once.
std::vector<std::string> suite_programs();

// The variant a key or variant name belongs to; nullptr when the suite has none.
const variant_spec *find_variant(const std::string &variant_name);

// What a batch of the program holds; nullptr for a program whose batch is
// only a count of calls, or one the suite does not know.
const batch_load *load_of(const std::string &program);

// "relay_wakeup -o": the program and its module options.
std::string variant_name(const variant_spec &variant);

// True when a run of this variant with these participants hands nothing on:
// the record-lock relays with threads of one process, relay_wholelock always.
bool nothing_hands_off(hand_off kind, int processes, int threads);

}  // namespace dravik

#endif
