// SPDX-License-Identifier: Apache-2.0
#include "failure.h"

namespace dravik {

// Builds failures and turns them into exit statuses. A status set by with_status wins, then a stop
// gives 128 plus its signal, and the rest go through the table by kind and family.
failure::failure(failure_kind kind, const std::string &message)
    : std::runtime_error(message), kind_(kind) {}

failure failure::stopped_by(int signal, const std::string &message) {
    failure f(failure_kind::stopped, message);
    f.signal_ = signal;
    return f;
}

// Works on a copy, so the failure it is called on keeps its status; kind, message and signal carry
// over.
failure failure::with_status(int status) const {
    failure f = *this;
    f.status_ = status;
    return f;
}

int exit_status(failure_kind kind, command_family family) {
    switch (kind) {
        case failure_kind::usage:
        case failure_kind::unusable_input:
        case failure_kind::internal:
            return 2;
        case failure_kind::output_lost:
            // A gate whose verdict was lost must neither pass nor read as slower.
            return family == command_family::gate ? 2 : 1;
        case failure_kind::machine:
        case failure_kind::run_failed:
            return 1;
        // A bare kind carries no signal; the overload taking a failure adds it, 128 + 15 = 143 for
        // signal 15.
        case failure_kind::stopped:
            return 128;
    }
    return 2;
}

int exit_status(const failure &f, command_family family) {
    if (f.own_status() >= 0) return f.own_status();
    if (f.kind() == failure_kind::stopped) return 128 + f.signal();
    return exit_status(f.kind(), family);
}

void fail_usage(const std::string &message) {
    throw failure(failure_kind::usage, message);
}

void fail_input(const std::string &message) {
    throw failure(failure_kind::unusable_input, message);
}

}  // namespace dravik
