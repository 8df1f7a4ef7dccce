/*
 * Tests write validation in front of an in-memory store, with scripted validators that record what
 * they are shown and answer with preset errors. A batch passes the prepare hooks, then the checks
 * per document; what survives goes to the store, and the after-write hooks receive the store's
 * results. The tests then read the recordings and the store's call counters to see how far a
 * document got. Validators and store are shared between the adapter and the test, so a script
 * field or store setting changed between two writes applies to the next one.
 */
#include "dorvikdb/validate.hpp"
#include "dorvikdb/validating_adapter.hpp"

#include "helpers.hpp"
#include "memory_adapter.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

using namespace dorvikdb;
using dorvikdb::testing::MemoryAdapter;
using dorvikdb::testing::run;

namespace {

// Records what it saw and answers with the scripted error, if any.
class ScriptedValidator : public Validator {
public:
    explicit ScriptedValidator(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }

    // The counter goes up before the scripted error is looked at, so a refused call is counted
    // too. With drop set the list is emptied; otherwise the first body is replaced, which lets a
    // test see whether a hook's edit reaches the store. The emptiness check keeps front() from
    // being called on an empty list.
    DbResult<void> prepare(std::vector<Document>& docs) override {
        ++prepares;
        if (prepare_error) co_return std::unexpected(*prepare_error);
        if (drop) docs.clear();
        if (!docs.empty()) docs.front().body = boost::json::object{{"changed", true}};
        co_return std::expected<void, DbError>{};
    }
    // Records the call before answering, so seen also holds the ids of refused documents. A stored
    // document must carry a revision, because rev is dereferenced without a check.
    DbResult<void> validate(const Document& incoming, const std::optional<Document>& stored,
                            ValidationRequest&) override {
        seen.push_back(incoming.id);
        stored_seen.push_back(stored ? stored->rev->to_string() : "none");
        if (validate_error) co_return std::unexpected(*validate_error);
        co_return std::expected<void, DbError>{};
    }
    // The results are kept before a scripted error is returned, one entry per call, so the size of
    // after is the number of batches reported.
    DbResult<void> after_write(const std::vector<DocResult>& results) override {
        after.push_back(results);
        if (after_error) co_return std::unexpected(*after_error);
        co_return std::expected<void, DbError>{};
    }

    // An error set here is copied out, not used up: the hook keeps failing until the test resets
    // or replaces it.
    std::optional<DbError> prepare_error, validate_error, after_error;
    bool drop = false;
    int prepares = 0;
    // Both lists grow by one in each validate call, so equal positions describe the same document
    // and the stored revision it was compared with.
    std::vector<std::string> seen, stored_seen;
    std::vector<std::vector<DocResult>> after;

private:
    std::string name_;
};

// value() throws when the text is not accepted as a document, so a mistake in a test's JSON ends
// that test instead of slipping through as a refusal.
Document doc_of(std::string_view text) { return Document::from_json(J(text)).value(); }

struct Fixture {
    std::shared_ptr<MemoryAdapter> store = std::make_shared<MemoryAdapter>();
    std::shared_ptr<ScriptedValidator> first = std::make_shared<ScriptedValidator>("first");
    std::shared_ptr<ScriptedValidator> second = std::make_shared<ScriptedValidator>("second");
    // This user is no server admin, so writes are validated, and it counts as a database admin
    // once a test puts its name in the security object.
    UserCtx user{std::string("kasa"), {"tezgaro:lan"}};

    ValidatingAdapter adapter(Validators validators) { return ValidatingAdapter(std::move(validators), user, store); }
    // Seeds the store directly, past the validators, so nothing shows up in their recordings; the
    // store's bulk_calls does go up. Returns the new revision for use as _rev in a later edit.
    std::string put(std::string_view text) {
        std::vector<Document> docs{doc_of(text)};
        return run(store->bulk_docs(std::move(docs), {.new_edits = true})).value().at(0).rev.value();
    }
    // With new_edits false the documents are treated as replicated and bring their own revisions,
    // so their JSON needs a _rev.
    std::expected<std::vector<DocResult>, DbError> write(ValidatingAdapter& a, std::vector<std::string> texts,
                                                         bool new_edits = true) {
        std::vector<Document> docs;
        for (const auto& text : texts) docs.push_back(doc_of(text));
        return run(a.bulk_docs(std::move(docs), {.new_edits = new_edits}));
    }
};

}  // namespace

