#include "pos_guard/ordering.hpp"

#include "pos_guard/classify.hpp"
#include "pos_guard/event_position.hpp"

namespace pos_guard {
namespace {

std::strong_ordering bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

int precedence(TransitionKind kind) {
    switch (kind) {
        case TransitionKind::CacheClosed:
            return 0;
        case TransitionKind::CacheOpened:
            return 1;
        case TransitionKind::EventOpened:
        case TransitionKind::EventClosed:
            return 2;
    }
    return 2;
}

}  // namespace

EventPosition event_position(const boost::json::value& doc, std::string_view id) {
    return EventPosition{.occurred_at = string_member(doc, "occurredAt").value_or(""),
                         .terminal_id = string_member(doc, "terminalId").value_or(""),
                         .id = id};
}

std::strong_ordering compare_event_position(const EventPair& a, const EventPair& b) {
    return event_position(a.second, a.first) <=> event_position(b.second, b.first);
}

std::strong_ordering compare_transitions(const DayTransition& a, const DayTransition& b) {
    if (a.time && b.time) {
        if (auto c = *a.time <=> *b.time; c != 0) return c;
    } else if (auto c = bytes(a.occurred_at, b.occurred_at); c != 0) {
        return c;
    }
    if (auto c = precedence(a.kind) <=> precedence(b.kind); c != 0) return c;
    if (auto c = bytes(a.terminal_id, b.terminal_id); c != 0) return c;
    return bytes(a.id, b.id);
}

std::vector<EventPair> collect_row_docs(std::vector<dorvikdb::AllDocsRow> rows) {
    std::vector<EventPair> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        if (!row.doc) continue;
        out.emplace_back(row.id.value_or(row.key), std::move(*row.doc));
    }
    return out;
}

bool has_deleted_revision(std::vector<dorvikdb::BulkGetResult> results) {
    for (const auto& result : results) {
        for (const auto& entry : result.docs) {
            if (!entry.ok) continue;
            const auto* obj = entry.ok->if_object();
            const auto* deleted = obj ? obj->if_contains("_deleted") : nullptr;
            if (deleted != nullptr && deleted->is_bool() && deleted->get_bool()) return true;
        }
    }
    return false;
}

}  // namespace pos_guard
