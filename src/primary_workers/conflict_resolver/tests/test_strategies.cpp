// The merge rules of conflicted documents, case by case.
#include "primary_workers/conflict_resolver/strategies.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace tezgaro::primary_workers::conflict_resolver;
namespace json = boost::json;

// Malformed text makes json::parse throw, so a typing slip in a fixture ends its test instead of
// passing quietly. Whole literals become integers and those with a point or an exponent become
// doubles, and several expectations below depend on that difference.
json::value J(std::string_view text) { return json::parse(text); }

// The merged body, or a test failure naming the refusal.
MergedBody merged(const MergeOutcome& outcome) {
    if (const auto* r = std::get_if<MergeRefusal>(&outcome)) {
        ADD_FAILURE() << "refused: " << r->fmt();
        // ADD_FAILURE records the failure and carries on, so a value has to be returned. The body
        // is null, and a caller that then reads a member with at() throws and ends its test.
        return {json::value(), MergeKind::CounterMerge};
    }
    // The body is copied out of the outcome, so the result stays valid after the temporary passed
    // by `merged(merge(...))` is gone.
    return std::get<MergedBody>(outcome);
}

MergeOutcome merge(std::string_view first, std::string_view second, std::optional<std::string_view> ancestor) {
    // The parsed ancestor lives in a local because choose_merge takes it by pointer, and it must
    // outlast that call. A null pointer means there is no ancestor, which is a different case from
    // the text `{}`, an ancestor without members.
    const auto a = ancestor ? std::optional<json::value>(J(*ancestor)) : std::nullopt;
    return choose_merge(J(first), J(second), a ? &*a : nullptr);
}

TEST(ChooseMerge, LastWriterAndTablesPickTheRightSide) {
    struct Case {
        std::string_view first, second;
        // The two inputs of a case carry different `_rev` values, so this one member shows which
        // side was taken, while `kind` shows which comparison decided it.
        std::string_view winner_rev;
        MergeKind kind;
    };
    // A pair equal in all that is compared must go to the first side, as with 4-a and 4-b at
    // timestamp 7. The timestamps 1000 and 1000.0 must count as equal although one is an integer
    // and the other a double, so generation 3 beats 2 there.
    const Case cases[] = {
        // tables: the generation first, whatever the timestamps
        {R"({"_rev":"3-a","db_name":"tables","timestamp":9000})", R"({"_rev":"5-b","db_name":"tables","timestamp":1})",
         "5-b", MergeKind::RevisionThenTimestamp},
        {R"({"_rev":"4-a","db_name":"tables","timestamp":7})", R"({"_rev":"4-b","db_name":"tables","timestamp":7})",
         "4-a", MergeKind::RevisionThenTimestamp},
        {R"({"_rev":"4-a","db_name":"tables"})", R"({"_rev":"4-b","db_name":"tables"})", "4-a",
         MergeKind::RevisionThenTimestamp},
        {R"({"_rev":"4-a","db_name":"tables","timestamp":1})", R"({"_rev":"4-b","db_name":"tables","timestamp":2})",
         "4-b", MergeKind::RevisionThenTimestamp},
        // orders and any other collection: the newer timestamp, then the generation, ties to the first
        {R"({"_rev":"9-a","db_name":"orders","timestamp":1000})", R"({"_rev":"2-b","db_name":"orders","timestamp":2000})",
         "2-b", MergeKind::NewerTimestamp},
        {R"({"_rev":"2-a","db_name":"orders","timestamp":1000})", R"({"_rev":"3-b","db_name":"orders","timestamp":1000.0})",
         "3-b", MergeKind::HigherRevision},
        {R"({"_rev":"3-a","db_name":"orders"})", R"({"_rev":"3-b","db_name":"orders"})", "3-a",
         MergeKind::HigherRevision},
        // a textual timestamp counts as 0; a letter in the generation or no _rev counts as generation 0
        {R"({"_rev":"1-a","timestamp":"2026-01-01"})", R"({"_rev":"1-b","timestamp":1})", "1-b",
         MergeKind::NewerTimestamp},
        {R"({"_rev":"1x-a"})", R"({"_rev":"1-b"})", "1-b", MergeKind::HigherRevision},
        // products without an ancestor: last writer; db_name of the second is never read
        {R"({"_rev":"1-a","db_name":"products","timestamp":5})", R"({"_rev":"1-b","db_name":"cashbox","timestamp":6})",
         "1-b", MergeKind::NewerTimestamp},
    };
    for (const auto& c : cases) {
        // No ancestor is passed for any case, which is what sends the products pair to the
        // last-writer rule instead of a field merge.
        const auto m = merged(merge(c.first, c.second, std::nullopt));
        EXPECT_EQ(m.body.at("_rev"), json::value(c.winner_rev)) << c.first;
        EXPECT_EQ(m.kind, c.kind) << c.first;
    }
}