TEST(Validation, AdminsAndDbAdmins) {
    EXPECT_TRUE(UserCtx::admin().is_admin());
    SecurityDocument security;
    security.admins.names = {"boss"};
    security.admins.roles = {"managers"};
    EXPECT_TRUE(is_db_admin({std::string("boss"), {}}, security));
    EXPECT_TRUE(is_db_admin({std::nullopt, {"x", "managers"}}, security));
    // Admin rights on the database come from a name or role listed in the security object, and
    // _admins is not listed there.
    EXPECT_FALSE(is_db_admin({std::string("kasa"), {"_admins"}}, security));
    EXPECT_FALSE(needs_validation({}, UserCtx::admin()));
    EXPECT_TRUE(needs_validation({}, UserCtx{std::nullopt, {}}));
    auto store = std::make_shared<MemoryAdapter>();
    // An admin gets back the very same store pointer with no wrapper, while the anonymous user
    // below gets a ValidatingAdapter even though the first argument is empty.
    EXPECT_EQ(adapter_for_user({}, UserCtx::admin(), store), store);
    EXPECT_NE(std::dynamic_pointer_cast<ValidatingAdapter>(adapter_for_user({}, UserCtx{std::nullopt, {}}, store)),
              nullptr);
}

TEST(Validation, LocalAndDesignDocuments) {
    Fixture f;
    auto a = f.adapter({f.first});
    // The ids take different paths: _local/x is written unseen by the validator, the ids under
    // _design/ need a database or server admin, and _design without a slash is an ordinary
    // document, so it is the one the validator sees.
    auto results = f.write(
        a, {R"({"_id":"_local/x"})", R"({"_id":"_design/x"})", R"({"_id":"_design"})", R"({"_id":"_design/w"})"});
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->at(0).ok);
    EXPECT_EQ(results->at(1),
              DocResult::failure("_design/x", DbErrorKind::Unauthorized, "You are not a db or server admin."));
    EXPECT_TRUE(results->at(2).ok);
    EXPECT_EQ(results->at(3).error, DbErrorKind::Unauthorized);
    EXPECT_EQ(f.first->seen, (std::vector<std::string>{"_design"}));

    // The batch held two design documents but the security object was read once. It is read afresh
    // for a later batch, which is why naming kasa as admin takes effect on the same adapter.
    EXPECT_EQ(f.store->security_calls, 1);
    f.store->security.admins.names = {"kasa"};
    EXPECT_TRUE(f.write(a, {R"({"_id":"_design/y"})"})->at(0).ok);
    ValidatingAdapter admin({f.first}, UserCtx::admin(), f.store);
    EXPECT_TRUE(f.write(admin, {R"({"_id":"_design/z"})"})->at(0).ok);
    // Design documents that pass the admin check skip the validator as well, so the single entry
    // is still _design from the first batch.
    EXPECT_EQ(f.first->seen.size(), 1u);
}

TEST(Validation, RefusalsAndFailuresFromValidators) {
    Fixture f;
    auto a = f.adapter({f.first, f.second});
    f.first->validate_error = DbError::forbidden("t");
    auto refused = f.write(a, {R"({"_id":"a"})"});
    EXPECT_EQ(refused->at(0), DocResult::failure("a", DbErrorKind::Forbidden, "t"));
    // The first refusal settles the document, so the second validator is not asked, and with
    // nothing left to write the store is not called.
    EXPECT_TRUE(f.second->seen.empty());
    EXPECT_EQ(f.store->bulk_calls, 0);
    EXPECT_EQ(f.first->after.size(), 1u);  // after-write hooks run even for an empty written list
    EXPECT_TRUE(f.first->after[0].empty());

    // The kind of error decides its reach: forbidden above became the result of one document,
    // while not_found fails the whole call and leaves no results list.
    f.first->validate_error = DbError::not_found("x");
    EXPECT_EQ(f.write(a, {R"({"_id":"a"})"}).error(), DbError::not_found("x"));

    // A validator's bad_request is reported as Forbidden for that document. For this replicated
    // write the result also carries the revision that was sent, 1-x.
    f.first->validate_error = DbError::bad_request("why");
    auto replicated = f.write(a, {R"({"_id":"a","_rev":"1-x"})"}, false);
    EXPECT_EQ(replicated->at(0).error, DbErrorKind::Forbidden);
    EXPECT_EQ(replicated->at(0).rev, "1-x");
}

