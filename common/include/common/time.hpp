// Civil dates of the proleptic Gregorian calendar and RFC 3339 texts in UTC with milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace common {

struct CivilDate {
    int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};

// Days since 1970-01-01, negative before it.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(int64_t days);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of milliseconds since 1970-01-01 UTC.
std::string format_rfc3339_ms(int64_t ms);

// Milliseconds since 1970-01-01 UTC by the system's wall clock; 0 when the clock is set before 1970.
int64_t now_ms();

// `now - then`, held at the 64-bit limits instead of wrapping (a clock or a stored time far off either way).
inline int64_t elapsed_ms(int64_t now, int64_t then) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(now, then, &difference)) return difference;
    return then < 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace common