TEST(RevisionGeneration, DigitsBeforeTheDashWithinU64) {
    // The first number of the last row is one above the largest 64-bit unsigned value and must
    // give 0, neither wrapped nor clamped. One leading plus is accepted and two are not, a text
    // without a dash is read whole, and a dash with no digits before it gives 0.
    const std::pair<std::string_view, uint64_t> cases[] = {
        {"12-abc", 12}, {"+7-x", 7}, {"42", 42}, {"-5", 0}, {"+-1", 0}, {"1a-x", 0}, {"", 0},
        {"18446744073709551615-x", 18446744073709551615ull}, {"18446744073709551616-x", 0}, {"++1-x", 0}};
    for (const auto& [rev, gen] : cases) EXPECT_EQ(revision_generation(rev), gen) << rev;
}

TEST(ChooseMerge, RefusalsCarryTheirCollectionAndTheFirstId) {
    struct Case {
        std::string_view first, second;
        // nullopt stands for no ancestor at all, while `{}` is an ancestor that holds nothing; the
        // refusal texts differ between the two.
        std::optional<std::string_view> ancestor;
        std::string_view text;
    };
    // The cashbox pair is refused even with an ancestor, and a numeric `_id` is shown as `?`. A
    // mark on one document is enough: `open_day` stands only in the second side of the last case,
    // and `closure_journal` only in the ancestor of the one before. That case also has `open_day`
    // set, so it fixes which of the two reasons is reported.
    const Case cases[] = {
        {R"({"_id":"k1","db_name":"cashbox"})", R"({"_id":"k1"})", R"({"db_name":"cashbox"})",
         "cashbox k1: kasa hareketi yalnız eklenir, aynı belgenin iki içeriği anormal"},
        {R"({"_id":"s1","db_name":"stocks"})", R"({})", std::nullopt,
         "stocks s1: ortak ata bulunamadı, son yazan kazanır sayım kaybettirir"},
        {R"({"_id":7,"db_name":"reports"})", R"({})", std::nullopt,
         "reports ?: ortak ata bulunamadı, son yazan kazanır para kaybettirir"},
        {R"({"_id":"s1","db_name":"stocks","open_day_consumption":{"business_day_id":"d1","amount":1}})",
         R"({"open_day_consumption":{"business_day_id":"d2","amount":1}})", R"({})",
         "stocks s1: farklı iş günlerine ait open_day_consumption otomatik birleştirilemez"},
        {R"({"_id":"r","db_name":"reports","open_day":true})", R"({})", R"({"closure_journal":{}})",
         "reports r: kapanış günlüğü taşıyan rapor otomatik birleştirilemez"},
        {R"({"_id":"r","db_name":"reports"})", R"({"open_day":"d1"})", R"({})",
         "reports r: açık gün (open_day) işareti taşıyan rapor otomatik birleştirilemez"},
    };
    for (const auto& c : cases) {
        // The outcome needs a name because get_if returns a pointer into it.
        const auto outcome = merge(c.first, c.second, c.ancestor);
        const auto* r = std::get_if<MergeRefusal>(&outcome);
        // The next line dereferences the pointer, so this check has to be fatal; one merged case
        // therefore also stops the cases after it.
        ASSERT_NE(r, nullptr) << c.first;
        // The closing words are common to every refusal, so the table holds only the part that
        // differs.
        EXPECT_EQ(r->fmt(), std::string(c.text) + "; iki revizyon korundu, mutabakat gerekir.");
    }
}

