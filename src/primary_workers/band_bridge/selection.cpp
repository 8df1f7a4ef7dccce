/*
 * Picks the waiter calls that may be sent from the documents given and finds a table label for
 * each. pending_calls filters the documents, drop_in_flight_calls takes out calls already under
 * way, and label_calls follows a call's check through its events to a table. The small readers at
 * the top give null for a missing field or one of the wrong type, so a malformed document is
 * passed over instead of raising an error. What is remembered from one run to the next is in the
 * caller's sets, of which pending_calls adds to `handled`.
 */
#include "primary_workers/band_bridge/selection_private.hpp"

#include "primary_workers/event_order.hpp"

#include <common/text.hpp>
#include <pos_guard/rules.hpp>

#include <algorithm>
#include <limits>

namespace tezgaro::primary_workers::band_bridge {

namespace {

using boost::json::value;

const value* member(const value& doc, std::string_view name) {
    const auto* obj = doc.if_object();
    return obj ? obj->if_contains(name) : nullptr;
}

const boost::json::string* text_member(const value& doc, std::string_view name) {
    const value* v = member(doc, name);
    return v ? v->if_string() : nullptr;
}

bool text_is(const value& doc, std::string_view name, std::string_view expected) {
    const auto* s = text_member(doc, name);
    return s && std::string_view(*s) == expected;
}

// Only text that is not blank counts as an answer; null, a number or "  " leaves the call open.
bool acknowledged(const value& doc) {
    const auto* s = text_member(doc, "acknowledgedAt");
    return s && !common::trim(*s).empty();
}

// An overflow can go up only when b is negative, so the sign of b picks the limit: 1 minus the
// lowest int64 gives the highest one.
int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A missing or unreadable time is not too old, so such a call still goes out. The limit itself is
// still in time: an age of 90000 ms passes, 90001 does not. A time in the future gives a negative
// age and passes too.
bool too_old(const value& doc, int64_t now_ms) {
    const auto* created = text_member(doc, "createdAt");
    if (!created) return false;
    const auto at = pos_guard::parse_rfc3339_ms(*created);
    return at && saturating_sub(now_ms, *at) > CALL_MAX_AGE_MS;
}

bool contains(const std::set<std::string>& set, std::string_view id) {
    return !set.empty() && set.contains(std::string(id));
}

// The table id of one event, when it names one.
std::string_view table_of_event(const value& event) {
    const value* payload = member(event, "payload");
    if (!payload) return {};
    const boost::json::string* id = nullptr;
    if (text_is(event, "eventType", "ticket_opened"))
        id = text_member(*payload, "tableId");
    else if (text_is(event, "eventType", "ticket_transferred"))
        id = text_member(*payload, "toTableId");
    return id ? std::string_view(*id) : std::string_view();
}

}  // namespace

std::vector<PendingCall> pending_calls(std::span<const value> documents, std::set<std::string>& handled,
                                       int64_t now_ms) {
    std::vector<PendingCall> out;
    for (const auto& doc : documents) {
        const auto* id = text_member(doc, "_id");
        if (!id || !text_is(doc, "kind", "WAITER_CALL") || !text_is(doc, "status", "OPEN") || acknowledged(doc))
            continue;
        if (contains(handled, *id)) continue;
        // Remembering the id keeps the call out later, even if its createdAt is changed to a newer
        // time.
        if (too_old(doc, now_ms)) {
            handled.emplace(*id);
            continue;
        }
        const auto* check = text_member(doc, "checkId");
        out.push_back(PendingCall{std::string(*id), check ? std::string(*check) : std::string()});
    }
    return out;
}

void drop_in_flight_calls(std::vector<PendingCall>& calls, const std::set<std::string>& in_flight) {
    if (in_flight.empty()) return;
    std::erase_if(calls, [&](const PendingCall& c) { return in_flight.contains(c.id); });
}

std::vector<const value*> collect_events_by_aggregate(std::span<const value* const> events, std::string_view id) {
    std::vector<const value*> out;
    for (const value* event : events) {
        if (text_is(*event, "aggregateId", id)) out.push_back(event);
    }
    return out;
}

std::string check_table_label(std::string_view check_id, std::span<const value* const> events,
                              std::span<const value> tables) {
    if (check_id.empty()) return std::string(TABLE_LABEL_UNKNOWN);
    auto history = collect_events_by_aggregate(events, check_id);
    sort_events_by_occurred_at(history);
    // A view into the event documents, so no copy is made until the label is returned.
    std::string_view table_id;
    for (const value* event : history) {
        // The last event naming a table wins; one that names none leaves the earlier table
        // standing. Opened on t1, then moved to t2, gives t2.
        if (auto id = table_of_event(*event); !id.empty()) table_id = id;
    }
    if (table_id.empty()) return std::string(TABLE_LABEL_UNKNOWN);
    const auto table = std::ranges::find_if(tables, [&](const value& t) { return text_is(t, "_id", table_id); });
    if (table != tables.end()) {
        const auto* name = text_member(*table, "name");
        // A table without a usable name falls through to its id, as does a table that is not in
        // the list.
        if (name && !common::trim(*name).empty()) return std::string(*name);
    }
    return std::string(table_id);
}

std::vector<LabelledCall> label_calls(std::vector<PendingCall> calls, std::span<const value* const> events,
                                      std::span<const value> tables) {
    std::vector<LabelledCall> out;
    out.reserve(calls.size());
    for (auto& call : calls) {
        // The label is worked out first because the next line moves check_id away.
        std::string label = check_table_label(call.check_id, events, tables);
        out.push_back(LabelledCall{std::move(call.id), std::move(call.check_id), std::move(label)});
    }
    return out;
}

}  // namespace tezgaro::primary_workers::band_bridge
