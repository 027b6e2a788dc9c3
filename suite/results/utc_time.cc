// SPDX-License-Identifier: Apache-2.0
#include "utc_time.h"

namespace dravik {

namespace {

std::string utc_text(std::time_t t, const char *format) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

}  // namespace

std::string rfc3339_utc(std::time_t t) {
    return utc_text(t, "%Y-%m-%dT%H:%M:%SZ");
}

std::string file_stamp(std::time_t t) {
    return utc_text(t, "%Y%m%dT%H%M%SZ");
}

}  // namespace dravik
