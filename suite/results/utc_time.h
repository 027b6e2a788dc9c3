// SPDX-License-Identifier: Apache-2.0
// The one way dravik writes an instant, in UTC to the second: RFC 3339 as the
// results files and the history keep it, or the compact form of file names.
#ifndef DRAVIK_SUITE_UTC_TIME_H
#define DRAVIK_SUITE_UTC_TIME_H

#include <ctime>
#include <optional>
#include <string>

namespace dravik {

// "2026-12-31T10:00:00Z".
std::string rfc3339_utc(std::time_t t);

// "20261231T100000Z".
std::string file_stamp(std::time_t t);

// The instant these fields of a UTC date and time name; nullopt when they
// name none (2026-02-30, 24:00:00), which timegm would carry into the next
// month or day.
std::optional<std::time_t> utc_instant(int year, int month, int day, int hour, int minute,
                                       int second);

}  // namespace dravik

#endif
