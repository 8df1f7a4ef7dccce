/*
 * Checks the JSON text of the adapter's records, the errors their readers give, and the behaviour
 * that Adapter supplies itself. The record tests compare exact text, so both member order and
 * left-out members count. The later tests run coroutines to completion against a MemoryAdapter,
 * whose stored values show what the local text calls really wrote. The last test needs no store
 * and deals only with how long a callback may use its caller's state.
 */
#include "dorvikdb/adapter.hpp"
#include "dorvikdb/local_text.hpp"

#include "helpers.hpp"
#include "memory_adapter.hpp"

#include <gtest/gtest.h>

using namespace dorvikdb;

namespace {
std::string text(const boost::json::value& value) {
    // Sorting the names here would hide a wrong member order.
    return common::json::to_string(value, common::json::MemberOrder::as_stored);
}
}  // namespace

TEST(AdapterRecords, MembersInOrderAndOmissions) {
    EXPECT_EQ(text(to_json(AllDocsRow{std::nullopt, "k", std::nullopt, std::nullopt, "not_found"})),
              R"({"key":"k","error":"not_found"})");
    EXPECT_EQ(
        text(to_json(AllDocsRow{"a", "a", AllDocsRowValue{"1-x", std::nullopt}, J(R"({"_id":"a"})"), std::nullopt})),
        R"({"id":"a","key":"a","value":{"rev":"1-x"},"doc":{"_id":"a"}})");
    EXPECT_EQ(text(to_json(AllDocsResponse{1, 0, {}, std::nullopt})), R"({"total_rows":1,"offset":0,"rows":[]})");
    EXPECT_EQ(text(to_json(ChangeRow{Seq(3), "a", {{"1-x"}}, false, std::nullopt, std::nullopt})),
              R"({"seq":3,"id":"a","changes":[{"rev":"1-x"}]})");
    // The deleted member appears only when true; the row above has it false and leaves it out.
    EXPECT_EQ(text(to_json(ChangeRow{Seq(3), "a", {{"2-y"}}, true, std::nullopt, std::vector<std::string>{"2-z"}})),
              R"({"seq":3,"id":"a","changes":[{"rev":"2-y"}],"deleted":true,"conflicts":["2-z"]})");
    EXPECT_EQ(text(to_json(RevsDiffResult{{"1-x"}, {}})), R"({"missing":["1-x"]})");
    // An empty possible_ancestors is not written, so the reader has to take its absence as an
    // empty list.
    EXPECT_EQ(revs_diff_result_from_json(J(R"({"missing":["1-x"]})"))->possible_ancestors.size(), 0u);
    // Unlike the optional members above, an absent purge_seq is written as null.
    EXPECT_EQ(text(to_json(PurgeResponse{std::nullopt, {{"a", {"1-x"}}}})),
              R"({"purge_seq":null,"purged":{"a":["1-x"]}})");
}

TEST(AdapterRecords, ReadersNameTheRecord) {
    EXPECT_EQ(revs_diff_result_from_json(J("5")).error().kind(), DbErrorKind::Json);
    EXPECT_NE(revs_diff_result_from_json(J("5")).error().detail().find("struct RevsDiffResult"), std::string::npos);
    EXPECT_NE(revs_diff_result_from_json(J("{}")).error().detail().find("missing field `missing`"), std::string::npos);
    EXPECT_NE(security_group_from_json(J("5")).error().detail().find("struct SecurityGroup"), std::string::npos);
    EXPECT_TRUE(security_group_from_json(J("[]")));  // both members may be left off
    // An array is read as the members by position, so an empty one is too short for this record,
    // while the security group above accepts it.
    EXPECT_EQ(purge_response_from_json(J("[]")).error().detail(),
              "invalid length 0, expected struct PurgeResponse with 2 elements");
    auto value = all_docs_row_value_from_json(J(R"({"rev":"1-x","deleted":true})"));
    EXPECT_EQ(value->deleted, true);
    EXPECT_EQ(text(to_json(*value)), R"({"rev":"1-x","deleted":true})");
    EXPECT_EQ(text(to_json(AllDocsRowValue{"1-x", std::nullopt})), R"({"rev":"1-x"})");
}

