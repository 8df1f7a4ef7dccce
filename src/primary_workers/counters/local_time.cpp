/*
 * Turns RFC 3339 text into UTC seconds, and UTC instants into calendar slots, week starts and
 * clock text in the process's local zone. Parsing relies on arithmetic alone, while the other
 * conversions go through localtime_r and have a fallback or an empty result when it fails.
 */
#include "primary_workers/counters/local_time_private.hpp"

#include <common/time.hpp>

#include <fmt/format.h>

#include <ctime>
#include <set>

namespace tezgaro::primary_workers::counters {

namespace {

// Takes plain digits only, no sign or space, and checks its own bounds. On failure `out` may hold
// a partial number.
bool digits(std::string_view text, size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// `month` must be 1 to 12, as it indexes the table.
unsigned days_in_month(int year, int month) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// The zone suffix as seconds east of UTC; none when it is not Z, z or +hh:mm / -hh:mm.
std::optional<int64_t> zone_offset(std::string_view zone) {
    if (zone == "Z" || zone == "z") return 0;
    int hours = 0, minutes = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !digits(zone, 1, 2, hours) ||
        !digits(zone, 4, 2, minutes) || hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    // "-03:30" gives (3 * 60 + 30) * 60 = 12600, returned as -12600.
    const int64_t east = (hours * 60 + minutes) * 60;
    return zone[0] == '+' ? east : -east;
}

std::optional<std::tm> local_tm(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm out{};
    if (localtime_r(&t, &out) == nullptr) return std::nullopt;
    return out;
}

int64_t civil_seconds(int64_t year, unsigned month, unsigned day) {
    return common::days_from_civil(year, month, day) * 86400;
}

}  // namespace

std::optional<int64_t> parse_rfc3339_seconds(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test must come before the direct indexing that follows it.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // The month is range-checked before days_in_month uses it. Second 60 is let through for leap
    // seconds and lands on the next minute's first second.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }
    // Fraction digits are skipped, not rounded; a dot without digits is refused.
    size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        const size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == first) return std::nullopt;
    }
    const auto offset = zone_offset(text.substr(at));
    if (!offset) return std::nullopt;
    // Subtracting the offset leads back to UTC: 03:00:00+03:00 is 10800 - 10800, that day's
    // 00:00:00Z.
    return civil_seconds(year, month, day) + hour * 3600 + minute * 60 + second - *offset;
}

std::optional<LocalSlots> local_slots(int64_t seconds) {
    const auto local = local_tm(seconds);
    if (!local) return std::nullopt;
    // Weekday counts from Sunday as 0 and month from January as 0; only the year is adjusted.
    return LocalSlots{static_cast<unsigned>(local->tm_wday), static_cast<unsigned>(local->tm_mon),
                      local->tm_year + 1900};
}

std::string week_start_utc(int64_t now_ms) {
    // Rounds down before 1970 too: -1 ms becomes second -1, where plain division would give 0.
    const int64_t now = now_ms >= 0 ? now_ms / 1000 : (now_ms - 999) / 1000;
    const auto local = local_tm(now);
    if (!local) return common::format_rfc3339_ms(now_ms);
    // Monday (1) gives 0, Wednesday (3) gives 2, Sunday (0) gives 6.
    const int back = (local->tm_wday + 6) % 7;  // days since Monday
    const common::CivilDate monday = common::civil_from_days(
        common::days_from_civil(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday) - back);
    const int64_t midnight_as_utc = civil_seconds(monday.year, monday.month, monday.day);
    // The instants whose local time is that midnight, one per offset in force around it.
    std::set<int64_t> found;
    // Half-hour probes on both sides collect the offsets in use near that midnight, including both
    // sides of a clock change.
    for (int64_t probe = midnight_as_utc - 30 * 3600; probe <= midnight_as_utc + 30 * 3600; probe += 1800) {
        const auto around = local_tm(probe);
        if (!around) continue;
        const int64_t candidate = midnight_as_utc - around->tm_gmtoff;
        const auto back_again = local_tm(candidate);
        // Converting back drops a candidate whose offset is not the one in force at that instant.
        if (back_again && back_again->tm_hour == 0 && back_again->tm_min == 0 && back_again->tm_sec == 0 &&
            back_again->tm_mday == static_cast<int>(monday.day) &&
            back_again->tm_mon + 1 == static_cast<int>(monday.month)) {
            found.insert(candidate);
        }
    }
    // Where the clock skips midnight no candidate survives, and the current instant is answered
    // instead.
    if (found.empty()) return common::format_rfc3339_ms(now_ms);
    // The set is ordered, so a midnight that occurs twice yields the earlier instant.
    return common::format_rfc3339_ms(*found.begin() * 1000);
}

// Seconds are cut off: 09:05:59 gives "09:05".
std::string local_hour_minute(int64_t seconds) {
    const auto local = local_tm(seconds);
    if (!local) return "00:00";
    return fmt::format("{:02}:{:02}", local->tm_hour, local->tm_min);
}

}  // namespace tezgaro::primary_workers::counters
