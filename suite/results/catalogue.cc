// SPDX-License-Identifier: Apache-2.0
#include "catalogue.h"

#include <algorithm>

#include "program_facts.h"

namespace dravik {

namespace {

// N x B ports from the first stay below 32768, where Linux's ephemeral
// range starts by default, so the clients' own ports never collide with them.
constexpr batch_load conn_teardown_load{conn_teardown_descriptors_per_iteration,
                                        conn_teardown_descriptor_reserve, conn_teardown_first_port,
                                        20000, conn_teardown_default_batch};

}  // namespace

// The table is built on the first call and is const from then on, so the pointers find_variant and
// load_of return into it stay valid until the program exits. Row order is plan order, and
// suite_programs keeps it.
const std::vector<variant_spec> &suite_variants() {
    static const std::vector<variant_spec> variants = {
        {"nbio_toggle", {}, false, hand_off::not_a_relay, std::nullopt},
        {"relay_tlock", {}, false, hand_off::always, std::nullopt},
        {"relay_wakeup", {}, false, hand_off::always, std::nullopt},
        {"relay_wakeup", {"-o"}, false, hand_off::always, std::nullopt},
        {"relay_rangelock", {}, true, hand_off::across_processes, std::nullopt},
        {"relay_seclock", {}, true, hand_off::across_processes, std::nullopt},
        {"relay_wholelock", {}, true, hand_off::never, std::nullopt},
        {"conn_teardown", {}, false, hand_off::not_a_relay, conn_teardown_load},
    };
    return variants;
}

// A name is added only at its first row: the two relay_wakeup rows give one entry, so eight
// variants give seven names.
std::vector<std::string> suite_programs() {
    std::vector<std::string> names;
    for (const variant_spec &v : suite_variants())
        if (std::find(names.begin(), names.end(), v.program) == names.end())
            names.push_back(v.program);
    return names;
}

// The whole name must match, options included: "relay_wakeup" finds the row without options,
// "relay_wakeup -o" the one after it.
const variant_spec *find_variant(const std::string &name) {
    for (const variant_spec &v : suite_variants())
        if (variant_name(v) == name) return &v;
    return nullptr;
}

// The pointer leads into the static table, so the caller must not free it.
const batch_load *load_of(const std::string &program) {
    for (const variant_spec &v : suite_variants())
        if (v.program == program && v.load) return &*v.load;
    return nullptr;
}

// find_variant compares against this exact text, so the single space before each option and the
// option order are part of a variant's name.
std::string variant_name(const variant_spec &variant) {
    std::string name = variant.program;
    for (const std::string &option : variant.module_options) name += " " + option;
    return name;
}

// For across_processes, 1 process with 4 threads gives true, while 4 processes with 1 thread, 2
// with 4, or 1 with 1 give false. A program that is no relay also gives false.
bool nothing_hands_off(hand_off kind, int processes, int threads) {
    switch (kind) {
        case hand_off::never:
            return true;
        case hand_off::across_processes:
            return processes == 1 && threads > 1;
        default:
            return false;
    }
}

}  // namespace dravik
