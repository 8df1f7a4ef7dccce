// The current business day derived from the business-day events and the closed-days cache, its reply form,
// and the cut of a multi-document write into groups that write every business-day event on its own.
#pragma once

#include "pos_guard/ordering.hpp"
#include "pos_guard/rules.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pos_guard {

using DaySet = std::set<std::string, std::less<>>;

inline constexpr std::string_view STATE_NONE = "none";
inline constexpr std::string_view STATE_OPEN = "open";
inline constexpr std::string_view STATE_CLOSED = "closed";

struct BusinessDayState {
    std::optional<uint64_t> primaryGeneration;  // set by the hub, never by the derivation
    std::string state = std::string(STATE_NONE);
    std::optional<std::string> currentBusinessDayId;
    std::optional<std::string> openedAt;
    std::optional<std::string> closedAt;
    uint64_t transitionVersion = 0;

    boost::json::value to_json() const;
    friend bool operator==(const BusinessDayState&, const BusinessDayState&) = default;
};
using BusinessDayAuthority = BusinessDayState;

// Never fails: documents it cannot use are left out.
BusinessDayState derive_business_day_state(const std::vector<EventPair>& events, const DaySet& closed_days,
                                           const DayRanges& ranges);

// A store still filling its history (a new primary's hub, copying a year from the cloud in history order) holds
// the last copied old day's opening before that day's close, and the fold names the old day open. Where the open
// day's close is not held and a later opening is, the latest opening is the day: open, or closed by its own close.
BusinessDayState settle_on_latest_opening(BusinessDayState state, const std::vector<EventPair>& events,
                                          const DaySet& closed_days, const DayRanges& ranges);

// The fold, settled on the latest opening: the day the guard holds writes to and the hub names.
BusinessDayState derive_held_business_day_state(const std::vector<EventPair>& events, const DaySet& closed_days,
                                                const DayRanges& ranges);

// (index in the request, document).
using WriteGroup = std::vector<std::pair<size_t, boost::json::value>>;
// Every document lands in exactly one group; a close is written after everything before it in the request.
std::vector<WriteGroup> collect_day_transitions(std::vector<boost::json::value> docs);

}  // namespace pos_guard
