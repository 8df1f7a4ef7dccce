// Times, business-day ranges, document classification and the write gate's request tests.
#include "pos_guard/classify.hpp"
#include "pos_guard/rules.hpp"
#include "pos_guard/state.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pos_guard {
namespace rules_test {

boost::json::value J(std::string_view text) { return boost::json::parse(text); }

constexpr int64_t T0 = 1714557600000;  // 2024-05-01T10:00:00Z

TEST(Rfc3339, AcceptedFormsAndTheirTimes) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"2024-05-01T10:00:00Z", T0},
        {"2024-05-01T13:00:00+03:00", T0},
        {"2024-05-01T07:30:00-02:30", T0},
        {"2024-05-01T10:00:00.5Z", T0 + 500},
        {"2024-05-01T10:00:00.12Z", T0 + 120},
        {"2024-05-01T10:00:00.123456Z", T0 + 123},
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-30T00:00:00Z", *parse_rfc3339_ms("2024-03-01T00:00:00Z")},
        {"2024-05-01T10:00:00+99:99", T0 - (99 * 60 + 99) * 60000},
        {"0000-01-01T00:00:00Z", -62167219200000},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_rfc3339_ms(text), want) << text;
}

TEST(Rfc3339, RefusedForms) {
    for (const char* text :
         {"2024-05-01T10:00:00", "2024-05-01 10:00:00Z", "2024-05-01t10:00:00Z", "2024-05-01T10:00:00z",
          "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0300", "2024-05-01T24:00:00Z", "2024-05-01T10:00:60Z",
          "2024-13-01T10:00:00Z", "2024-05-00T10:00:00Z", "2024-05-01T10:00:00Zx", "2024-5-01T10:00:00Z", "",
          "2024-05-01T10:00:0Z", "+024-05-01T10:00:00Z", "2024-05-01T10:60:00Z"}) {
        EXPECT_EQ(parse_rfc3339_ms(text), std::nullopt) << text;
    }
}

