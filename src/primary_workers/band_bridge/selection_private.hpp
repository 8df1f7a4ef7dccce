// Which waiter calls go to the wristbands, and with which table label. Pure functions of the documents the
// band bridge reads; the sets they take belong to the bridge's state.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers::band_bridge {

// A call created longer ago than this is never forwarded: the guest has stopped waiting.
inline constexpr int64_t CALL_MAX_AGE_MS = 90'000;
inline constexpr std::string_view TABLE_LABEL_UNKNOWN = "?";

struct PendingCall {
    std::string id;
    std::string check_id;  // empty when the call names no check
    friend bool operator==(const PendingCall&, const PendingCall&) = default;
};

struct LabelledCall {
    std::string id;
    std::string check_id;
    std::string table_label;
    friend bool operator==(const LabelledCall&, const LabelledCall&) = default;
};

// The open, unacknowledged waiter calls not in `handled`, in document order. A call found too old joins
// `handled` and stays out for as long as the set lives, even when its time is corrected later.
std::vector<PendingCall> pending_calls(std::span<const boost::json::value> documents, std::set<std::string>& handled,
                                       int64_t now_ms);

// Drops, in place, the calls whose id is in `in_flight`.
void drop_in_flight_calls(std::vector<PendingCall>& calls, const std::set<std::string>& in_flight);

// The events whose text `aggregateId` equals `id`, in list order.
std::vector<const boost::json::value*> collect_events_by_aggregate(std::span<const boost::json::value* const> events,
                                                                   std::string_view id);

// The name of the table the check was last opened on or moved to, else that table's id, else "?".
std::string check_table_label(std::string_view check_id, std::span<const boost::json::value* const> events,
                              std::span<const boost::json::value> tables);

std::vector<LabelledCall> label_calls(std::vector<PendingCall> calls, std::span<const boost::json::value* const> events,
                                      std::span<const boost::json::value> tables);

}  // namespace tezgaro::primary_workers::band_bridge
