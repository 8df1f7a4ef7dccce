// The store's gated writes: the filled members, the gate before the lock, conflicts as values, and the split
// bulk write with its batches, its result order and its reply-length check.
#include "primary_workers/store/writes.hpp"
#include "primary_workers/tests/store_bed.hpp"

#include <common/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tezgaro::primary_workers {
namespace store_writes_test {

using boost::json::value;
using testing::parse;
using testing::StoreBed;
using tezgaro::testing::AdapterOp;

// A parse failure is recorded against the running test and answered with an empty document, so a
// bad literal shows up as its own failure, with the text printed, instead of a dereferenced error.
dorvikdb::Document document(std::string_view json) {
    auto doc = dorvikdb::Document::from_json(parse(json));
    EXPECT_TRUE(doc) << json;
    return doc ? std::move(*doc) : dorvikdb::Document{};
}

// The instant the bed's wall clock must show, in the millisecond form `write_time_text` produces.
// The fill test compares createdAt and updatedAt with it.
constexpr const char* WRITE_TIME = "2024-05-01T08:00:00.000Z";

// The doubled braces are fmt escapes. The id is the part after the prefix: `opening("d1")` has the
// `_id` "business-day-event:d1".
std::string opening(std::string_view id) {
    return fmt::format(R"({{"_id":"business-day-event:{}","db_name":"business_day_events",)"
                       R"("eventType":"business_day_opened","occurredAt":"2024-05-01T08:00:00.000Z","tenantId":"T1"}})",
                       id);
}
// `day` is the bare id of the opening this event closes. It gets the same prefix inside the
// payload, so both ids are passed without it.
std::string closing(std::string_view id, std::string_view day) {
    return fmt::format(R"({{"_id":"business-day-event:{}","db_name":"business_day_events",)"
                       R"("eventType":"business_day_closed","occurredAt":"2024-05-01T22:00:00.000Z","tenantId":"T1",)"
                       R"("payload":{{"targetOpenEventId":"business-day-event:{}"}}}})",
                       id, day);
}
// Unlike the two event builders, this takes the id whole: `table("A")` is stored as "A", a
// document that is no day event by id or by body.
std::string table(std::string_view id) {
    return fmt::format(R"({{"_id":"{}","db_name":"tables","tenantId":"T1"}})", id);
}

// Answers the body alone, without the document's id. A failed read is recorded and yields JSON
// null.
value stored(StoreBed& s, std::string_view id) {
    auto doc = s.run(s.bed.database.get(id));
    EXPECT_TRUE(doc) << id;
    return doc ? doc->body : value();
}
uint64_t bulk_calls(StoreBed& s) { return s.bed.adapter->calls(AdapterOp::bulk_docs); }
// For writes that are expected to succeed: an error becomes a test failure and an empty result
// list. Tests that inspect the error call `bulk_write_events` directly.
std::vector<dorvikdb::DocResult> bulk(StoreBed& s, const std::vector<std::string>& jsons) {
    std::vector<dorvikdb::Document> docs;
    for (const auto& j : jsons) docs.push_back(document(j));
    auto results = s.run(store::bulk_write_events(s.writer, std::move(docs)));
    EXPECT_TRUE(results) << (results ? "" : results.error().message());
    return results ? *results : std::vector<dorvikdb::DocResult>{};
}

// The business-day lock held exclusively, as an opening elsewhere would hold it.
std::optional<common::async::PermitGuard> hold_exclusive(StoreBed& s) {
    // The guard is emplaced in this frame and not in the coroutine's, so the lock stays held after
    // the coroutine ends, until the caller resets or drops the returned optional.
    std::optional<common::async::PermitGuard> held;
    const auto& lock = *s.writer.business_day_lock;
    common::testing::run([&]() -> boost::asio::awaitable<void> { held.emplace(co_await lock.write()); }());
    return held;
}

// gtest builds a new fixture for each test, so every test starts with its own bed. The members
// shorten the free functions, which stay usable with a second bed.
struct WritesTest : ::testing::Test {
    StoreBed s;
    value stored(std::string_view id) { return store_writes_test::stored(s, id); }
    uint64_t bulk_calls() { return store_writes_test::bulk_calls(s); }
};

TEST_F(WritesTest, PutDocFillsOnlyMissingMembersAndAlwaysReplacesTheId) {
    // The body names "other" but the argument names "tables:1". The read below finds the document
    // only if the argument won.
    ASSERT_EQ(s.run(store::put_doc_gated(s.writer, "tables:1", parse(R"({"_id":"other","db_name":"tables"})"))), true);
    const auto filled = stored("tables:1");
    EXPECT_EQ(filled.at("schemaVersion"), 1);
    // Boost.JSON compares signed and unsigned integers by their numeric value, so the equality
    // above would also pass for an unsigned 1. This line pins the stored kind.
    EXPECT_TRUE(filled.at("schemaVersion").is_int64());
    EXPECT_EQ(filled.at("createdAt"), WRITE_TIME);
    EXPECT_EQ(filled.at("updatedAt"), WRITE_TIME);
    EXPECT_EQ(filled.at("deviceId"), "primary-native");
    EXPECT_EQ(filled.at("tenantId"), "T1");
    // Presence is what counts, not type or content: a string schemaVersion and a null createdAt
    // are both left as the caller gave them.
    ASSERT_TRUE(s.run(store::put_doc_gated(
        s.writer, "tables:2",
        parse(R"({"db_name":"tables","schemaVersion":"v7","createdAt":null,"updatedAt":"u","deviceId":"d"})"))));
    const auto kept = stored("tables:2");
    EXPECT_EQ(kept.at("schemaVersion"), "v7");
    EXPECT_TRUE(kept.at("createdAt").is_null());
    EXPECT_EQ(kept.at("updatedAt"), "u");
    EXPECT_EQ(kept.at("deviceId"), "d");
}

TEST_F(WritesTest, ContextWithoutTenantAddsNoTenantIdAndPutEventFillsNothing) {
    auto no_tenant = WorkerContext::make(s.bed.database, " ", std::nullopt, "till-9", s.bed.runtime());
    ASSERT_TRUE(s.run(store::put_doc_gated(no_tenant, "tables:1", parse(R"({"db_name":"tables"})"))));
    EXPECT_FALSE(stored("tables:1").as_object().contains("tenantId"));
    // The missing tenant only means that nothing is filled in. A tenantId the caller put in the
    // body is still written.
    ASSERT_TRUE(s.run(store::put_doc_gated(no_tenant, "tables:2", parse(R"({"db_name":"tables","tenantId":"T1"})"))));
    EXPECT_EQ(stored("tables:2").at("tenantId"), "T1");
    // The whole body is compared, so any filled member would show. It also shows that the stored
    // body has no `_id`, which is why code that needs the id inside the body has to put it back.
    ASSERT_TRUE(s.run(store::put_event_gated(s.writer, "tables:3", parse(R"({"_id":"x","db_name":"tables"})"))));
    EXPECT_EQ(stored("tables:3"), parse(R"({"db_name":"tables"})"));
}

TEST_F(WritesTest, GateRefusalIsForbiddenWithItsTextAndNeverWaitsForTheLock) {
    // Held exclusively elsewhere: a write that got as far as the lock would not complete.
    auto held = hold_exclusive(s);
    // Taken after the set-up, so that the comparison at the end covers the refused writes only:
    // none of the four may reach the adapter as a bulk call.
    const uint64_t before = bulk_calls();
    // The first case is not a JSON object, so there is nowhere to set `_id` and the gate must
    // still get to refuse it. The second differs from the known "orders" only in its capital
    // letter.
    const std::pair<value, std::string_view> cases[] = {
        {value("text"), "schema_gate: Belge JSON nesnesi olmalı"},
        {parse(R"({"db_name":"Orders"})"), "schema_gate: Bilinmeyen koleksiyon: Orders"},
    };
    for (const auto& [doc, text] : cases) {
        // Both functions have the same signature, so each case runs through both by pointer and
        // must give the same kind and text.
        for (auto* put : {&store::put_doc_gated, &store::put_event_gated}) {
            const auto refused = s.run((*put)(s.writer, "doc:1", doc));
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind(), dorvikdb::DbErrorKind::Forbidden);
            EXPECT_EQ(refused.error().detail(), text);
        }
    }
    EXPECT_EQ(bulk_calls(), before);
}

