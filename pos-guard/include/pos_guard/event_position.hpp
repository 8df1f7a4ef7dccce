// Where an event document stands in its check: the one order the guard's folds and the workers' folds share.
#pragma once

#include <boost/json/value.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pos_guard {

// Where a check event's id stands among the events of its attempt: the register writes an attempt's events with
// one time, and their ids ("check-event:<attempt>-open", "-line-<n>", "-move", "-reopen", "-pay", "-close",
// "-reverse") do not sort in the order they were written ("-close" before "-pay", "-line-10" before "-line-2").
// Any other id is its own attempt with step 0.
struct AttemptStep {
    std::string_view attempt;  // the id without its step
    uint8_t step = 0;          // by the order above, from 1
    size_t line_digits = 0;    // a line's index: by its number of digits, then its digits
    std::string_view line;

    friend std::strong_ordering operator<=>(const AttemptStep&, const AttemptStep&) = default;
    friend bool operator==(const AttemptStep&, const AttemptStep&) = default;
};

AttemptStep attempt_step(std::string_view id);

// The `occurredAt` text, then the `terminalId` text, then the attempt's step, then the id, all compared bytewise;
// a member that is missing or not a string counts as the empty text. Times are compared as written, never as
// instants.
struct EventPosition {
    std::string_view occurred_at;
    std::string_view terminal_id;
    AttemptStep attempt;
    std::string_view id;

    friend std::strong_ordering operator<=>(const EventPosition&, const EventPosition&) = default;
    friend bool operator==(const EventPosition&, const EventPosition&) = default;
};

// The position of `doc`, whose id is `id` (a view into `doc` or into the caller's id, kept alive by the caller).
EventPosition event_position(const boost::json::value& doc, std::string_view id);

}  // namespace pos_guard