TEST(MergeStocks, CountersReceiptsAndConsumption) {
    const auto m = merged(merge(
        R"({"_id":"s","_rev":"2-a","db_name":"stocks","left_total":7,"total":10.0,"applied_receipts":["a","b"],
            "open_day_consumption":{"business_day_id":"d1","amount":1.5,"extra":1}})",
        R"({"_id":"s","_rev":"2-b","db_name":"stocks","left_total":8,"total":9.25,"applied_receipts":["b","c",3],
            "open_day_consumption":{"business_day_id":"d1","amount":1.5}})",
        R"({"_id":"s","_rev":"1-o","db_name":"stocks","left_total":10,"total":10.5,
            "open_day_consumption":{"business_day_id":"d1","amount":1}})"));
    EXPECT_EQ(m.kind, MergeKind::FieldMerge);
    // Both deductions count: 7 + 8 - 10 = 5, the first side having taken 3 and the second 2.
    // Taking either side whole would lose the other's deduction.
    EXPECT_EQ(m.body.at("left_total"), J("5"));
    // 10.0 + 9.25 - 10.5 = 8.75. These values are exact in binary, so comparing for equality is
    // sound.
    EXPECT_EQ(m.body.at("total"), J("8.75"));
    // The union keeps the order of first appearance, holds "b" once and drops the 3 because it is
    // not text. The ancestor needs no list for this.
    EXPECT_EQ(m.body.at("applied_receipts"), J(R"(["a","b","c"])"));
    // 1.5 + 1.5 - 1 is stored as the integer 2, the object holding exactly the two members
    EXPECT_EQ(m.body.at("open_day_consumption"), J(R"({"business_day_id":"d1","amount":2})"));
    EXPECT_TRUE(m.body.at("open_day_consumption").at("amount").is_int64());
    EXPECT_EQ(m.body.at("_rev"), "1-o");  // specials are the ancestor's

    // an ancestor of another day counts 0; three decimals, halves away from zero
    const auto n = merged(merge(R"({"db_name":"stocks","open_day_consumption":{"business_day_id":"d1","amount":0.1234}})",
                                R"({"open_day_consumption":{"business_day_id":"d1","amount":0.2}})",
                                R"({"open_day_consumption":{"business_day_id":"d0","amount":5}})"));
    // The ancestor's 5 belongs to d0 and is left out: 0.1234 + 0.2 - 0 = 0.3234, stored as 0.323.
    // Subtracting it would have given a negative amount.
    EXPECT_EQ(n.body.at("open_day_consumption").at("amount"), J("0.323"));
}

TEST(AddCounterDelta, SaturatesIntegersAndZeroesNonFiniteFloats) {
    // The columns are a, b, c and the result a + c - b, so 1, 0.5, 2 gives 1 + 2 - 0.5 = 2.5. The
    // integer rows step past either end of the signed 64-bit range and must stop at the limit
    // instead of wrapping.
    const std::tuple<std::string_view, std::string_view, std::string_view, std::string_view> cases[] = {
        {"10", "10", "7", "7"},
        {"9223372036854775800", "0", "100", "9223372036854775807"},
        {"-9223372036854775800", "100", "0", "-9223372036854775808"},
        {"0", "-9223372036854775808", "9223372036854775807", "9223372036854775807"},
        {"1", "0.5", "2", "2.5"},
        {"1", "\"x\"", "2", "3.0"},                          // a non-number counts as 0, result a float
        {"1e308", "-1e308", "1e308", "0"},                   // not finite: the integer 0
        {"9223372036854775808", "0", "1", "9.223372036854776E18"},  // above i64: a float
    };
    for (const auto& [a, b, c, want] : cases) {
        const auto got = add_counter_delta(J(a), J(b), J(c));
        // JSON equality also compares the kind of number, so an integer 3 would not match the
        // expected 3.0, nor a float 0 the expected 0.
        EXPECT_EQ(got, J(want)) << a << " " << b << " " << c << " -> " << json::serialize(got);
    }
}

