// SPDX-License-Identifier: Apache-2.0
#include "localhost_check.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include "catalogue.h"

namespace dravik {

// Looks up "localhost" through the system resolver and turns a failure into a warning text, but
// only for a plan whose runs depend on that name.
bool localhost_resolves() {
    addrinfo hints{};
    // IPv4 only: a host that maps the name to ::1 alone counts as not resolving.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int error = getaddrinfo("localhost", nullptr, &hints, &found);
    bool resolved = error == 0 && found != nullptr;
    if (found != nullptr) freeaddrinfo(found);
    return resolved;
}

std::optional<std::string> localhost_warning(const std::vector<planned_run> &plan) {
    bool needs = std::any_of(plan.begin(), plan.end(), [](const planned_run &p) {
        return p.variant != nullptr && p.variant->program == "conn_teardown";
    });
    // The order matters: needs is tested first, which spares other plans the look-up.
    if (!needs || localhost_resolves()) return std::nullopt;
    return "\"localhost\" does not resolve (is /etc/hosts missing?): every conn_teardown run "
           "will fail to connect";
}

}  // namespace dravik
