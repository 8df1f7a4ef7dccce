// What a restaurant document is: the five kinds of immutable events, business-day events, primary-only data,
// the tenant it names and the business day it belongs to. Pure functions of their arguments.
#pragma once

#include <boost/json/value.hpp>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pos_guard {

struct DayRanges;

struct EventKind {
    std::string_view id_prefix;
    std::string_view type;
    std::string_view db_name;
};

// In the order the id prefixes are tested.
inline constexpr std::array<EventKind, 5> EVENT_KINDS = {{
    {"check-event:", "check_event", "check_events"},
    {"business-day-event:", "business_day_event", "business_day_events"},
    {"stock-event:", "stock_event", "stock_events"},
    {"marketplace-event:", "marketplace_event", "marketplace_events"},
    {"retail-stock-event:", "retail_stock_event", "retail_stock_events"},
}};

inline constexpr std::string_view CHECK_EVENT_PREFIX = "check-event:";
inline constexpr std::string_view BUSINESS_DAY_EVENT_PREFIX = "business-day-event:";
inline constexpr std::string_view MARKETPLACE_EVENT_PREFIX = "marketplace-event:";
inline constexpr std::string_view BUSINESS_DAY_OPENED = "business_day_opened";
inline constexpr std::string_view BUSINESS_DAY_CLOSED = "business_day_closed";

// The member of `doc` when it is a string (doc an object), else none.
std::optional<std::string_view> string_member(const boost::json::value& doc, std::string_view name);
// The same, only for a non-empty string.
std::optional<std::string_view> nonempty_member(const boost::json::value& doc, std::string_view name);
// `eventType` when a string, else empty.
std::string_view event_type(const boost::json::value& doc);
// `schemaVersion` is a non-negative integer greater than `version`.
bool schema_above(const boost::json::value& doc, uint64_t version);

bool is_foreign_tenant(const boost::json::value& doc, std::string_view tenant_id);
bool is_event_kind(const boost::json::value& doc);
bool is_immutable_event(std::string_view id, const boost::json::value& doc);
bool is_event_stub(const boost::json::value& doc);
// Equal bodies once the members beginning with "_" are left out; 1 and 1.0 differ.
bool same_event_content(const boost::json::value& stored, const boost::json::value& incoming);
bool touches_primary_only_data(const boost::json::value& incoming, const boost::json::value* stored, bool deletion);
std::optional<std::string> business_day_key(std::string_view id, const boost::json::value& doc);
std::optional<std::string> closed_day_target(const boost::json::value& doc);
bool stub_in_closed_day(std::string_view id, const boost::json::value& incoming, const boost::json::value* stored,
                        const std::set<std::string, std::less<>>& closed_days, const DayRanges& ranges);
bool is_business_day_event(const boost::json::value& doc);

// Request tests of the LAN hub's write gate.
bool body_has_business_day_event(std::string_view body);
bool is_business_day_event_path(std::string_view path);

}  // namespace pos_guard
