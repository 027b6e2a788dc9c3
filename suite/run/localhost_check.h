// SPDX-License-Identifier: Apache-2.0
// conn_teardown connects to "localhost", looked up with getaddrinfo as the
// program does: where it does not resolve (a minimal root without
// /etc/hosts) every connection's set-up fails and the runs measure nothing.
// Said once before the first pilot, so that the failed runs have a cause.
#ifndef DRAVIK_SUITE_LOCALHOST_CHECK_H
#define DRAVIK_SUITE_LOCALHOST_CHECK_H

#include <optional>
#include <string>
#include <vector>

#include "plan.h"

namespace dravik {

// Whether "localhost" resolves to an IPv4 address, as conn_teardown asks.
bool localhost_resolves();

// The warning for a plan that holds conn_teardown when localhost does not
// resolve; nullopt otherwise (and without a look-up when the plan has no
// conn_teardown).
std::optional<std::string> localhost_warning(const std::vector<planned_run> &plan);

}  // namespace dravik

#endif
