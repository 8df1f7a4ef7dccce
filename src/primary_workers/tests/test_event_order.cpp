// The orders of a check's events: the fold's event order and the band bridge's history order.
#include "primary_workers/event_order.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace json = boost::json;
using tezgaro::primary_workers::cmp_event_docs;
using tezgaro::primary_workers::sort_events_by_event_order;
using tezgaro::primary_workers::sort_events_by_occurred_at;

std::vector<json::value> docs(std::initializer_list<const char*> texts) {
    std::vector<json::value> out;
    for (const char* text : texts) out.push_back(*common::json::parse(text));
    return out;
}

// The `n` member of each document, in the order the sort left them.
template <class Sort>
std::vector<int64_t> order_of(const std::vector<json::value>& events, Sort sort) {
    std::vector<const json::value*> refs;
    for (const auto& doc : events) refs.push_back(&doc);
    sort(refs);
    std::vector<int64_t> out;
    for (const auto* doc : refs) out.push_back(doc->at("n").as_int64());
    return out;
}

TEST(EventOrder, OccurredAtThenTerminalThenId) {
    const auto events = docs({
        R"({"n":0,"_id":"b","occurredAt":"2026-12-17T10:00:00+03:00","terminalId":"T1"})",
        R"({"n":1,"_id":"a","occurredAt":"2026-12-17T09:00:00Z","terminalId":"T2"})",
        R"({"n":2,"_id":"a","occurredAt":"2026-12-17T09:00:00Z","terminalId":"T1"})",
        R"({"n":3,"_id":"z","terminalId":"T9"})",
        R"({"n":4,"_id":"c","occurredAt":"2026-12-17T09:00:00Z","terminalId":7})",
        R"({"n":5,"_id":"b","occurredAt":"2026-12-17T09:00:00Z","terminalId":"T1"})",
        R"({"n":6,"_id":"b","occurredAt":"2026-12-17T09:00:00Z","terminalId":"T1"})",
    });
    // No occurredAt first; a numeric terminalId counts as absent; times compare as written (10:00+03:00 is the
    // earlier instant but the later text); documents equal on all three keep their input order.
    EXPECT_EQ(order_of(events, sort_events_by_event_order), (std::vector<int64_t>{3, 4, 2, 5, 6, 1, 0}));
    EXPECT_EQ(cmp_event_docs(events[5], events[6]), std::strong_ordering::equal);
    EXPECT_EQ(cmp_event_docs(events[2], events[5]), std::strong_ordering::less);
    EXPECT_EQ(cmp_event_docs(events[0], events[1]), std::strong_ordering::greater);
}

TEST(EventOrder, TextsCompareAsUnsignedBytes) {
    const auto events = docs({
        R"({"n":0,"occurredAt":"t\u00e7"})",  // ç: bytes C3 A7, after every ASCII byte
        R"({"n":1,"occurredAt":"tz"})",
        R"({"n":2,"occurredAt":"t"})",  // a prefix first
        R"({"n":3,"occurredAt":"T"})",  // no case folding
        R"({"n":4,"occurredAt":""})",
        R"({"n":5,"occurredAt":null})",  // not a text: the empty text, tied with n 4
        R"({"n":6})",
    });
    EXPECT_EQ(order_of(events, sort_events_by_event_order), (std::vector<int64_t>{4, 5, 6, 3, 2, 1, 0}));
    const json::value not_an_object = json::array{1};
    EXPECT_EQ(cmp_event_docs(not_an_object, events[6]), std::strong_ordering::equal);
}

TEST(EventOrder, HistoryOrderSkipsTheTerminal) {
    const auto events = docs({
        R"({"n":0,"_id":"b","occurredAt":"t1","terminalId":"A"})",
        R"({"n":1,"_id":"a","occurredAt":"t1","terminalId":"B"})",
        R"({"n":2,"_id":"a","occurredAt":"t1"})",
        R"({"n":3,"_id":"x","occurredAt":"t0","terminalId":"Z"})",
    });
    EXPECT_EQ(order_of(events, sort_events_by_occurred_at), (std::vector<int64_t>{3, 1, 2, 0}));
    // Without `occurredAt` an event goes before every event that has one, whatever its `_id`.
    const auto with_missing = docs({
        R"({"n":0,"_id":"a","occurredAt":"t0"})",
        R"({"n":1,"_id":"z"})",
        R"({"n":2,"_id":"b","occurredAt":5})",
    });
    EXPECT_EQ(order_of(with_missing, sort_events_by_occurred_at), (std::vector<int64_t>{2, 1, 0}));
    EXPECT_EQ(order_of(events, sort_events_by_event_order), (std::vector<int64_t>{3, 2, 0, 1}));
}

}  // namespace
