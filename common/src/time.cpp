/*
 * Converts between day counts from 1970-01-01 and calendar dates, and formats millisecond
 * timestamps in UTC. format_rfc3339_ms splits a timestamp into a day and the time within it, and
 * civil_from_days turns the day into a date.
 */
#include "common/time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace common {

namespace {

constexpr int64_t MS_PER_DAY = 86'400'000;

// Rounds down where `/` truncates: -1 ms falls on day -1, leaving 86399999 ms, which prints as
// 1969-12-31T23:59:59.999Z.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

// March-based years in 400-year eras, so that the leap day ends a year.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Day 0 is 1970-01-01: it counts as year 1969, so era 4, yoe 369, doy 306 and doe 135080, and
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

CivilDate civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days first, so the era's last day, 146096, stays in year 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::string format_rfc3339_ms(int64_t ms) {
    const int64_t days = floor_div(ms, MS_PER_DAY);
    const int64_t of_day = ms - days * MS_PER_DAY;
    const CivilDate date = civil_from_days(days);
    const int64_t seconds = of_day / 1000;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day, seconds / 3600,
                       seconds / 60 % 60, seconds % 60, of_day % 1000);
}

int64_t now_ms() {
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 reads as 0.
    return std::max<int64_t>(ms, 0);
}

}  // namespace common