TEST_F(WritesTest, StaleRevisionIsAFalseWriteNotAnError) {
    const auto first = s.bed.write(table("tables:1"));
    // Moves the document past `first.rev`, so the put below carries a revision that is no longer
    // the current one.
    s.bed.write(
        fmt::format(R"({{"_id":"tables:1","_rev":"{}","db_name":"tables","tenantId":"T1","n":2}})", *first.rev));
    const auto stale = s.run(store::put_doc_gated(
        s.writer, "tables:1", parse(fmt::format(R"({{"_rev":"{}","db_name":"tables","n":3}})", *first.rev))));
    // Two separate checks: the call answered a value and no error, and that value is false. The
    // stored `n` must then still be 2, from the second write, and not 3.
    ASSERT_TRUE(stale);
    EXPECT_FALSE(*stale);
    EXPECT_EQ(stored("tables:1").at("n"), 2);
}

TEST_F(WritesTest, UpdateOutcomesWrittenDeclinedConflictAndTheReadError) {
    s.bed.write(R"({"_id":"orders:1","db_name":"orders","status":"WAITING","tenantId":"T1"})");
    const auto approve = [](value& doc) {
        doc.as_object()["status"] = "APPROVED";
        return true;
    };
    EXPECT_EQ(s.run(store::update_doc_gated(s.writer, "orders:1", approve)), store::UpdateOutcome::Written);
    EXPECT_EQ(stored("orders:1").at("status"), "APPROVED");

    auto held = hold_exclusive(s);  // a declined change never waits for it
    // A copy, because the document handed to the change lives only inside the update call.
    std::optional<value> seen;
    const auto decline = [&](value& doc) {
        seen = doc;
        return false;
    };
    EXPECT_EQ(s.run(store::update_doc_gated(s.writer, "orders:1", decline)), store::UpdateOutcome::Declined);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->at("_id"), "orders:1");
    // The number before the dash counts the document's revisions: the first write made 1 and the
    // approval made 2. The change therefore sees the current revision, not the one from creation.
    EXPECT_TRUE(seen->at("_rev").as_string().starts_with("2-"));
    // The updates below get as far as the lock. With the exclusive hold still in place their
    // shared take would not complete.
    held.reset();

    // Another writer changes the document between the read and the write.
    const auto race = [&](value& doc) {
        // The change runs after the read and before the put, so a write made here lands exactly
        // between them. It uses the revision just read and moves the document to its third one,
        // while the update's put still carries the second and loses. "X" stays stored and "Y" is
        // dropped.
        auto rev = std::string(doc.at("_rev").as_string());
        s.bed.write(
            fmt::format(R"({{"_id":"orders:1","_rev":"{}","db_name":"orders","status":"X","tenantId":"T1"}})", rev));
        doc.as_object()["status"] = "Y";
        return true;
    };
    EXPECT_EQ(s.run(store::update_doc_gated(s.writer, "orders:1", race)), store::UpdateOutcome::Conflict);
    EXPECT_EQ(stored("orders:1").at("status"), "X");

    // The error of the read is passed on as it is, before the change is called.
    const auto missing = s.run(store::update_doc_gated(s.writer, "orders:2", approve));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), dorvikdb::DbErrorKind::NotFound);
    // The gate judges the document as edited. The stored one has a known collection, and only the
    // edit makes it refusable.
    const auto refused = s.run(store::update_doc_gated(s.writer, "orders:1", [](value& doc) {
        doc.as_object()["db_name"] = "nope";
        return true;
    }));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), "schema_gate: Bilinmeyen koleksiyon: nope");
}

