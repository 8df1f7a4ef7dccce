// Check folds, money conversion, the close-payload check and the open checks of a day.
#include "pos_guard/check_totals.hpp"
#include "pos_guard/event_position.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pos_guard {
namespace check_totals_test {

// Builds small event lists for one check and asks open_checks_of_day which checks still stand open
// on a day. An empty answer means nothing is reported open there, either because the close was
// accepted or because the check is not that day's. The list order of the events does not matter,
// their times do, which is why several tests place an event out of turn. Amounts are lira unless
// the event carries schemaVersion 2, when they are kuruş, and money_kurus is tested on its own for
// that step.
boost::json::value J(std::string_view text) { return boost::json::parse(text); }

// Events of check "c" in day "D", at minute `at` of the hour.
EventPair event(std::string id, int at, std::string_view type, std::string_view payload, std::string_view extra = "") {
    // The minute is padded to two digits so the time stays well formed, which holds for 0 to 59.
    // The extra text goes in raw after the payload, so it must start with its own comma.
    return {std::move(id),
            J(fmt::format(R"({{"aggregateId":"c","businessDayId":"D","eventType":"{}",)"
                          R"("occurredAt":"2024-05-01T10:{:02}:00Z","payload":{}{}}})",
                          type, at, payload, extra))};
}

TEST(Money, KurusAndLiraRounding) {
    const auto v1 = J(R"({"schemaVersion":1})");
    const auto v2 = J(R"({"schemaVersion":2})");
    const auto none = J("{}");
    // A null pointer stands for an absent amount and gives no value rather than zero.
    EXPECT_EQ(money_kurus(nullptr, none), std::nullopt);
    const auto x125 = J("12.5");
    const auto x1250 = J("1250");
    const auto half = J("0.005");
    const auto neg = J("-0.125");
    const auto huge = J("18446744073709551615");
    const auto text = J(R"("5")");
    EXPECT_EQ(money_kurus(&x125, v1), 1250);
    // An event without a schemaVersion is read as version 1, in lira: 12.5 × 100 = 1250.
    EXPECT_EQ(money_kurus(&x125, none), 1250);
    EXPECT_EQ(money_kurus(&x1250, v2), 1250);
    // In version 2 the number already is kuruş, so 12.5 is only rounded, to 13.
    EXPECT_EQ(money_kurus(&x125, v2), 13);
    EXPECT_EQ(money_kurus(&half, none), 1);  // 0.5 kuruş rounds away from zero
    // -0.125 lira is -12.5 kuruş, which goes to -13 and not to -12.
    EXPECT_EQ(money_kurus(&neg, none), -13);
    // The value does not fit a signed 64-bit number and is held at the largest one; a plain cast
    // would turn it into -1.
    EXPECT_EQ(money_kurus(&huge, v2), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(money_kurus(&huge, v1), std::numeric_limits<int64_t>::max());
    // A number written as text is not converted.
    EXPECT_EQ(money_kurus(&text, v2), std::nullopt);
}

TEST(OpenChecks, OpeningOnlyIsOpenAndLabelled) {
    // The label is the check number with "#" before it; without a number the check's own id is
    // shown.
    EXPECT_EQ(open_checks_of_day({event("e1", 0, "ticket_opened", R"({"checkNo":12})")}, "D"),
              std::vector<std::string>{"#12"});
    EXPECT_EQ(open_checks_of_day({event("e1", 0, "ticket_opened", R"({})")}, "D"), std::vector<std::string>{"c"});
    EXPECT_TRUE(open_checks_of_day({event("e1", 0, "ticket_opened", R"({})")}, "E").empty());
}

// The events carry no schemaVersion, so these are lira: 2 × 50 is 10000 kuruş of lines, met by
// 8000 paid and 2000 of discount. The check number is a text here and still gives "#7". Only the
// close payload varies between callers.
std::vector<EventPair> paid_check(std::string_view close_payload) {
    return {
        event("e1", 0, "ticket_opened", R"({"checkNo":"7"})"),
        event("e2", 1, "ticket_line_added", R"({"quantity":2,"unitPrice":50})"),
        event("e3", 2, "payment_recorded", R"({"amount":80,"discount":20,"method_id":"cash"})"),
        event("e4", 3, "ticket_closed", close_payload),
    };
}

TEST(OpenChecks, CloseValidityConditions) {
    // 100 lira of lines, 80 paid, 20 discount: valid when expected 100 and recorded 80.
    EXPECT_TRUE(open_checks_of_day(paid_check(R"({"expectedTotal":100,"recordedPaymentTotal":80})"), "D").empty());
    // Each of these leaves the check open: a total one kuruş too high (10001 against 10000), a
    // recorded sum that counts the discount as payment, and a close that states neither figure.
    for (const char* bad : {R"({"expectedTotal":100.01,"recordedPaymentTotal":80})",
                            R"({"expectedTotal":100,"recordedPaymentTotal":100})", R"({})"}) {
        EXPECT_EQ(open_checks_of_day(paid_check(bad), "D"), std::vector<std::string>{"#7"}) << bad;
    }
}

TEST(OpenChecks, LateCardPaymentIsNotRecorded) {
    const auto check = [](int recorded) {
        // e5 stands before the close in the list but happens at minute 9, after the close at
        // minute 3. At the close 8000 was paid with 2000 of discount, so a recorded 8000 fits,
        // while 10000 would fit only with the late card payment counted in.
        return std::vector<EventPair>{
            event("e1", 0, "ticket_opened", R"({"checkNo":1})", R"(,"schemaVersion":2)"),
            event("e2", 1, "ticket_line_added", R"({"quantity":1,"unitPrice":10000})", R"(,"schemaVersion":2)"),
            event("e3", 2, "payment_recorded", R"({"amount":8000,"discount":2000})", R"(,"schemaVersion":2)"),
            event("e5", 9, "payment_recorded", R"({"amount":2000,"method_id":"card"})", R"(,"schemaVersion":2)"),
            event("e4", 3, "ticket_closed",
                  fmt::format(R"({{"expectedTotal":10000,"recordedPaymentTotal":{}}})", recorded),
                  R"(,"schemaVersion":2)"),
        };
    };
    EXPECT_TRUE(open_checks_of_day(check(8000), "D").empty());
    EXPECT_EQ(open_checks_of_day(check(10000), "D").size(), 1u);
}

// The register writes an attempt's payment and close with one time; "-close" sorts before "-pay" as text, yet
// the card was paid before the close, not after it.
TEST(OpenChecks, ACardPaymentAndTheCloseOfItsAttemptAtOneTimeClose) {
    const std::vector<EventPair> check = {
        event("check-event:a1-open", 0, "ticket_opened", R"({"checkNo":1})", R"(,"schemaVersion":2)"),
        event("check-event:a1-line-0", 1, "ticket_line_added", R"({"quantity":1,"unitPrice":10000})",
              R"(,"schemaVersion":2)"),
        event("check-event:z9-pay", 5, "payment_recorded", R"({"amount":10000,"method_id":"card"})",
              R"(,"schemaVersion":2)"),
        event("check-event:z9-close", 5, "ticket_closed", R"({"expectedTotal":10000,"recordedPaymentTotal":10000})",
              R"(,"schemaVersion":2)"),
    };
    EXPECT_TRUE(open_checks_of_day(check, "D").empty());
    EXPECT_LT(attempt_step("check-event:e1-line-2"), attempt_step("check-event:e1-line-10"));
    EXPECT_LT(attempt_step("check-event:e1-open"), attempt_step("check-event:e1-line-0"));
    EXPECT_EQ(attempt_step("check-event:-pay").attempt, "check-event:-pay");  // no attempt before the step
    // The ending must be a number throughout, so "1a" gives step 0, and so does an id that does
    // not start with "check-event:".
    EXPECT_EQ(attempt_step("check-event:x-line-1a").step, 0);
    EXPECT_EQ(attempt_step("stock-event:x-pay").step, 0);
}

TEST(OpenChecks, VoidBeforeItsLineAndPartialVoids) {
    // The void sorts first, is set aside, and still voids the line in the second pass.
    const std::vector<EventPair> voided = {
        event("e1", 0, "ticket_opened", R"({})"),
        event("e2", 5, "ticket_line_added", R"({"quantity":1.5,"unitPrice":10})"),
        event("e3", 1, "ticket_line_voided", R"({"targetLineEventId":"e2","quantity":0.5})"),
        event("e4", 6, "ticket_line_voided", R"({"targetLineEventId":"e2","quantity":1})"),
        event("e5", 7, "ticket_closed", R"({"expectedTotal":0,"recordedPaymentTotal":0})"),
    };
    EXPECT_TRUE(open_checks_of_day(voided, "D").empty());
    auto over = voided;
    // Index 3 is e4. With its void of 2 set aside, only the 0.5 comes off, and the 1 left at 10
    // lira is 1000 kuruş against an expected 0.
    over[3] = event("e4", 6, "ticket_line_voided", R"({"targetLineEventId":"e2","quantity":2})");
    EXPECT_EQ(open_checks_of_day(over, "D").size(), 1u);  // voiding 2 of 1.5 changes nothing
}

TEST(OpenChecks, ReopenedCloseDoesNotCloseAndReversals) {
    // A check without lines closes validly on zero totals, so it is the reopening aimed at e2
    // alone that leaves this one open.
    const std::vector<EventPair> reopened = {
        event("e1", 0, "ticket_opened", R"({})"),
        event("e2", 1, "ticket_closed", R"({"expectedTotal":0,"recordedPaymentTotal":0})"),
        event("e3", 2, "ticket_reopened", R"({"targetCloseEventId":"e2"})"),
    };
    EXPECT_EQ(open_checks_of_day(reopened, "D").size(), 1u);
    auto closed_again = reopened;
    // The reopening cancels the close it names and no other, so a new close under another id
    // counts.
    closed_again.push_back(event("e4", 3, "ticket_closed", R"({"expectedTotal":0,"recordedPaymentTotal":0})"));
    EXPECT_TRUE(open_checks_of_day(closed_again, "D").empty());

    auto reversed = paid_check(R"({"expectedTotal":100,"recordedPaymentTotal":0})");
    // Taking back e3 removes its discount along with its payment. The recorded 0 agrees with that,
    // but nothing covers the lines any more.
    reversed.push_back(event("e5", 2, "payment_reversed", R"({"targetPaymentEventId":"e3"})"));
    EXPECT_EQ(open_checks_of_day(reversed, "D").size(), 1u);  // lines 10000 > paid 0 + discounts 0
}

TEST(OpenChecks, NewerSchemaAndDaylessChecksAndLabelOrder) {
    auto newer = event("e1", 0, "ticket_opened", R"({})", R"(,"schemaVersion":3)");
    // An event of a newer schema is not judged, so its check is not reported as open.
    EXPECT_TRUE(open_checks_of_day({newer}, "D").empty());
    EXPECT_TRUE(open_checks_of_day({newer}, "E").empty());  // but its day was recorded
    // Neither check names a day, so both count for whatever day is asked about.
    EventPair dayless = {"x", J(R"({"aggregateId":"q","eventType":"ticket_opened","payload":{"checkNo":9}})")};
    EventPair ten = {"y", J(R"({"aggregateId":"r","eventType":"ticket_opened","payload":{"checkNo":10}})")};
    // Labels are ordered as text, which puts "#10" before "#9".
    EXPECT_EQ(open_checks_of_day({dayless, ten}, "ANY"), (std::vector<std::string>{"#10", "#9"}));
}

}  // namespace check_totals_test
}  // namespace pos_guard
