// The fold's edge cases as one table; every case is folded again from shuffled input with duplicates, which
// must not change a single member of the result.
#include "fold_testing.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tezgaro::primary_workers {
namespace {

namespace json = boost::json;
using testing::event;

// The minute is padded to two digits because the fold orders these times as text: minute 4 gives
// "10:04" and sorts before "10:10", while a bare "10:4" would sort after it. Callers keep to 0 to
// 59.
std::string at(int minute) {
    return "2026-03-31T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00.000Z";
}

// The id is fixed to "open", so two calls in one case give two documents of one id, of which only
// one is folded. A case that needs a second opening builds it with event() and another id, as
// "open2" does.
json::value opened(int minute, std::string_view table = "A1") {
    return event("open", "ticket_opened", at(minute), {{"tableId", table}});
}
// Price and quantity are JSON values so that a case can pass an integer, a fraction or a text such
// as "1". The price counts in kuruş under the default schema version 2; an `extra` of
// schemaVersion 1 makes the same number lira.
json::value line(std::string_view id, int minute, json::value price, json::value quantity, json::object extra = {}) {
    return event(id, "ticket_line_added", at(minute), {{"unitPrice", price}, {"quantity", quantity}}, std::move(extra));
}
// Voids and gifts share this payload, so the type alone tells them apart. The target is only an
// id: it may name a line that sorts later or one that never comes.
json::value reduce(std::string_view id, std::string_view type, int minute, std::string_view target, double quantity) {
    return event(id, type, at(minute), {{"targetLineEventId", target}, {"quantity", quantity}});
}
// A discount has no parameter of its own: a case that needs one replaces the whole payload through
// `extra`, so it must repeat the amount and the method there.
json::value pay(std::string_view id, int minute, json::value amount, std::string_view method = "cash",
                json::object extra = {}) {
    return event(id, "payment_recorded", at(minute), {{"amount", amount}, {"method", method}}, std::move(extra));
}
json::value reverse(std::string_view id, int minute, std::string_view target) {
    return event(id, "payment_reversed", at(minute), {{"targetPaymentEventId", target}});
}
// Both totals are written as bare numbers and read by the event's schema version. With
// schemaVersion 1 in `extra`, 1000 means 1000 lira, or 100000 kuruş, and no longer matches a bill
// of 1000 kuruş.
json::value close(std::string_view id, int minute, int64_t expected, int64_t recorded, json::object extra = {}) {
    return event(id, "ticket_closed", at(minute), {{"expectedTotal", expected}, {"recordedPaymentTotal", recorded}},
                 std::move(extra));
}
// The reopening names the close it undoes by id, which lets a case place it before that close.
json::value reopen(std::string_view id, int minute, std::string_view target, json::object extra = {}) {
    return event(id, "ticket_reopened", at(minute), {{"targetCloseEventId", target}}, std::move(extra));
}

// The cases fill this by position, so a new field belongs at the end, with a default. The three
// amounts are in kuruş.
struct Expect {
    std::string status;
    int64_t subtotal = 0;
    int64_t paid = 0;
    int64_t discount = 0;
    // Compared as a whole, order included. An entry is a code and the event's id, but an unknown
    // type is followed by the type itself and an unknown version by the id and the version, as in
    // "UNKNOWN_SCHEMA_VERSION:R1:v3".
    std::vector<std::string> anomalies;
    std::optional<std::string> table = "A1";
    std::vector<std::string> applied = {};  // checked when not empty
};

// The order of `events` is only the first input tried; the expectation must hold for the shuffled
// ones too. For a duplicate id this means that the document sorting first wins, not the one read
// first: L1 at minute 1 gives 1000 even when its copy at minute 2 comes ahead of it.
struct FoldCase {
    std::string name;
    std::vector<json::value> events;
    Expect expect;
};

std::vector<FoldCase> fold_cases() {
    // In binary, 0.3 - 0.1 falls just short of 0.2, so the void of 0.2 is accepted only because
    // the remainder is rounded; after it nothing is left, and even 0.000001 is refused. A close is
    // compared with its recorded payments: a later card payment of 200 leaves the recorded 1000
    // valid, a later cash payment makes it 1200 and the close is refused.
    return {
        {"TheFirstDocumentOfADuplicateIdIsFolded",
         {opened(0), line("L1", 1, 1000, 1), line("L1", 2, 5000, 1)},
         {"open", 1000, 0, 0, {}}},
        {"AVoidSortingBeforeItsLineIsAppliedInTheSecondPass",
         {opened(0), reduce("V1", "ticket_line_voided", 1, "L1", 1), line("L1", 2, 1000, 2)},
         {"open", 1000, 0, 0, {}, "A1", {"open", "L1", "V1"}}},
        {"TargetsThatNeverComeAreReportedAndStillListed",
         {opened(0), reduce("V1", "ticket_line_voided", 1, "nope", 1), reduce("G1", "ticket_line_gifted", 2, "nope", 1),
          reverse("R1", 3, "nope"), event("V2", "ticket_line_voided", at(4))},
         {"open",
          0,
          0,
          0,
          {"VOID_TARGET_NOT_FOUND:V1", "GIFT_TARGET_NOT_FOUND:G1", "REVERSAL_TARGET_NOT_FOUND:R1",
           "VOID_TARGET_NOT_FOUND:V2"},
          "A1",
          {"open", "V1", "G1", "R1", "V2"}}},
        {"PointThreeVoidedByPointOneThenPointTwoTakesBothAndRefusesAThird",
         {opened(0), line("L1", 1, 1000, 0.3), reduce("V1", "ticket_line_voided", 2, "L1", 0.1),
          reduce("V2", "ticket_line_voided", 3, "L1", 0.2), reduce("V3", "ticket_line_voided", 4, "L1", 0.000001)},
         {"open", 0, 0, 0, {"VOID_EXCEEDS_AVAILABLE:V3"}}},
        {"AGiftLargerThanTheRestIsRefusedAndTakesNothingOff",
         {opened(0), line("L1", 1, 1000, 2), reduce("G1", "ticket_line_gifted", 2, "L1", 1),
          reduce("G2", "ticket_line_gifted", 3, "L1", 1.5), reduce("V1", "ticket_line_voided", 4, "L1", -1)},
         {"open", 1000, 0, 0, {"GIFT_EXCEEDS_AVAILABLE:G2", "INVALID_VOID_PAYLOAD:V1"}}},
        {"LiraAndHalfKurusRoundUpToWholeKurus",
         {opened(0), line("L1", 1, 12.345, 1, {{"schemaVersion", 1}}), line("L2", 2, 1234.5, 1)},
         {"open", 2470, 0, 0, {}}},
        {"InvalidLinesAreRefused",
         {opened(0), line("L1", 1, 1000, 0), line("L2", 2, 1000, "1"), line("L3", 3, -1, 1),
          event("L4", "ticket_line_added", at(4), {}, {{"payload", nullptr}})},
         {"open",
          0,
          0,
          0,
          {"INVALID_LINE_PAYLOAD:L1", "INVALID_LINE_PAYLOAD:L2", "INVALID_LINE_PAYLOAD:L3",
           "INVALID_LINE_PAYLOAD:L4"}}},
        {"AReopenSortingBeforeItsCloseLeavesTheCheckOpen",
         {opened(0), line("L1", 1, 1000, 1), pay("P1", 2, 1000), reopen("R1", 3, "C1"), close("C1", 4, 1000, 1000)},
         {"open", 1000, 1000, 0, {}}},
        {"ACardPaymentAfterTheCloseDoesNotCountForTheCloseCheck",
         {opened(0), line("L1", 1, 1000, 1), pay("P1", 2, 1000), close("C1", 3, 1000, 1000), pay("P2", 4, 200, "card")},
         {"closed", 1000, 1200, 0, {}}},
        {"ACashPaymentAfterTheCloseCountsForTheCloseCheck",
         {opened(0), line("L1", 1, 1000, 1), pay("P1", 2, 1000), close("C1", 3, 1000, 1000), pay("P2", 4, 200)},
         {"open", 1000, 1200, 0, {"CLOSE_TOTAL_MISMATCH:C1"}}},
        {"AVersionTwoCloseWithMatchingTotalsCloses",
         {opened(0), line("L1", 1, 1000, 1), pay("P1", 2, 1000), close("C1", 3, 1000, 1000)},
         {"closed", 1000, 1000, 0, {}}},
        {"AVersionOneCloseReadsItsTotalsAsLira",
         {opened(0), line("L1", 1, 1000, 1), pay("P1", 2, 1000), close("C1", 3, 1000, 1000, {{"schemaVersion", 1}})},
         {"open", 1000, 1000, 0, {"CLOSE_TOTAL_MISMATCH:C1"}}},
        {"ADiscountCoversTheBillButTheCloseMustSayItPaidLess",
         {opened(0), line("L1", 1, 1000, 1),
          pay("P1", 2, 900, "cash", {{"payload", {{"amount", 900}, {"method", "cash"}, {"discount", 100}}}}),
          close("C1", 3, 1000, 900)},
         {"closed", 1000, 900, 100, {}}},
        {"EventsOfAnotherCheckChangeNothing",
         {opened(0), line("X1", 1, 1000, 1, {{"aggregateId", "c2"}}),
          line("X2", 2, 1000, 1, {{"aggregateId", nullptr}})},
         {"open", 0, 0, 0, {"FOREIGN_AGGREGATE_EVENT:X1", "FOREIGN_AGGREGATE_EVENT:X2"}, "A1", {"open"}}},
        {"AVersionThreeReopenDoesNotReopen",
         {opened(0), line("L1", 1, 1000, 1), pay("P1", 2, 1000), close("C1", 3, 1000, 1000),
          reopen("R1", 4, "C1", {{"schemaVersion", 3}})},
         {"closed", 1000, 1000, 0, {"UNKNOWN_SCHEMA_VERSION:R1:v3"}}},
        {"ClosedReopenedAndClosedAgainIsClosedByItsLastClose",
         {opened(0), line("L1", 1, 1000, 1), pay("P1", 2, 1000), close("C1", 3, 1000, 1000), reopen("R1", 4, "C1"),
          line("L2", 5, 500, 1), pay("P2", 6, 500), close("C2", 7, 1500, 1500)},
         {"closed", 1500, 1500, 0, {}}},
        {"PaymentsOfZeroOrAsTextAndASecondReversalAreRefused",
         {opened(0), pay("P1", 1, 0), pay("P2", 2, "500"),
          pay("P3", 3, 500, "cash", {{"payload", {{"amount", 500}, {"method", "cash"}, {"discount", 50}}}}),
          reverse("R1", 4, "P3"), reverse("R2", 5, "P3")},
         {"open",
          0,
          0,
          0,
          {"INVALID_PAYMENT_PAYLOAD:P1", "INVALID_PAYMENT_PAYLOAD:P2", "REVERSAL_ALREADY_APPLIED:R2"}}},
        {"ALaterTicketOpenedNeitherReopensNorMovesTheCheck",
         {opened(0), event("T1", "ticket_transferred", at(1), {{"toTableId", "B2"}}), close("C1", 2, 0, 0),
          event("open2", "ticket_opened", at(3), {{"tableId", "A3"}})},
         {"closed", 0, 0, 0, {}, "B2"}},
        {"AnUnknownTypeIsRefusedAndTheFoldGoesOn",
         {opened(0), event("U1", "ticket_renamed", at(1)), event("U2", "x", at(2), {}, {{"eventType", nullptr}}),
          line("L1", 3, 1000, 1)},
         {"open", 1000, 0, 0, {"UNKNOWN_EVENT_TYPE:ticket_renamed", "UNKNOWN_EVENT_TYPE:"}}},
        {"NegativeHalvesOfDiscountsRoundTowardPlusInfinity",
         {opened(0),
          pay("P1", 1, 1000, "cash", {{"payload", {{"amount", 1000}, {"method", "cash"}, {"discount", -2.5}}}}),
          pay("P2", 2, 10, "cash",
              {{"schemaVersion", 1}, {"payload", {{"amount", 10}, {"method", "cash"}, {"discount", -0.125}}}})},
         {"open", 0, 2000, -14, {}}},
    };
}

// The check id and the business day are compared with the defaults of event(), so a case whose day
// differs needs a test of its own. EXPECT is used throughout, so one run shows every member that
// is off.
void expect_fold(const FoldedCheck& check, const Expect& expect) {
    // The status is turned into text so that a failure prints a word. A status other than open or
    // closed becomes "unknown", which no case expects.
    const std::string status = check.status == CheckStatus::Open ? "open"
        : check.status == CheckStatus::Closed                    ? "closed"
                                                                 : "unknown";
    EXPECT_EQ(status, expect.status);
    EXPECT_EQ(check.check_id, "c1");
    EXPECT_EQ(check.subtotal_kurus, expect.subtotal);
    EXPECT_EQ(check.payment_total_kurus, expect.paid);
    EXPECT_EQ(check.discount_total_kurus, expect.discount);
    EXPECT_EQ(check.anomaly_codes, expect.anomalies);
    EXPECT_EQ(check.table_id, expect.table);
    EXPECT_EQ(check.business_day_id, std::optional<std::string>("bd1"));
    // An empty list means that the case does not pin the applied ids, so a case cannot demand
    // through it that none were applied.
    if (!expect.applied.empty()) {
        EXPECT_EQ(check.applied_event_ids, expect.applied);
    }
}

// The unshuffled fold is held against the expectation first and then serves as the reference, so
// the shuffled folds are also compared in projection members that Expect does not name.
TEST(Fold, EdgeCasesFoldAsSpecifiedWhateverTheInputOrder) {
    for (const FoldCase& c : fold_cases()) {
        SCOPED_TRACE(c.name);
        const auto check = fold_check(c.events);
        // An empty result must stop here, since the next line dereferences it; the cases after it
        // are then not run.
        ASSERT_TRUE(check);
        expect_fold(*check, c.expect);
        const json::value reference = testing::projection_json(check);
        // The seeds are fixed, so a failure comes back on the next run, and the printed seed tells
        // which order caused it.
        for (uint64_t seed = 1; seed <= 25; ++seed) {
            const auto again = fold_check(testing::shuffled(c.events, seed));
            EXPECT_EQ(common::json::to_string(testing::projection_json(again)), common::json::to_string(reference))
                << "seed " << seed;
        }
    }
}

// Only a text `_id` makes a document count. A number is passed over like a missing id, which the
// null stands for because event() removes null members; with no document left there is no check at
// all.
TEST(Fold, NoDocumentWithATextIdFoldsToNone) {
    EXPECT_FALSE(fold_check(std::vector<json::value>{}));
    EXPECT_FALSE(fold_check(std::vector<json::value>{event("x", "ticket_opened", at(0), {}, {{"_id", 7}}),
                                                     event("y", "ticket_opened", at(0), {}, {{"_id", nullptr}})}));
}

// Event b has a type the fold does not know, yet its day bd7 is kept, so the day is taken whether
// or not the event is applied. The default bd1 of c comes later and does not replace it.
TEST(Fold, TheBusinessDayIsTheFirstNonEmptyOneProcessed) {
    const auto check = fold_check(std::vector<json::value>{
        event("a", "ticket_opened", at(0), {}, {{"businessDayId", ""}}),
        event("b", "ticket_renamed", at(1), {}, {{"businessDayId", "bd7"}}), event("c", "ticket_opened", at(2))});
    ASSERT_TRUE(check);
    EXPECT_EQ(check->business_day_id, std::optional<std::string>("bd7"));
    EXPECT_EQ(check->table_id, std::nullopt);  // an opening without a table leaves none
}

// At equal times the terminal decides before the id: a carries id "b" and b carries id "a", yet a
// comes first because "T1" is a prefix of "T10".
TEST(Fold, TheEventOrderComparesBytesAndPrefixesFirst) {
    const auto a = event("b", "x", "2026-03-31T10:00:00Z", {}, {{"terminalId", "T1"}});
    const auto b = event("a", "x", "2026-03-31T10:00:00Z", {}, {{"terminalId", "T10"}});
    // The first byte, 0xC3, is above 'T' only when bytes compare as unsigned; as signed chars it
    // would be negative and sort first.
    const auto c = event("c", "x", "2026-03-31T10:00:00Z", {}, {{"terminalId", "\xc3\x87"}});
    // The null removes the time. With the highest id of the four, this event can only come first
    // because of its missing time.
    const auto none = event("z", "x", "", {}, {{"occurredAt", nullptr}});
    const std::vector<json::value> docs = {c, b, a, none};
    // The result points into `docs` and copies nothing, so `docs` must stay alive and unchanged
    // while it is used. The input is in exactly the reverse of the expected order.
    const auto sorted = dedupe_and_sort_events(docs);
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(sorted[0], &docs[3]);
    EXPECT_EQ(sorted[1], &docs[2]);
    EXPECT_EQ(sorted[2], &docs[1]);
    EXPECT_EQ(sorted[3], &docs[0]);
    // The bound is exclusive and goes by the order, not by address: `a` is a separate object, yet
    // its equal copy docs[2] is left out.
    EXPECT_EQ(events_before(to_refs(docs), a), (EventRefs{&docs[3]}));
}

}  // namespace
}  // namespace tezgaro::primary_workers
