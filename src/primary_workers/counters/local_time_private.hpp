// Instants of event times and their dates on this computer's clock. The local offset comes from the C library's
// time zone (TZ and the system zone), the offset in force at each instant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::counters {

// Seconds since 1970-01-01 UTC of an RFC 3339 date and time: the separator T, t or a blank, optional fractional
// seconds (dropped), and Z, z or +hh:mm / -hh:mm. None for any other text or an impossible date or time.
std::optional<int64_t> parse_rfc3339_seconds(std::string_view text);

struct LocalSlots {
    unsigned weekday;  // Sunday 0 ... Saturday 6
    unsigned month;    // January 0 ... December 11
    int year;
};

// The weekday and month of the local date of an instant.
std::optional<LocalSlots> local_slots(int64_t seconds);

// `weekly_reset_at`: the local midnight that began this week's Monday, in UTC with milliseconds and "Z". When that
// midnight was skipped by a clock change the present time is given; when it came twice, the earlier instant.
std::string week_start_utc(int64_t now_ms);

// Local hour and minute, "09:05".
std::string local_hour_minute(int64_t seconds);

}  // namespace tezgaro::primary_workers::counters
