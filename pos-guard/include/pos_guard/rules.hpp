// Times of the restaurant's documents (RFC 3339 text, epoch milliseconds inside the guard) and the opening and
// closing instants of business days.
#pragma once

#include <common/time.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pos_guard {

// None when the text is not of the one accepted form (seconds required, zone required, fraction truncated to ms).
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);
// Always UTC with milliseconds: YYYY-MM-DDTHH:MM:SS.mmmZ.
using common::format_rfc3339_ms;

// Opening time and earliest closing time of each business day, by day id.
struct DayRanges {
    std::map<std::string, int64_t> opened;
    std::map<std::string, int64_t> closed;

    // Records the time of a business-day opening or close; other documents change nothing.
    void absorb(std::string_view id, const boost::json::value& doc);
    // Known openings stay; of two closing times the earlier wins.
    void merge(const DayRanges& other);
    bool covers(int64_t t) const;

    boost::json::value to_json() const;
    // Lenient: anything unusable reads as empty.
    static DayRanges from_json(const boost::json::value& value);

    friend bool operator==(const DayRanges&, const DayRanges&) = default;
};

}  // namespace pos_guard
