/*
 * Covers writes given as an id, a revision and a JSON value, removals by id and revision, and the
 * deletion of cached indexes. Each test starts on an empty in-memory store of its own. Arguments
 * are checked before the store is consulted, so several cases carry two faults at once and the
 * error returned shows which check comes first. Unchanged update sequences show that refused calls
 * wrote nothing.
 */
#include "support.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::testing {
namespace {

struct ValueWrites : ::testing::Test {
    // Declared before `db`, which is initialised from it; members are built in declaration order.
    std::shared_ptr<FaultyAdapter> store = std::make_shared<FaultyAdapter>(memory_adapter());
    Database db{store};
    // For setup only: the put must succeed, since its result and revision are dereferenced
    // unchecked.
    std::string rev_of(std::string_view id, boost::json::value body) { return *run(db.put(id, std::move(body)))->rev; }
};

TEST_F(ValueWrites, PutValueWritesAChildOfTheGivenRevisionWithTheBodyAlone) {
    const auto r = rev_of("doc1", J(R"({"old":true})"));
    // The arguments decide which document is written: the `_id` and `_rev` inside the value are
    // dropped, so "other" is not created and the new revision is generation 2, a child of `r`, not
    // of generation 9.
    auto written = run(db.put_value("doc1", r, J(R"({"_id":"other","_rev":"9-ffff","a":1})")));
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->id, "doc1");
    EXPECT_TRUE(written->rev->starts_with("2-"));
    auto stored = run(db.get("doc1"));
    EXPECT_EQ(stored->body, J(R"({"a":1})"));
    EXPECT_FALSE(run(db.get("other")));

    // `_deleted` in the value turns the write into a deletion, after which a plain get reports the
    // document as missing.
    auto deleted = run(db.put_value("doc1", *written->rev, J(R"({"_deleted":true})")));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(run(db.get("doc1")).error().kind(), DbErrorKind::NotFound);
}

TEST_F(ValueWrites, PutValueRefusesBadInputBeforeTouchingTheStore) {
    const auto before = update_seq(db);
    // The first case has both an empty id and a bad revision, and the id is reported. The last two
    // show that `_id` and `_rev` in the value must still be well formed although their contents
    // are otherwise ignored.
    struct Case {
        std::string_view id, rev, value;
        DbError error;
    } cases[] = {
        {"", "garbage", "{}", DbError::missing_id()},
        {"a", "", "{}", DbError::invalid_rev("")},
        {"a", "1-x", "[1]", DbError::bad_request("Document must be a JSON object")},
        {"a", "1-x", R"("text")", DbError::bad_request("Document must be a JSON object")},
        {"a", "1-x", R"({"_id":5})", DbError(DbErrorKind::IllegalDocId, "Document id must be a string")},
        {"a", "1-x", R"({"_rev":7})", DbError::bad_request("Invalid rev format")},
    };
    for (const auto& c : cases) {
        auto result = run(db.put_value(c.id, c.rev, J(c.value)));
        ASSERT_FALSE(result) << c.value;
        EXPECT_EQ(result.error(), c.error) << c.value;
    }
    EXPECT_EQ(update_seq(db), before);
}

TEST_F(ValueWrites, RemoveWritesAnEmptyDeletionOfAnExistingDocument) {
    const auto r = rev_of("doc1", J(R"({"keep":"no"})"));
    auto removed = run(db.remove("doc1", r));
    ASSERT_TRUE(removed) << removed.error().message();
    // Read by revision, because a plain get does not return a deleted document.
    auto deletion = run(db.get_with("doc1", GetOptions{.rev = removed->rev}));
    ASSERT_TRUE(deletion);
    EXPECT_TRUE(deletion->deleted);
    EXPECT_EQ(deletion->body, J("{}"));
    EXPECT_TRUE(deletion->attachments.empty());

    const auto seq = update_seq(db);
    // The revision is the current one, so this is not a conflict; the deletion itself makes the
    // document missing.
    EXPECT_EQ(run(db.remove("doc1", *removed->rev)).error(), DbError::not_found("doc1"))
        << "a deleted winner counts as missing";
    EXPECT_EQ(run(db.remove("nope", "1-abc")).error(), DbError::not_found("nope"));
    EXPECT_EQ(update_seq(db), seq);
}

TEST_F(ValueWrites, RemoveChecksIdThenRevisionThenTheStore) {
    EXPECT_EQ(run(db.remove("", "garbage")).error(), DbError::missing_id());
    // "doc1" does not exist yet, so getting invalid_rev rather than not_found shows that the
    // revision is parsed before the store is asked.
    EXPECT_EQ(run(db.remove("doc1", "garbage")).error(), DbError::invalid_rev("garbage"));
    const auto r1 = rev_of("doc1", J("{}"));
    // Moves the document on to a second revision, which leaves `r1` stale.
    ASSERT_TRUE(run(db.put_value("doc1", r1, J(R"({"v":2})"))));
    EXPECT_EQ(run(db.remove("doc1", r1)).error(), DbError::conflict()) << "a stale revision is a conflict";
}

TEST_F(ValueWrites, RemoveOfALocalDocumentChecksItThenDeletesUnderTheFullId) {
    ASSERT_TRUE(run(db.adapter()->put_local("cfg", J(R"({"x":1})"))));
    // The adapter's local calls take the bare "cfg", whereas remove takes the id with its
    // "_local/" prefix and reports it that way.
    auto removed = run(db.remove("_local/cfg", "0-1"));
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(removed->id, "_local/cfg");
    EXPECT_EQ(run(db.adapter()->get_local("cfg")).error(), DbError::not_found("_local/cfg"));
    EXPECT_EQ(run(db.remove("_local/none", "0-1")).error(), DbError::not_found("_local/none"));
}

TEST_F(ValueWrites, DeleteIndexAddressesTheNormalisedKeyAndReportsTheNameAsGiven) {
    auto& cache = db.index_cache();
    // Keys hold the full design document id, or nullopt when there is none; delete_index has to
    // map "idx-a" and "" to these two forms.
    cache.indexes[IndexKey{"_design/idx-a", "by-a"}] = RegisteredIndex{};
    cache.indexes[IndexKey{std::nullopt, "by-b"}] = RegisteredIndex{};
    ASSERT_TRUE(run(db.delete_index("idx-a", "by-a")));
    // The index is already gone, so both spellings fail, and each error repeats the name exactly
    // as the caller wrote it.
    EXPECT_EQ(run(db.delete_index("_design/idx-a", "by-a")).error(), DbError::not_found("index _design/idx-a/by-a"));
    EXPECT_EQ(run(db.delete_index("idx-a", "by-a")).error(), DbError::not_found("index idx-a/by-a"));
    ASSERT_TRUE(run(db.with_user_ctx(UserCtx{"u", {}}).delete_index("", "by-b"))) << "shared by every copy";
    EXPECT_TRUE(cache.indexes.empty());
}

}  // namespace
}  // namespace dorvikdb::testing
