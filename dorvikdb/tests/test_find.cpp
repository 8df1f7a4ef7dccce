/*
 * Covers queries by selector, both over documents and over the changes feed. The first test places
 * an index in the shared cache, writes more documents, queries through a user's copy, then drops
 * the index and queries again without it. The second counts the reads that reach the store to show
 * how a filtered feed pages through changes.
 */
#include "support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace dorvikdb::testing {
namespace {

std::vector<std::string> ids(const std::vector<boost::json::value>& docs) {
    std::vector<std::string> out;
    // Keeps the order of the results, so callers can check sorting; each document must be an
    // object with a string `_id`.
    for (const auto& doc : docs) out.emplace_back(doc.as_object().at("_id").as_string());
    return out;
}

TEST(Find, IndexCachedOnOneCopyServesFindsOfEveryCopyAndFollowsLaterWrites) {
    Database db(memory_adapter());
    ASSERT_TRUE(run(db.put("a", J(R"({"type":"order","n":2})"))));
    ASSERT_TRUE(run(db.put("b", J(R"({"type":"bill","n":1})"))));
    auto snapshot = run(db.snapshot_index_rows(IndexDefinition{"by-type", {J(R"("type")")}, std::nullopt}));
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_EQ(snapshot->rows.size(), 2u);
    // Registered by hand under a key without a design document, which is the entry that
    // delete_index("", "by-type") addresses further down.
    db.index_cache().indexes.emplace(IndexKey{std::nullopt, "by-type"}, std::move(*snapshot));
    auto user = db.with_user_ctx(UserCtx{"u", {}});
    // Written after the snapshot, so finding "c" below shows that the cached rows are brought up
    // to date. The design document matches the selector as well, yet must stay out of the results.
    ASSERT_TRUE(run(db.put("c", J(R"({"type":"order","n":1})"))));
    ASSERT_TRUE(run(db.put("_design/x", J(R"({"type":"order"})"))));

    auto found = run(user.find(FindOptions{.selector = J(R"({"type":"order"})"), .sort = SortFields{J(R"("n")")}}));
    ASSERT_TRUE(found) << found.error().message();
    // Sorted by n: "c" has 1 and "a" has 2, the reverse of their id order.
    EXPECT_EQ(ids(*found), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(db.index_cache().indexes.size(), 1u);

    ASSERT_TRUE(run(user.delete_index("", "by-type")));
    auto scanned = run(db.find(FindOptions{.selector = J("{}")}));
    EXPECT_EQ(ids(*scanned), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(run(db.find(FindOptions{.selector = J("[]")})).error().kind(), DbErrorKind::BadRequest);
}

TEST(Find, ChangesWithASelectorKeepMatchesUpToTheLimitAndResumeAfterTheLastOne) {
    auto store = std::make_shared<FaultyAdapter>(memory_adapter());
    Database db(store);
    // Each put takes one sequence, starting at 1, so d010, d200 and d600 land at 11, 201 and 601.
    for (int i = 0; i < 700; ++i) {
        ASSERT_TRUE(
            run(db.put(fmt::format("d{:03}", i), J(i == 10 || i == 200 || i == 600 ? R"({"hit":true})" : "{}"))));
    }
    auto batch = run(db.changes(AdapterChangesOptions{.limit = 3, .selector = J(R"({"hit":true})")}));
    ASSERT_TRUE(batch) << batch.error().message();
    ASSERT_EQ(batch->results.size(), 3u);
    // The feed stops at the third match, not at 700, so a reader resuming from here skips no later
    // change.
    EXPECT_EQ(batch->last_seq, Seq(601));
    EXPECT_FALSE(batch->results[0].doc) << "documents were read only for the selector";
    // The first read of 500 changes holds two matches; the third, at 601, needs a second read.
    EXPECT_EQ(store->changes_calls, 2);
    EXPECT_EQ(store->queries[0].limit, 500u);

    auto plain = run(db.changes(AdapterChangesOptions{.since = 699}));
    ASSERT_EQ(plain->results.size(), 1u);
    EXPECT_EQ(plain->results[0].id, "d699");
    // A selector that is present but null is refused, unlike the absent one in the call above.
    auto refused = run(db.changes(AdapterChangesOptions{.selector = boost::json::value(nullptr)}));
    EXPECT_EQ(refused.error(), DbError(DbErrorKind::InvalidSelectorJson, "Selector must be a JSON object, not: null"));
}

}  // namespace
}  // namespace dorvikdb::testing
