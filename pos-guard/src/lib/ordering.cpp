/*
 * Gives events and business day transitions a repeatable order, and filters documents out of query
 * results. An event's position combines its time text, terminal and id with the attempt and step
 * parsed from that id. Transitions compare by time first, then through tie-breaks down to the id.
 */
#include "pos_guard/ordering.hpp"

#include "pos_guard/classify.hpp"
#include "pos_guard/event_position.hpp"

#include <algorithm>
#include <array>

namespace pos_guard {
namespace {

std::strong_ordering bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Rank for equal times: a cached closing goes before any opening, so a day ending at the instant
// another starts is closed first. Event kinds share a rank and are separated by terminal and id.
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

constexpr std::string_view LINE_STEP = "-line-";

struct Step {
    std::string_view suffix;
    uint8_t step;
};
// "-line-<n>" is step 2.
constexpr std::array<Step, 6> STEPS = {{
    {"-open", 1},
    {"-move", 3},
    {"-reopen", 4},
    {"-pay", 5},
    {"-close", 6},
    {"-reverse", 7},
}};

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

AttemptStep attempt_step(std::string_view id) {
    if (!id.starts_with(CHECK_EVENT_PREFIX)) return {.attempt = id};
    for (const Step& s : STEPS)
        if (id.ends_with(s.suffix) && id.size() > CHECK_EVENT_PREFIX.size() + s.suffix.size())
            return {.attempt = id.substr(0, id.size() - s.suffix.size()), .step = s.step};
    // The last marker counts, so an attempt that contains an earlier one keeps it.
    const size_t line = id.rfind(LINE_STEP);
    if (line == std::string_view::npos || line <= CHECK_EVENT_PREFIX.size()) return {.attempt = id};
    const std::string_view digits = id.substr(line + LINE_STEP.size());
    if (!all_digits(digits)) return {.attempt = id};
    return {.attempt = id.substr(0, line), .step = 2, .line_digits = digits.size(), .line = digits};
}

EventPosition event_position(const boost::json::value& doc, std::string_view id) {
    return EventPosition{.occurred_at = string_member(doc, "occurredAt").value_or(""),
                         .terminal_id = string_member(doc, "terminalId").value_or(""),
                         .attempt = attempt_step(id),
                         .id = id};
}

std::strong_ordering compare_event_position(const EventPair& a, const EventPair& b) {
    return event_position(a.second, a.first) <=> event_position(b.second, b.first);
}

std::strong_ordering compare_transitions(const DayTransition& a, const DayTransition& b) {
    // Times compare as numbers only when both were parsed; otherwise the raw texts decide.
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
        // Rows without a document are dropped, so the result can be shorter than the input.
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
            // Only a boolean true counts as deleted; other value types are ignored.
            const auto* deleted = obj ? obj->if_contains("_deleted") : nullptr;
            if (deleted != nullptr && deleted->is_bool() && deleted->get_bool()) return true;
        }
    }
    return false;
}

}  // namespace pos_guard