TEST(Validation, StoredDocumentForNewEdits) {
    Fixture f;
    const auto rev1 = f.put(R"({"_id":"a","v":1})");
    auto a = f.adapter({f.first});
    // No `_rev` over a live document: answered as the conflict the store would give, without validators.
    auto blind = f.write(a, {R"({"_id":"a","v":2})"});
    EXPECT_EQ(blind->at(0), DocResult::failure("a", DbErrorKind::Conflict, "Document update conflict."));
    EXPECT_TRUE(f.first->seen.empty());
    // The one call is the seeding put; the conflict was answered without a bulk write.
    EXPECT_EQ(f.store->bulk_calls, 1);

    auto edit = f.write(a, {std::string(R"({"_id":"a","v":2,"_rev":")") + rev1 + "\"}"});
    EXPECT_TRUE(edit->at(0).ok);
    // The validator is given the stored revision that the edit names in _rev, here rev1.
    EXPECT_EQ(f.first->stored_seen, (std::vector<std::string>{rev1}));

    auto fresh = f.write(a, {R"({"_id":"b"})"});
    EXPECT_TRUE(fresh->at(0).ok);
    EXPECT_EQ(f.first->stored_seen.back(), "none");

    // A document that is not found is passed to validators as no stored document, as with b above.
    // Another read error must not be taken for that, so it fails the call.
    f.store->get_failure = DbError::database("disk");
    EXPECT_EQ(f.write(a, {R"({"_id":"c"})"}).error(), DbError::database("disk"));
}

// The validators used to judge an edit of a revision the store then refused as a conflict, so a client saw a
// validator's 403 where the store's 409 was the answer.
TEST(Validation, EditOfAnUnknownOrInnerRevisionIsAConflictBeforeTheValidators) {
    Fixture f;
    const auto rev1 = f.put(R"({"_id":"a","v":1})");
    // This second write gives rev1 a child, so rev1 is now an inner revision, while 1-unknown was
    // never stored. For the id never-written neither revision exists.
    f.put(std::string(R"({"_id":"a","v":2,"_rev":")") + rev1 + "\"}");
    auto a = f.adapter({f.first});
    // The validator would refuse whatever it is shown, so a conflict in the results proves that
    // the revision check came first.
    f.first->validate_error = DbError::forbidden("no");
    for (const std::string& rev : {std::string("1-unknown"), rev1}) {
        for (const std::string id : {"a", "never-written"}) {
            auto result = f.write(a, {R"({"_id":")" + id + R"(","_rev":")" + rev + "\"}"});
            EXPECT_EQ(result->at(0), DocResult::conflict(id)) << id << " " << rev;
        }
    }
    EXPECT_TRUE(f.first->seen.empty());
}

TEST(Validation, RecreatingADeletedDocumentIsValidated) {
    Fixture f;
    const auto rev1 = f.put(R"({"_id":"a"})");
    f.put(std::string(R"({"_id":"a","_deleted":true,"_rev":")") + rev1 + "\"}");
    auto a = f.adapter({f.first});
    f.first->validate_error = DbError::forbidden("no");
    // Over a deleted document a write without _rev is a legal edit, unlike over a live one, so
    // there is no early conflict and the validator's refusal is the answer.
    EXPECT_EQ(f.write(a, {R"({"_id":"a"})"})->at(0).error, DbErrorKind::Forbidden);
    EXPECT_EQ(f.first->seen, (std::vector<std::string>{"a"}));
}

