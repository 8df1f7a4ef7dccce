// The orders of a check's event documents. Members compare as texts, byte by byte; a member that is missing
// or not a string counts as the empty text, so it sorts first. Times are compared as written, never as instants.
// The event order itself is the guard's (`pos_guard::event_position`).
#pragma once

#include <boost/json/value.hpp>

#include <compare>
#include <span>

namespace tezgaro::primary_workers {

// `occurredAt`, then `terminalId`, then the step of the id's attempt (an attempt's events in the order it wrote
// them), then `_id`.
std::strong_ordering cmp_event_docs(const boost::json::value& a, const boost::json::value& b);

// Stable sorts by cmp_event_docs (the check fold), and by `occurredAt` then `_id` (the check's history in the
// band bridge). Each member is looked up once per document, not once per comparison.
void sort_events_by_event_order(std::span<const boost::json::value*> events);
void sort_events_by_occurred_at(std::span<const boost::json::value*> events);

}  // namespace tezgaro::primary_workers