TEST(StoreLockRule, BusinessDayWritesByIdOrBody) {
    // Either side is enough: the first row has an ordinary body but a day id, the fourth an
    // ordinary id but a day event type. The colon belongs to the prefix, so "business-day-event"
    // alone does not match while "business-day-event:" does. In the last row the event's name is a
    // bare string and not a member of an object, so it does not count.
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        {"business-day-event:d1", R"({"db_name":"tables"})", true},
        {"business-day-event:", R"({})", true},
        {"business-day-event", R"({})", false},
        {"x", R"({"eventType":"business_day_opened"})", true},
        {"x", R"({"db_name":"business_day_events"})", true},
        {"x", R"({"db_name":"tables","eventType":"ticket_opened"})", false},
        {"check-event:x", R"("business_day_opened")", false},
    };
    for (const auto& [id, body, day_write] : cases) {
        EXPECT_EQ(store::is_business_day_write(id, parse(body)), day_write) << id << " " << body;
    }
}

TEST_F(WritesTest, BulkWithoutDayEventsIsOneCallInTheDatabasesOrder) {
    const auto results = bulk(s, {table("tables:b"), table("tables:a")});
    // The ids are deliberately out of alphabetical order, so this also shows that the list is
    // passed on unsorted.
    EXPECT_EQ(s.batches->batches, (std::vector<std::vector<std::string>>{{"tables:b", "tables:a"}}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].id, "tables:b");
    EXPECT_EQ(results[1].id, "tables:a");
}