TEST(Validation, StoredDocumentForReplicatedEdits) {
    Fixture f;
    auto a = f.adapter({f.first});
    // Nothing is stored under a yet, so the validator gets no stored document even though the edit
    // already has a revision.
    ASSERT_TRUE(f.write(a, {R"({"_id":"a","_rev":"1-x"})"}, false)->at(0).ok);
    EXPECT_EQ(f.first->stored_seen, (std::vector<std::string>{"none"}));
    // Already held: passes without validators.
    EXPECT_TRUE(f.write(a, {R"({"_id":"a","_rev":"1-x"})"}, false)->at(0).ok);
    EXPECT_EQ(f.first->seen.size(), 1u);
    // A child of a held revision is compared against exactly that revision.
    EXPECT_TRUE(
        f.write(a, {R"({"_id":"a","_rev":"3-z","_revisions":{"start":3,"ids":["z","y","x"]}})"}, false)->at(0).ok);
    // The ids run from newest to oldest: start 3 with z, y, x means 3-z, 2-y, 1-x. The store does
    // not hold 2-y, so the comparison goes back to 1-x.
    EXPECT_EQ(f.first->stored_seen.back(), "1-x");
}

TEST(ValidatingAdapter, PrepareHooks) {
    Fixture f;
    auto a = f.adapter({f.first, f.second});
    // A document missing from the list after a prepare hook is answered as Forbidden with the
    // plugin's name. Nothing is left after that, so the second validator's prepare is not called.
    f.first->drop = true;
    auto dropped = f.write(a, {R"({"_id":"a"})"});
    EXPECT_EQ(dropped->at(0), DocResult::failure("a", DbErrorKind::Forbidden, "dropped by plugin first"));
    EXPECT_EQ(f.second->prepares, 0);

    f.first->drop = false;
    // A prepare hook works on the batch as a whole, so its bad_request becomes a Forbidden result
    // for both documents.
    f.first->prepare_error = DbError::bad_request("bad");
    auto refused = f.write(a, {R"({"_id":"a"})", R"({"_id":"b"})"});
    EXPECT_EQ(refused->at(0), DocResult::failure("a", DbErrorKind::Forbidden, "bad"));
    EXPECT_EQ(refused->at(1), DocResult::failure("b", DbErrorKind::Forbidden, "bad"));

    // A database error is no verdict on the documents and fails the call instead. The store count
    // below covers all the writes so far in this test: none reached it.
    f.first->prepare_error = DbError::database("down");
    EXPECT_EQ(f.write(a, {R"({"_id":"a"})"}).error(), DbError::database("down"));
    EXPECT_EQ(f.store->bulk_calls, 0);

    f.first->prepare_error.reset();
    auto written = f.write(a, {R"({"_id":"a","v":1})"});
    ASSERT_TRUE(written->at(0).ok);
    // This is the first write of a that reached the store, so begin() is its single stored body.
    EXPECT_EQ(f.store->docs.at("a").bodies.begin()->second.body, J(R"({"v":1})"));  // the hook's change is not written
}

TEST(ValidatingAdapter, BatchOrderAndAfterWrite) {
    Fixture f;
    auto a = f.adapter({f.first});
    // An empty batch skips the store but still runs the after-write hook, with an empty list.
    auto empty = f.write(a, {});
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(f.store->bulk_calls, 0);
    EXPECT_EQ(f.first->after.size(), 1u);

    // The refused design document keeps its place between the two written ones, so a caller can
    // match results to documents by index. The after-write hook gets the two written results and
    // not the refusal.
    auto mixed = f.write(a, {R"({"_id":"a"})", R"({"_id":"_design/d"})", R"({"_id":"c"})"});
    ASSERT_EQ(mixed->size(), 3u);
    EXPECT_TRUE(mixed->at(0).ok);
    EXPECT_EQ(mixed->at(1).error, DbErrorKind::Unauthorized);
    EXPECT_TRUE(mixed->at(2).ok);
    EXPECT_EQ(f.first->after.back().size(), 2u);

    // The hook runs after the store has written, so its error replaces the results without undoing
    // anything: a caller that gets this error cannot conclude that z is absent.
    f.first->after_error = DbError::database("hook");
    EXPECT_EQ(f.write(a, {R"({"_id":"z"})"}).error(), DbError::database("hook"));
    EXPECT_TRUE(f.store->docs.contains("z"));  // stays written
}

