/*
 * Exercises the database facade over a fresh in-memory store, and the reader that turns listing
 * rows from JSON into structs. The facade tests follow a document from write to read, then check
 * which parts a copy made for a user or a validator shares with its source. Copies hold the same
 * adapter and index cache, but each has its own validator list. The row reader is tested without a
 * store.
 */
#include "support.hpp"

#include "dorvikdb/facade/all_docs_row.hpp"

#include <dorvikdb/validating_adapter.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::testing {
namespace {

TEST(Database, ReadsHandBackTheAdaptersAnswersUnchanged) {
    Database db(memory_adapter());
    auto missing = run(db.get("nope"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), DbError::not_found("nope"));

    auto put = run(db.put("a", J(R"({"x":1})")));
    ASSERT_TRUE(put) << put.error().message();
    // Reads the document by the revision the write reported, a different path from the plain get
    // above.
    auto by_rev = run(db.get_with("a", GetOptions{.rev = put->rev}));
    ASSERT_TRUE(by_rev);
    EXPECT_EQ(by_rev->body, J(R"({"x":1})"));
    auto listing = run(db.all_docs(AllDocsOptions{.include_docs = true}));
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->rows.size(), 1u);
    EXPECT_EQ(listing->rows[0].id, "a");
    EXPECT_EQ(run(db.info())->doc_count, 1u);
}

TEST(Database, UserCopiesShareAdapterCacheAndValidatorsButNotLaterRegistrations) {
    auto first = std::make_shared<RecordingValidator>();
    Database admin(memory_adapter());
    // With no user and no validators there is nothing to check, so the plain adapter itself is
    // handed out, not a wrapper.
    EXPECT_FALSE(admin.needs_validation());
    EXPECT_EQ(admin.adapter_for_user(), admin.adapter());

    Database user = admin.with_user_ctx(UserCtx{"ayse", {"waiter"}});
    EXPECT_TRUE(user.needs_validation());
    auto wrapped = std::dynamic_pointer_cast<ValidatingAdapter>(user.adapter_for_user());
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->inner(), admin.adapter());
    EXPECT_EQ(wrapped->user_ctx(), (UserCtx{"ayse", {"waiter"}}));
    // Addresses are compared because the copy must use the very same cache object; equal contents
    // would not prove that.
    EXPECT_EQ(&user.index_cache(), &admin.index_cache());

    Database guarded = admin.with_validator(first);
    Database copy = guarded.with_user_ctx(UserCtx::admin());
    // Registering a validator yields a new database and leaves `guarded` and `copy` alone: `copy`
    // keeps 1 validator while `more` has 2.
    Database more = guarded.with_validator(std::make_shared<RecordingValidator>());
    ASSERT_EQ(copy.validators().size(), 1u);
    EXPECT_EQ(copy.validators()[0], first);
    EXPECT_EQ(more.validators().size(), 2u);
    EXPECT_TRUE(copy.needs_validation()) << "validators see administrators' writes too";
}

TEST(Database, DesignDocumentsRoundTripWithoutADoubledPrefix) {
    Database db(memory_adapter());
    auto design = RawDesignDocument::from_value(J(R"({"_id":"_design/app","language":"query"})"));
    ASSERT_TRUE(design);
    auto written = run(db.put_design(*design));
    ASSERT_TRUE(written) << written.error().message();
    // The short name and the full id must reach the same document; adding the prefix blindly would
    // look for "_design/_design/app" in the second round.
    for (auto name : {"app", "_design/app"}) {
        auto read = run(db.get_design(name));
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(read->_id, "_design/app");
        EXPECT_EQ(read->language, "query");
    }
    ASSERT_TRUE(run(db.delete_design("app", *written->rev)));
    EXPECT_EQ(run(db.get_design("app")).error().kind(), DbErrorKind::NotFound);
}

TEST(AllDocsRowReader, ReadsBothRowShapesAndNamesTheRecordOnFailure) {
    auto found = all_docs_row_from_json(J(R"({"id":"a","key":"a","value":{"rev":"1-x"},"doc":{"_id":"a"}})"));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->id, "a");
    EXPECT_EQ(found->value->rev, "1-x");
    EXPECT_EQ(found->doc, J(R"({"_id":"a"})"));
    // A row for a key that was not found has no id, only the key and an error, so `id` has to be
    // optional while `key` is required, as the last case below shows.
    auto missing = all_docs_row_from_json(J(R"({"key":"k","error":"not_found"})"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->id);
    EXPECT_EQ(missing->error, "not_found");

    struct Case {
        const char* input;
        // A fragment searched for in the error's detail, so the rest of the message may change
        // without breaking the test.
        const char* names;
    } cases[] = {
        {R"(5)", "struct AllDocsRow"},
        {R"(["a","a"])", "struct AllDocsRow with 5 elements"},
        {R"({"id":"a"})", "missing field `key`"},
    };
    for (const auto& c : cases) {
        auto refused = all_docs_row_from_json(J(c.input));
        ASSERT_FALSE(refused) << c.input;
        EXPECT_EQ(refused.error().kind(), DbErrorKind::Json);
        EXPECT_NE(refused.error().detail().find(c.names), std::string::npos) << refused.error().detail();
    }
}

}  // namespace
}  // namespace dorvikdb::testing
