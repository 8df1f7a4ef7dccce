/*
 * Follows a write through a database that has a recording validator. A batch passes the prepare
 * hook once, then each document is validated, the accepted ones are stored, and after_write
 * receives their results. A refusal that can be expressed per document becomes a result in that
 * document's place; another error abandons the batch before anything is stored. Design documents
 * and edits bound to conflict bypass the validators. Single-document calls turn a failed result
 * back into an error.
 */
#include "support.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::testing {
namespace {

struct WritePath : ::testing::Test {
    // Kept apart from `db` so that a test can seed documents through a plain Database(store),
    // leaving no trace in the validator's records.
    std::shared_ptr<TlvdAdapter> store = memory_adapter();
    std::shared_ptr<RecordingValidator> validator = std::make_shared<RecordingValidator>();
    Database db = Database(store).with_validator(validator);
};

TEST_F(WritePath, EmptyBatchRunsEveryHookAndNeverCallsTheStore) {
    auto results = run(db.bulk_docs({}, BulkDocsOptions{}));
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->empty());
    // The hooks run once even with no documents, and after_write is given an empty list; an update
    // sequence of 0 shows that the store was left alone.
    EXPECT_EQ(validator->prepare_calls, 1);
    ASSERT_EQ(validator->after_write_calls.size(), 1u);
    EXPECT_TRUE(validator->after_write_calls[0].empty());
    EXPECT_EQ(update_seq(db), 0u);
}

TEST_F(WritePath, RefusalsKeepTheirPlaceAndOnlyAcceptedDocumentsAreWritten) {
    // Each error kind has its own mapping: a bad request is reported as forbidden with its message
    // kept, while unauthorized and conflict keep their kind.
    validator->verdicts.emplace("b", DbError::bad_request("x"));
    validator->verdicts.emplace("c", DbError::unauthorized());
    validator->verdicts.emplace("d", DbError::conflict());
    std::vector<Document> batch;
    for (auto id : {"a", "b", "c", "d", "e"}) batch.push_back(make_doc(id));
    auto results = run(db.bulk_docs(std::move(batch), BulkDocsOptions{}));
    ASSERT_TRUE(results) << results.error().message();
    ASSERT_EQ(results->size(), 5u);
    // Results line up with the batch, so index i answers document i whether it was written or
    // refused.
    EXPECT_TRUE((*results)[0].ok);
    EXPECT_EQ((*results)[1], DocResult::failure("b", DbErrorKind::Forbidden, "x"));
    EXPECT_EQ((*results)[2], DocResult::failure("c", DbErrorKind::Unauthorized, "unauthorized"));
    EXPECT_EQ((*results)[3], DocResult::failure("d", DbErrorKind::Conflict, "Document update conflict."));
    EXPECT_EQ((*results)[4].id, "e");
    EXPECT_TRUE((*results)[4].ok);
    ASSERT_EQ(validator->after_write_calls.size(), 1u);
    // after_write sees only what was written: "a" and "e". So "e" is at index 1 here but at index
    // 4 in the caller's results.
    ASSERT_EQ(validator->after_write_calls[0].size(), 2u);
    EXPECT_EQ(validator->after_write_calls[0][1].id, "e");
    EXPECT_EQ(run(db.info())->doc_count, 2u);
}

TEST_F(WritePath, EveryDocumentRefusedMeansNoStoreWrite) {
    validator->verdicts.emplace("a", DbError::forbidden("closed day"));
    auto results = run(db.bulk_docs({make_doc("a")}, BulkDocsOptions{}));
    // The batch as a whole still succeeds; the refusal is found only in the document's own result.
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, std::vector{DocResult::failure("a", DbErrorKind::Forbidden, "closed day")});
    EXPECT_EQ(update_seq(db), 0u);
}

TEST_F(WritePath, AnErrorWithoutAPerDocumentFormAbortsTheWholeBatch) {
    // not_found cannot be turned into a document's result, so it becomes the error of the whole
    // call.
    validator->verdicts.emplace("b", DbError::not_found("x"));
    auto results = run(db.bulk_docs({make_doc("a"), make_doc("b"), make_doc("c")}, BulkDocsOptions{}));
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error(), DbError::not_found("x"));
    // Validation goes in batch order and stops at the failure, so "c" is not looked at. "a" had
    // passed but is not stored, because writing begins only after the whole batch is validated.
    EXPECT_EQ(validator->validated, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(update_seq(db), 0u) << "the document validated before the failure is not written either";
}

TEST_F(WritePath, FailingBatchHookWritesNothing) {
    // Unlike a forbidden verdict on one document, the same kind of error from prepare fails the
    // whole call, before any document is validated.
    validator->prepare_error = DbError::forbidden("day closed");
    auto results = run(db.bulk_docs({make_doc("a")}, BulkDocsOptions{}));
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error(), DbError::forbidden("day closed"));
    EXPECT_TRUE(validator->validated.empty());
    EXPECT_EQ(update_seq(db), 0u);
}