TEST(ValidatingAdapter, AttachmentWrites) {
    Fixture f;
    const auto rev1 = f.put(R"({"_id":"doc"})");
    auto a = f.adapter({f.first});
    // An attachment write is checked as an edit of its document: the validator sees the id doc,
    // and the after-write hook gets a single result.
    auto put = run(a.put_attachment("doc", "f.txt", rev1, "hi", "text/plain"));
    ASSERT_TRUE(put);
    EXPECT_EQ(f.first->seen, (std::vector<std::string>{"doc"}));
    EXPECT_EQ(f.store->attachment_calls.size(), 1u);
    EXPECT_EQ(f.first->after.back().size(), 1u);

    // These calls concern one document, so a refusal comes back as the error of the call, not
    // inside a results list. The count of store calls staying at 1 shows that the removal was
    // stopped before the store.
    f.first->validate_error = DbError::forbidden("no attachments");
    EXPECT_EQ(run(a.remove_attachment("doc", "f.txt", rev1)).error(), DbError::forbidden("no attachments"));
    EXPECT_EQ(f.store->attachment_calls.size(), 1u);
    // A revision the document does not have is the store's conflict, whatever the validators say.
    EXPECT_EQ(run(a.put_attachment("new", "f.txt", "1-x", "hi", "text/plain")).error(), DbError::conflict());
    EXPECT_EQ(f.store->attachment_calls.size(), 1u);

    // Only a missing document counts as new; another read error fails the call.
    f.first->validate_error.reset();
    f.store->get_failure = DbError::database("disk");
    EXPECT_EQ(run(a.put_attachment("new", "f.txt", "1-x", "hi", "text/plain")).error(), DbError::database("disk"));
    EXPECT_EQ(f.store->attachment_calls.size(), 1u);
}

TEST(ValidatingAdapter, ForwardsTheRest) {
    Fixture f;
    auto a = f.adapter({f.first});
    EXPECT_EQ(run(a.info())->db_name, "memory");
    // Unsupported comes back without waiting; the long timeout would make the test hang if the
    // call waited for a change.
    EXPECT_EQ(run(a.wait_for_change(Seq(0), std::chrono::hours(1))).value(), WaitOutcome::Unsupported);
    EXPECT_TRUE(run(a.noop()));
    SecurityDocument security;
    security.members.names = {"m"};
    EXPECT_TRUE(run(a.put_security(security)));
    EXPECT_EQ(f.store->security, security);
    EXPECT_FALSE(a.subscribe());
    EXPECT_TRUE(f.first->seen.empty());
}

namespace {
// A store whose security read takes a while, so that concurrent documents overlap on it.
class SlowSecurity : public MemoryAdapter {
public:
    // Atomic because several pool threads may enter get_security at the same time.
    std::atomic<int> reads{0};
    DbResult<SecurityDocument> get_security() override {
        ++reads;
        // The count is raised before this wait, so overlapping reads would all be counted. Waiting
        // on the timer suspends the coroutine without blocking its thread, which leaves the pool
        // free to start other callers while the first read is pending.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_return security;
    }
};
}  // namespace

TEST(ValidationRequest, LoadsTheSecurityObjectOnceAcrossTasks) {
    auto store = std::make_shared<SlowSecurity>();
    store->security.admins.names = {"boss"};
    // One request is shared by the tasks below and must outlive them. It is a local of the test,
    // so the futures are collected and the pool joined before the test returns.
    ValidationRequest request(store, UserCtx{std::string("kasa"), {}}, {.new_edits = true});
    boost::asio::thread_pool pool(4);
    std::vector<std::future<std::expected<SecurityDocument, DbError>>> answers;
    // Eight tasks on four threads, so callers may arrive during the pending read or after it has
    // finished; both must get the same answer without a second read.
    for (int i = 0; i < 8; ++i) {
        answers.push_back(boost::asio::co_spawn(pool, request.security(), boost::asio::use_future));
    }
    for (auto& answer : answers) EXPECT_EQ(answer.get()->admins.names, std::vector<std::string>{"boss"});
    pool.join();
    EXPECT_EQ(store->reads.load(), 1);
}
