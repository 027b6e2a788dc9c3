// SPDX-License-Identifier: Apache-2.0
#include "launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include "samples_read.h"
#include "signals.h"

namespace dravik {

// Carries out the launcher's requests on the real system: children are supervised to their end,
// program paths are checked with stat and access, and signals and time are passed through.
launched system_launcher::start(const launch &what, const std::string &samples_path,
                                const supervise_hooks &hooks) {
    launched l;
    l.outcome = supervise(what, hooks);
    // Must follow supervise: the child writes this file, so it is read once the child has ended.
    if (!samples_path.empty()) l.samples = take_samples_text(samples_path, l.samples_missing);
    return l;
}

bool executable_file(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> system_launcher::unusable(const std::string &path) {
    struct stat st {};
    // Asked first, so that a path that cannot be found gets its own message.
    if (stat(path.c_str(), &st) != 0) return "no program " + path;
    if (!executable_file(path)) return path + " is not an executable file";
    return std::nullopt;
}

void system_launcher::catch_stop_signals() {
    install_stop_handlers();
}

int system_launcher::stop_signal() {
    // The qualification matters: the bare name would find this member and recurse without end.
    return dravik::stop_signal();
}

std::time_t system_launcher::now() {
    return std::time(nullptr);
}

}  // namespace dravik