TEST(Rfc3339, FormatIsUtcWithMillisAndRoundTrips) {
    EXPECT_EQ(format_rfc3339_ms(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(format_rfc3339_ms(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(format_rfc3339_ms(T0 + 7), "2024-05-01T10:00:00.007Z");
    for (int64_t t :
         {int64_t{-62167219200000}, int64_t{-86400001}, int64_t{951782400000}, T0, int64_t{253402300799999}}) {
        EXPECT_EQ(parse_rfc3339_ms(format_rfc3339_ms(t)), t) << t;
    }
}

TEST(DayRangesTest, CoversBothEndsAndKeepsEarliestClose) {
    DayRanges r;
    r.opened["d"] = 100;
    r.closed["d"] = 200;
    EXPECT_TRUE(r.covers(100));
    EXPECT_TRUE(r.covers(200));
    EXPECT_FALSE(r.covers(99));
    EXPECT_FALSE(r.covers(201));
    r.closed["d"] = 50;
    EXPECT_FALSE(r.covers(75));
    EXPECT_FALSE(DayRanges{}.covers(0));

    DayRanges a;
    a.absorb("x", J(R"({"eventType":"business_day_closed","payload":{"targetOpenEventId":"d"},
                       "occurredAt":"1970-01-01T00:00:00.300Z"})"));
    a.absorb("y", J(R"({"eventType":"business_day_closed","payload":{"targetOpenEventId":"d"},
                       "occurredAt":"1970-01-01T00:00:00.200Z"})"));
    a.absorb("d", J(R"({"eventType":"business_day_opened","occurredAt":"bad"})"));
    EXPECT_EQ(a.closed.at("d"), 200);
    EXPECT_TRUE(a.opened.empty());

    DayRanges b;
    b.opened["d"] = 5;
    b.closed["d"] = 100;
    a.opened["d"] = 1;
    a.merge(b);
    EXPECT_EQ(a.opened.at("d"), 1);
    EXPECT_EQ(a.closed.at("d"), 100);
}

TEST(DayRangesTest, JsonFormIsSortedAndReadLeniently) {
    DayRanges r;
    r.opened["b"] = 2;
    r.opened["a"] = -1;
    r.closed["a"] = 9;
    EXPECT_EQ(DayRanges::from_json(r.to_json()), r);
    const auto read =
        DayRanges::from_json(J(R"({"opened":{"a":1,"b":1.5,"c":"x","d":null,"e":18446744073709551615},"closed":[1]})"));
    EXPECT_EQ(read.opened, (std::map<std::string, int64_t>{{"a", 1}}));
    EXPECT_TRUE(read.closed.empty());
    EXPECT_EQ(DayRanges::from_json(J("7")), DayRanges{});
}

TEST(Classify, TenantTest) {
    EXPECT_TRUE(is_foreign_tenant(J(R"({"locationId":"","tenantId":"B"})"), "A"));
    EXPECT_TRUE(is_foreign_tenant(J(R"({"locationId":5,"tenantId":"B"})"), "A"));
    EXPECT_FALSE(is_foreign_tenant(J(R"({"locationId":"A","tenantId":"B"})"), "A"));
    EXPECT_FALSE(is_foreign_tenant(J(R"({"x":1})"), "A"));
}

TEST(Classify, EventsAndStubs) {
    EXPECT_TRUE(is_immutable_event("check-event:x", J("{}")));
    EXPECT_TRUE(is_immutable_event("anything", J(R"({"db_name":"check_events"})")));
    EXPECT_TRUE(is_immutable_event("anything", J(R"({"type":"stock_event"})")));
    EXPECT_FALSE(is_immutable_event("order:1", J(R"({"type":"order"})")));
    EXPECT_TRUE(is_event_stub(J(R"({"db_name":"check_events","aggregateId":"c","type":"check_event"})")));
    EXPECT_FALSE(is_event_stub(J(R"({"db_name":"check_events","eventType":"ticket_opened"})")));
    EXPECT_FALSE(is_event_stub(J(R"({"db_name":"check_events","type":"order"})")));
    EXPECT_FALSE(is_event_stub(J(R"({"type":"check_event"})")));
}

TEST(Classify, SameContentIgnoresUnderscoreMembersOnly) {
    EXPECT_TRUE(same_event_content(J(R"({"a":1,"_rev":"1-x"})"), J(R"({"a":1,"_rev":"2-y","_x":[]})")));
    EXPECT_FALSE(same_event_content(J(R"({"total":1})"), J(R"({"total":1.0})")));
    EXPECT_FALSE(same_event_content(J(R"({"a":1})"), J(R"({"a":1,"b":2})")));
    EXPECT_FALSE(same_event_content(J("[]"), J("[]")));
}

TEST(Classify, PrimaryOnlyData) {
    const auto stock = J(R"({"db_name":"stocks","left_total":5,"applied_receipts":[]})");
    const auto report = J(R"({"db_name":"reports","n":1})");
    struct Case {
        boost::json::value incoming;
        const boost::json::value* stored;
        bool deletion;
        bool want;
    };
    const Case cases[] = {
        {J(R"({"db_name":"reports"})"), nullptr, false, true},
        {J(R"({"db_name":"stocks"})"), nullptr, false, false},
        {J("{}"), &stock, true, false},
        {J("{}"), &report, true, true},
        {J(R"({"db_name":"stocks","left_total":5})"), &stock, false, false},
        {J(R"({"db_name":"stocks","left_total":5,"applied_receipts":["r"]})"), &stock, false, true},
        {J(R"({"db_name":"stocks","left_total":5.0})"), &stock, false, true},
        {J(R"({"db_name":"other","left_total":5})"), &stock, false, true},
        {J(R"({"db_name":"tables","status":"busy"})"), &stock, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(touches_primary_only_data(c.incoming, c.stored, c.deletion), c.want) << c.incoming;
    }
    const auto stored_table = J(R"({"name":"T1"})");
    EXPECT_TRUE(touches_primary_only_data(J(R"({"db_name":"tables","status":"x"})"), &stored_table, false));
    EXPECT_FALSE(touches_primary_only_data(J(R"({"db_name":"tables"})"), &stored_table, false));
}

TEST(Classify, DayKeyAndCloseTarget) {
    EXPECT_EQ(business_day_key("o", J(R"({"eventType":"business_day_opened","businessDayId":"z"})")), "o");
    EXPECT_EQ(business_day_key("c", J(R"({"eventType":"business_day_closed","payload":{"targetOpenEventId":""},
                                          "businessDayId":"D"})")),
              "D");
    EXPECT_EQ(business_day_key("e", J(R"({"dayId":"d","aggregateId":"a"})")), "d");
    EXPECT_EQ(business_day_key("e", J(R"({"aggregateId":"a"})")), std::nullopt);
    EXPECT_EQ(closed_day_target(J(R"({"eventType":"business_day_closed","payload":{"targetOpenEventId":5},
                                      "businessDayId":"D"})")),
              std::nullopt);
    EXPECT_EQ(closed_day_target(J(R"({"eventType":"business_day_closed","businessDayId":1,"dayId":"d"})")),
              std::nullopt);
    EXPECT_EQ(closed_day_target(J(R"({"eventType":"business_day_closed","aggregateId":"a"})")), "a");
    EXPECT_EQ(closed_day_target(J(R"({"eventType":"ticket_opened","businessDayId":"D"})")), std::nullopt);
    EXPECT_EQ(closed_day_target(J(R"({"db_name":"business_day_events","businessDayId":"D"})")), "D");
    EXPECT_EQ(closed_day_target(J(R"({"businessDayId":"D"})")), std::nullopt);
}

TEST(Classify, StubInClosedDay) {
    const DaySet closed = {"D"};
    DayRanges ranges;
    ranges.opened["D"] = T0;
    ranges.closed["D"] = T0 + 1000;
    const auto stub = J(R"({"db_name":"check_events"})");
    const auto in_d = J(R"({"businessDayId":"D"})");
    const auto in_e = J(R"({"businessDayId":"E"})");
    const auto market_in = J(R"({"occurredAt":"2024-05-01T10:00:00.500Z"})");
    const auto market_out = J(R"({"occurredAt":"2024-05-01T11:00:00Z"})");
    const auto opening = J(R"({"eventType":"business_day_opened","occurredAt":"2024-05-01T10:00:00Z"})");
    EXPECT_FALSE(stub_in_closed_day("check-event:1", J(R"({"db_name":"x"})"), &in_d, closed, ranges));
    EXPECT_TRUE(stub_in_closed_day("check-event:1", stub, nullptr, closed, ranges));
    EXPECT_TRUE(stub_in_closed_day("check-event:1", stub, &in_d, closed, ranges));
    EXPECT_FALSE(stub_in_closed_day("check-event:1", stub, &in_e, closed, ranges));
    EXPECT_TRUE(stub_in_closed_day("marketplace-event:1", stub, &market_in, closed, ranges));
    EXPECT_FALSE(stub_in_closed_day("marketplace-event:1", stub, &market_out, closed, ranges));
    EXPECT_TRUE(stub_in_closed_day("business-day-event:x", stub, &opening, {}, ranges));
}

TEST(WriteGate, BodyAndPathTests) {
    EXPECT_TRUE(body_has_business_day_event(R"({"docs":[{"_id":"check-event:1"},{"_id":"business-day-event:abc"}]})"));
    EXPECT_FALSE(body_has_business_day_event(R"({"docs":[{"_id":"check-event:1"}]})"));
    EXPECT_TRUE(body_has_business_day_event("not json"));
    EXPECT_TRUE(body_has_business_day_event(R"({"docs":{"x":1},"eventType":"business_day_opened"})"));
    EXPECT_FALSE(body_has_business_day_event(R"({"docs":{"eventType":"business_day_opened"}})"));
    EXPECT_FALSE(body_has_business_day_event(R"({"_id":"business-day-event"})"));
    EXPECT_TRUE(is_business_day_event_path("/alldata/business-day-event:x"));
    EXPECT_TRUE(is_business_day_event_path("alldata/business-day-event:x/"));
    EXPECT_FALSE(is_business_day_event_path("/alldata/business-day-event:x/a"));
    EXPECT_FALSE(is_business_day_event_path("/alldata//business-day-event:x"));
    EXPECT_FALSE(is_business_day_event_path("/other/business-day-event:x"));
    EXPECT_TRUE(is_business_day_event_path("/alldata/business-day-event:"));
    EXPECT_TRUE(is_business_day_event_path("/alldata/business-day-event::"));
}

}  // namespace rules_test
}  // namespace pos_guard
