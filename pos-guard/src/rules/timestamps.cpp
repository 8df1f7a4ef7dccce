/*
 * Turns a timestamp with fixed date and time positions, an optional fraction and a required zone
 * into UTC milliseconds, returning nothing when a part does not fit.
 */
#include "pos_guard/rules.hpp"

#include <common/time.hpp>

namespace pos_guard {
namespace {

// Leaves out untouched unless all n characters are ASCII digits, so a sign or a space is refused.
bool digits(std::string_view text, size_t at, size_t n, int& out) {
    if (at + n > text.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::optional<int64_t> parse_rfc3339_ms(std::string_view text) {
    // 19 is the length of 2024-05-01T08:00:00, which keeps the fixed indexes below in range.
    if (text.size() < 19) return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
        !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    size_t at = 19;
    int64_t millis = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const size_t first = at;
        static constexpr int64_t WEIGHTS[] = {100, 10, 1};
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits past the third are read but dropped: .5 gives 500 and .1239 gives 123.
            if (at - first < 3) millis += (text[at] - '0') * WEIGHTS[at - first];
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    int64_t offset_minutes = 0;
    const std::string_view zone = text.substr(at);
    if (zone == "Z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh = 0, om = 0;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om)) return std::nullopt;
        offset_minutes = oh * 60 + om;
        // A zone ahead of UTC is subtracted: +02:00 becomes -120 minutes.
        if (zone[0] == '+') offset_minutes = -offset_minutes;
    } else {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const int64_t days = common::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // With days at 1, 00:30:00.250+01:00 gives (30 - 60 + 1440) * 60000 + 250 = 84600250.
    return millis + second * int64_t{1000} + (minute + offset_minutes + (days * 24 + hour) * 60) * 60'000;
}

}  // namespace pos_guard
