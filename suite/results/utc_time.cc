// SPDX-License-Identifier: Apache-2.0
#include "utc_time.h"

namespace dravik {

namespace {

// Both forms literal here, so that the compiler checks them.
std::string utc_text(std::time_t t, bool compact) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, compact ? "%Y%m%dT%H%M%SZ" : "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

std::string rfc3339_utc(std::time_t t) {
    return utc_text(t, false);
}

std::string file_stamp(std::time_t t) {
    return utc_text(t, true);
}

}  // namespace dravik
