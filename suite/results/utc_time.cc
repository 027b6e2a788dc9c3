// SPDX-License-Identifier: Apache-2.0
#include "utc_time.h"

namespace dravik {

namespace {

// Both forms literal here, so that the compiler checks them.
std::string utc_text(std::time_t t, bool compact) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The longer form takes 20 characters and a null for a four-digit year, so 32 bytes leave room
    // for longer years.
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

std::optional<std::time_t> utc_instant(int year, int month, int day, int hour, int minute,
                                       int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm normalises its argument in place; the copy leaves tm as given, for the comparison
    // below.
    std::tm carried = tm;
    const std::time_t t = timegm(&carried);
    std::tm back{};
    // The round trip decides, not a return of -1, which is also the valid instant
    // 1969-12-31T23:59:59Z. A second of 60 comes back as 0 of the next minute and is refused.
    if (gmtime_r(&t, &back) == nullptr || back.tm_year != tm.tm_year || back.tm_mon != tm.tm_mon ||
        back.tm_mday != tm.tm_mday || back.tm_hour != tm.tm_hour || back.tm_min != tm.tm_min ||
        back.tm_sec != tm.tm_sec)
        return std::nullopt;
    return t;
}

}  // namespace dravik