TEST_F(WritesTest, BulkSplitsAtDayTransitionsAndAnswersInTheCallersOrder) {
    using Batches = std::vector<std::vector<std::string>>;
    struct Split {
        std::string_view name;
        // Opens a day before the write, for the case whose list closes one without opening it.
        bool open_first;
        std::vector<std::string> docs;
        Batches batches;
    };
    const std::string d1 = "business-day-event:d1", d2 = "business-day-event:d2", c1 = "business-day-event:c1";
    // Openings move ahead of the ordinary documents, each in a batch of its own, while a closing
    // keeps its place and cuts the list around it. So A, d1, B becomes {d1}, {A, B}, but A, c1, B
    // becomes {A}, {c1}, {B}. In the last case both openings go first and A, B and C share one
    // batch after them.
    const Split cases[] = {
        {"opening alone", false, {opening("d1")}, {{d1}}},
        {"two openings", false, {opening("d1"), opening("d2")}, {{d1}, {d2}}},
        {"A, opening, B", false, {table("A"), opening("d1"), table("B")}, {{d1}, {"A", "B"}}},
        {"A, closing, B", true, {table("A"), closing("c1", "day-0001"), table("B")}, {{"A"}, {c1}, {"B"}}},
        {"two openings, three others",
         false,
         {table("A"), opening("d1"), table("B"), opening("d2"), table("C")},
         {{d1}, {d2}, {"A", "B", "C"}}},
    };
    for (const auto& c : cases) {
        StoreBed fresh;  // each case on a database of its own
        if (c.open_first) fresh.bed.open_day();
        const auto results = bulk(fresh, c.docs);
        EXPECT_EQ(fresh.batches->batches, c.batches) << c.name;
        ASSERT_EQ(results.size(), c.docs.size()) << c.name;
        for (size_t i = 0; i < c.docs.size(); ++i) {
            // Compared with the caller's list and not with the batches: for A, d1, B the first
            // document written is d1, yet its result must be at index 1.
            EXPECT_EQ(results[i].id, document(c.docs[i]).id) << c.name << " #" << i;
        }
        // A full count of permits means the exclusive hold was given back when the write returned.
        EXPECT_EQ(fresh.writer.business_day_lock->available_permits(), pos_guard::BusinessDayLock::PERMITS);
    }
}

TEST_F(WritesTest, ShortSubReplyEndsTheWriteWithBothNumbersAndKeepsEarlierBatches) {
    // The next bulk reply is cut to no results. The list below splits into {d1} and {A, B}, so the
    // short reply belongs to the opening's batch: one result expected, none received.
    s.bed.adapter->shorten_next_bulk_reply(0);
    std::vector<dorvikdb::Document> docs;
    for (const auto& j : {table("A"), opening("d1"), table("B")}) docs.push_back(document(j));
    const auto short_reply = s.run(store::bulk_write_events(s.writer, std::move(docs)));
    ASSERT_FALSE(short_reply);
    EXPECT_EQ(short_reply.error().kind(), dorvikdb::DbErrorKind::BadRequest);
    EXPECT_EQ(short_reply.error().detail(), "alt _bulk_docs yanıt uzunluğu uyuşmuyor: beklenen=1, gelen=0");
    // "A" comes first in the caller's list but is in the second batch, which must not be sent once
    // the first reply failed the check.
    EXPECT_FALSE(s.run(s.bed.database.get("A")));  // no batch after it

    // A batch that fails leaves the batches before it written.
    StoreBed second;
    // Calls are numbered from the adapter's start, so the count so far is added: plus 1 is the
    // opening's batch, which succeeds, and plus 2 is the batch of A and B, which fails.
    second.bed.adapter->fail_call(AdapterOp::bulk_docs, second.bed.adapter->calls(AdapterOp::bulk_docs) + 2,
                                  dorvikdb::DbError::io("disk"));
    std::vector<dorvikdb::Document> more;
    for (const auto& j : {table("A"), opening("d1"), table("B")}) more.push_back(document(j));
    const auto failed = second.run(store::bulk_write_events(second.writer, std::move(more)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), dorvikdb::DbErrorKind::Io);
    EXPECT_TRUE(second.run(second.bed.database.get("business-day-event:d1")));
    EXPECT_FALSE(second.run(second.bed.database.get("A")));
    // The lock must be free again on the error path too, or the next write would wait for ever.
    EXPECT_EQ(second.writer.business_day_lock->available_permits(), pos_guard::BusinessDayLock::PERMITS);
}

}  // namespace store_writes_test
}  // namespace tezgaro::primary_workers
