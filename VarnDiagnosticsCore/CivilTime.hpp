// UTC calendar fields from seconds since 1970 by integer arithmetic alone (proleptic
// Gregorian, H. Hinnant's civil_from_days). No locale, no allocation, no library call:
// the crash handler uses it inside a signal handler, the manifest for its timestamps.
#pragma once

#include <cstdint>

namespace varn {

struct CivilTime {
    int64_t year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Seconds before 1970 floor to the earlier day.
constexpr CivilTime civilTimeFromSeconds(int64_t secs) noexcept
{
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const int64_t secOfDay = secs - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    CivilTime t;
    t.day = int(doy - (153 * mp + 2) / 5 + 1);
    t.month = int(mp < 10 ? mp + 3 : mp - 9);
    t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = int(secOfDay / 3600);
    t.minute = int(secOfDay / 60 % 60);
    t.second = int(secOfDay % 60);
    return t;
}

}  // namespace varn
