// SPDX-License-Identifier: Apache-2.0
// conn_teardown connects to "localhost"; a root without /etc/hosts (a
// minimal Debian) does not resolve it, and every connection fails.  The
// tests that need it say so rather than failing on a cause they do not
// name: skipped with the reason, or failed under CI (DRAVIK_CI), which must
// have it.
#ifndef DRAVIK_TESTS_SUPPORT_LOCALHOST_H
#define DRAVIK_TESTS_SUPPORT_LOCALHOST_H

#include <cstdlib>

// Whether "localhost" resolves to an IPv4 address, looked up as
// conn_teardown looks it up.
bool localhost_resolves();

// At the start of a test (or a fixture's SetUp): ends it when "localhost"
// does not resolve.
#define SKIP_UNLESS_LOCALHOST_RESOLVES()                                                        \
    do {                                                                                        \
        if (!localhost_resolves()) {                                                            \
            if (std::getenv("DRAVIK_CI"))                                                       \
                FAIL() << "\"localhost\" does not resolve (no /etc/hosts?), and CI needs it";   \
            GTEST_SKIP() << "\"localhost\" does not resolve (no /etc/hosts?): conn_teardown's " \
                            "connections cannot be made here";                                  \
        }                                                                                       \
    } while (0)

#endif
