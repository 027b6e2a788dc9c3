// SPDX-License-Identifier: Apache-2.0
#include "private_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "program_facts.h"
#include "scratch_dir.h"
#include "signals.h"

namespace dravik {

namespace {

// A prefix followed by one or more digits and nothing else.
bool is_numbered(const std::string &name, const std::string &prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

const char *const samples_prefix = "samples.";

// Only the programs' own files go (the relays' and the samples files left
// by a run that ended before they were read); anything else is someone else's.
const scratch_removal private_removal = {
    [](const std::string &name, mode_t mode) {
        return (is_cascade_name(name) || is_numbered(name, samples_prefix)) && S_ISREG(mode);
    },
    "not made by the runner's programs"};

}  // namespace

void make_private_dir(std::string *path) {
    std::string root = temporary_root();
    // Blocked until the path is recorded, across the folder's own block.
    stop_signals_blocked blocked;
    try {
        scratch_dir dir(root, "dravik-", private_removal);
        *path = dir.keep();
    } catch (const scratch_dir_error &e) {
        std::string pattern = root + "/dravik-XXXXXX";
        throw private_dir_error("cannot make a private directory " + pattern + ": " +
                                std::strerror(e.error()));
    }
}

bool is_cascade_name(const std::string &name) {
    return is_numbered(name, relay_scratch_prefix);
}

std::string samples_file_name(unsigned long long n) {
    return samples_prefix + std::to_string(n);
}

std::vector<std::string> remove_private_dir(const std::string &path) {
    return remove_scratch(path, private_removal);
}

}  // namespace dravik