TEST(AdapterRecords, SecurityObjectKeepsExtraMembers) {
    auto security = security_from_json(J(R"({"z":1,"members":{"names":["m"]},"b":{"x":2}})"));
    ASSERT_TRUE(security);
    EXPECT_TRUE(security->admins.names.empty());
    EXPECT_EQ(security->members.names, std::vector<std::string>{"m"});
    // Known members come first with their defaults filled in, then the extra ones by name: z was
    // read before b but is written after it.
    EXPECT_EQ(text(to_json(*security)),
              R"({"admins":{"names":[],"roles":[]},"members":{"names":["m"],"roles":[]},"b":{"x":2},"z":1})");
    EXPECT_FALSE(security_from_json(J("[]")));
    // One name that is not a string refuses the whole document.
    EXPECT_FALSE(security_from_json(J(R"({"admins":{"names":[1]}})")));
}

TEST(AdapterDefaults, WaitForChangeAnswersAtOnce) {
    dorvikdb::testing::MemoryAdapter store;
    const auto started = std::chrono::steady_clock::now();
    // The qualified call picks the base class version whether or not MemoryAdapter overrides it.
    // The day-long timeout makes an actual wait impossible to miss.
    EXPECT_EQ(dorvikdb::testing::run(store.Adapter::wait_for_change(Seq(0), std::chrono::hours(24))).value(),
              WaitOutcome::Unsupported);
    // Loose enough for a slow machine, yet far below the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(dorvikdb::testing::run(store.Adapter::noop()));
}

TEST(AdapterDefaults, LocalTextGoesThroughTheValueCalls) {
    dorvikdb::testing::MemoryAdapter store;
    using dorvikdb::testing::run;
    ASSERT_TRUE(run(put_local_text(store, "kept", R"({"b":[1,2],"a":"x"})")));
    EXPECT_EQ(text(*run(store.get_local("kept"))), R"({"b":[1,2],"a":"x"})");
    // The stored value keeps the order it was written in, while the text call returns names
    // sorted.
    EXPECT_EQ(*run(get_local_text(store, "kept")), R"({"a":"x","b":[1,2]})");
    // An array instead of an object, text that is cut short, and text with something after the
    // value.
    for (const std::string_view bad : {"[1]", R"({"a":)", R"({"a":1}x)"}) {
        EXPECT_EQ(run(put_local_text(store, "kept", std::string(bad))).error().kind(), DbErrorKind::BadRequest)
            << bad;
    }
    // The refused writes went to the same name, so this shows that none of them replaced the
    // earlier value.
    EXPECT_EQ(*run(get_local_text(store, "kept")), R"({"a":"x","b":[1,2]})");
    EXPECT_EQ(run(get_local_text(store, "absent")).error().kind(), DbErrorKind::NotFound);
}

// A listing outlives a caller whose wait was cancelled: once the caller's state has gone, the test the listing
// holds must answer without reading it.
TEST(ScopedPrefilterTest, TheListingsTestReadsTheCallersStateOnlyWhileItLives) {
    const auto member = J(R"({"_id":"a"})");
    std::function<bool(const boost::json::value&)> held_by_listing;
    std::vector<std::string> seen;
    {
        // Declared before scoped, so it is destroyed after it: the test is cut off while the state
        // still exists.
        auto state = std::make_unique<std::vector<std::string>>();
        const ScopedPrefilterTest scoped([&](const boost::json::value& members) {
            state->emplace_back(members.at("_id").as_string());
            return true;
        });
        held_by_listing = scoped.test();
        EXPECT_TRUE(held_by_listing(member));
        // Copied out now, because the state is gone by the time it is checked.
        seen = *state;
    }
    // The caller's function returns true, so false shows that it was not run.
    EXPECT_FALSE(held_by_listing(member)) << "read the state of a caller that has gone";
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
}
