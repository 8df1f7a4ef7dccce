// Where an event document stands in its check: the one order the guard's folds and the workers' folds share.
#pragma once

#include <boost/json/value.hpp>

#include <compare>
#include <string_view>

namespace pos_guard {

// The `occurredAt` text, then the `terminalId` text, then the id, all compared bytewise; a member that is
// missing or not a string counts as the empty text. Times are compared as written, never as instants.
struct EventPosition {
    std::string_view occurred_at;
    std::string_view terminal_id;
    std::string_view id;

    friend std::strong_ordering operator<=>(const EventPosition&, const EventPosition&) = default;
    friend bool operator==(const EventPosition&, const EventPosition&) = default;
};

// The position of `doc`, whose id is `id` (a view into `doc` or into the caller's id, kept alive by the caller).
EventPosition event_position(const boost::json::value& doc, std::string_view id);

}  // namespace pos_guard