TEST_F(WritePath, DesignDocumentsNeedADatabaseOrServerAdministrator) {
    // Names "chef" as an administrator by user name and "managers" by role. The cases then try
    // each word in the right place, and "chef" also as a role, where it must not count.
    ASSERT_TRUE(run(db.adapter()->put_security(SecurityDocument{{{"chef"}, {"managers"}}, {}, {}})));
    const auto refused =
        DocResult::failure("_design/app", DbErrorKind::Unauthorized, "You are not a db or server admin.");
    struct Case {
        UserCtx user;
        bool passes;
    } cases[] = {
        {UserCtx{"garson", {}}, false}, {UserCtx{std::nullopt, {"chef"}}, false},  // a role never matches by name
        {UserCtx{"chef", {}}, true},    {UserCtx{"x", {"managers"}}, true},       {UserCtx::admin(), true},
    };
    for (const auto& c : cases) {
        auto results = run(db.with_user_ctx(c.user).bulk_docs({make_doc("_design/app")}, BulkDocsOptions{}));
        ASSERT_TRUE(results) << results.error().message();
        ASSERT_EQ(results->size(), 1u);
        if (c.passes) {
            EXPECT_TRUE((*results)[0].ok) << c.user.name.value_or("?");
            // Removed again so that the next permitted user can create the document without a
            // revision; left in place, it would make that write a conflict.
            ASSERT_TRUE(run(db.remove("_design/app", *(*results)[0].rev)));
        } else {
            EXPECT_EQ((*results)[0], refused) << c.user.name.value_or("?");
        }
    }
    EXPECT_TRUE(validator->validated.empty()) << "design documents never reach the validators";
}

TEST_F(WritePath, NewEditWithoutRevisionForALiveDocumentSkipsTheValidators) {
    // Seeded through a database without the validator; otherwise this write would be recorded and
    // the check for an empty list below would fail.
    ASSERT_TRUE(run(Database(store).put("a", J("{}"))));
    auto results = run(db.bulk_docs({make_doc("a")}, BulkDocsOptions{}));
    ASSERT_TRUE(results);
    EXPECT_EQ((*results)[0].error, DbErrorKind::Conflict) << "the store's own revision check decides";
    EXPECT_TRUE(validator->validated.empty());
}

TEST_F(WritePath, EditOfAStoredRevisionShowsTheValidatorThatRevision) {
    auto first = run(Database(store).put("a", J(R"({"v":1})")));
    ASSERT_TRUE(first);
    // Naming the current revision makes this a real edit, so the validator runs, in contrast to a
    // write without a revision to a live document.
    auto second = run(db.put_document(make_doc("a", {{"v", 2}}, *first->rev)));
    ASSERT_TRUE(second) << second.error().message();
    // One call only, and it was shown the revision being replaced, not the new one.
    EXPECT_EQ(validator->stored_revs, (std::vector<std::optional<std::string>>{first->rev}));
}

TEST_F(WritePath, ReplicatedRevisionsOfANonAdministratorPassTheValidators) {
    validator->verdicts.emplace("r", DbError::forbidden("no"));
    auto user = db.with_user_ctx(UserCtx{"sat", {}});
    // With new_edits off, the given revision "1-abc" is kept instead of a new one being generated,
    // and the validators still have their say.
    auto results = run(user.bulk_docs({make_doc("r", {}, "1-abc")}, BulkDocsOptions{.new_edits = false}));
    ASSERT_TRUE(results) << results.error().message();
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ((*results)[0].error, DbErrorKind::Forbidden);
    EXPECT_EQ((*results)[0].rev, "1-abc") << "a refused replicated write carries its revision";
    EXPECT_EQ(validator->prepare_calls, 1) << "the validating adapter runs its hooks per document";
}

TEST_F(WritePath, SingleDocumentWritesMapTheirResultToErrors) {
    // The empty id is reported although the `_rev` is bad as well, so the id is checked first.
    EXPECT_EQ(run(db.put("", J(R"({"_rev":"garbage"})"))).error(), DbError::missing_id());
    EXPECT_EQ(run(db.put("a", J("[1]"))).error(), DbError::bad_request("Document must be a JSON object"));
    auto created = run(db.put("a", J(R"({"v":1})")));
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->ok);
    // "a" is live and the body names no revision, so the conflict result of the batch path comes
    // back as an error.
    EXPECT_EQ(run(db.put("a", J(R"({"v":2})"))).error(), DbError::conflict());
    validator->verdicts.emplace("b", DbError::forbidden("closed"));
    EXPECT_EQ(run(db.put("b", J("{}"))).error(), DbError::forbidden("closed"));
    validator->verdicts.erase("b");

    auto posted = run(db.post(J(R"({"v":3})")));
    ASSERT_TRUE(posted) << posted.error().message();
    // A UUID written without dashes: 32 lowercase hex digits. The first two groups take 8 + 4
    // digits, so index 12 opens the third group, where the version digit stands.
    ASSERT_EQ(posted->id.size(), 32u);
    EXPECT_EQ(posted->id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(posted->id[12], '4') << "a version 4 UUID";
    // An id is generated only when the body brings none.
    auto named = run(db.post(J(R"({"_id":"given"})")));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->id, "given");
}

}  // namespace
}  // namespace dorvikdb::testing