TEST(MergeReports, OnlyNumbersTheAncestorHoldsMove) {
    // The null `open_day` must not count as an open-day mark, otherwise this merge would be
    // refused.
    const auto m = merged(merge(
        R"({"db_name":"reports","count":12,"amountKurus":700,"name":"changed","added":5,"cells":{"a":3,"new":1},
            "hours":[1,9,2],"open_day":null})",
        R"({"db_name":"reports","count":11,"amountKurus":500,"cells":{"a":4},"hours":[2,0]})",
        R"({"db_name":"reports","count":10,"amountKurus":500,"name":"rapor","cells":{"a":1},"hours":[1,0,0]})"));
    EXPECT_EQ(m.kind, MergeKind::CounterMerge);
    // `count` is 12 + 11 - 10 = 13 and `cells.a` is 3 + 4 - 1 = 6. `hours` goes element by
    // element, 1 + 2 - 1 = 2 and 9 + 0 - 0 = 9, and the last stays 2 although the second side's
    // array is shorter. Text comes from the ancestor, and members it lacks (`added`, `cells.new`)
    // are dropped.
    EXPECT_EQ(m.body, J(R"({"db_name":"reports","count":13,"amountKurus":700,"name":"rapor","cells":{"a":6},
                              "hours":[2,9,2]})"));
}

TEST(MergeFields, AMemberBothSidesDeletedStaysDeleted) {
    // `gone` and `old` are here to be removed, the first by both sides and the second by one side
    // alone.
    const std::string_view ancestor = R"({"db_name":"products","name":"Çay","price":10,"gone":1,"old":true})";
    struct Case {
        std::string_view first, second, want;
    };
    const Case cases[] = {
        // one side renamed, the other repriced: both kept; `gone` removed by both stays removed
        {R"({"_rev":"2-a","db_name":"products","name":"Demli çay","price":10,"old":true})",
         R"({"_rev":"2-b","db_name":"products","name":"Çay","price":12,"old":true})",
         R"({"db_name":"products","name":"Demli çay","price":12,"old":true})"},
        // both repriced: the higher generation, ties to the first; removed on one side and unchanged on the other
        {R"({"_rev":"3-a","name":"Çay","price":11,"gone":1})", R"({"_rev":"2-b","name":"Çay","price":12,"gone":1,"old":true})",
         R"({"db_name":"products","name":"Çay","price":11,"gone":1})"},
        {R"({"_rev":"2-a","name":"Çay","price":11,"gone":1,"old":true,"new":"l"})",
         R"({"_rev":"3-b","name":"Çay","price":12,"gone":1,"old":true,"new":"r"})",
         R"({"db_name":"products","name":"Çay","price":12,"gone":1,"old":true,"new":"r"})"},
    };
    // `_rev` is in no expected body because the ancestor has none. `db_name` is expected from the
    // ancestor even in the last two cases, where both sides lack it, so the rule for deleted
    // members does not reach it.
    for (const auto& c : cases) EXPECT_EQ(merge_fields(J(c.first), J(c.second), J(ancestor)), J(c.want)) << c.first;
    // A side that is not an object gives the ancestor back unchanged.
    EXPECT_EQ(merge_fields(J("[]"), J("{}"), J(ancestor)), J(ancestor));
}

TEST(CommonAncestor, NewestSharedPairOfTheLoser) {
    // The ids run from newest to oldest and the first has generation `start`, so "e" is 5, "d" is
    // 4 and "c" is 3.
    const RevisionHistory winner{5, {"e", "d", "c", "b", "a"}};
    // The loser's "x" is generation 4 and unknown to the winner. Its next pair, 3 with "c", is in
    // both histories and newer than the shared "b" and "a".
    EXPECT_EQ(common_ancestor_rev(winner, {4, {"x", "c", "b", "a"}}), "3-c");
    EXPECT_EQ(common_ancestor_rev(winner, {4, {"x", "y", "z", "w"}}), std::nullopt);
    // Generation 0 names no revision, so a shared id there is not an ancestor.
    EXPECT_EQ(common_ancestor_rev({0, {"a"}}, {0, {"a"}}), std::nullopt);
    const auto parsed = parse_revision_history(J(R"({"_revisions":{"start":2,"ids":["b",1,"a"]}})"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ids, (std::vector<std::string>{"b", "a"}));
    // A missing `_revisions`, a negative start, missing ids and a start written as a float each
    // make the whole history unreadable, whereas a single id that is not text is only skipped.
    for (const auto* bad : {R"({})", R"({"_revisions":{"start":-1,"ids":[]}})", R"({"_revisions":{"start":1}})",
                            R"({"_revisions":{"start":1.0,"ids":[]}})"})
        EXPECT_FALSE(parse_revision_history(J(bad))) << bad;
}

}  // namespace
