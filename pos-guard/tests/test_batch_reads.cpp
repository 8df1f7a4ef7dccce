// A validated write reads each document's record once for its batch and hands it to the write path's lookup,
// the guard and the store's writer; the replies and the stored revisions are those of reading each one apart.
#include "guard_fixture.hpp"
#include "pos_guard/guard.hpp"

#include <dorvikdb/testing/store.hpp>

#include <common/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

namespace pos_guard::batch_reads_test {
namespace {

using dorvikdb::AdapterPtr;
using dorvikdb::Database;
using dorvikdb::DbResult;
using dorvikdb::DocResult;
using dorvikdb::Document;
using dorvikdb::UserCtx;
using dorvikdb::testing::J;
using dorvikdb::testing::run;
using pos_guard::PosGuard;
using pos_guard::register_guard;

// The roles and the open day the guard's other tests write with.
using guard_testing::CLOUD;
using guard_testing::DAY;
using guard_testing::LAN;
using guard_testing::TILL;

// Forwards the batch read as well, and counts every read that looks a document up, apart from the writes.
class CountingReads final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    std::atomic<int> batch_reads{0};
    std::atomic<int> lookups{0};           // get, revs_diff and bulk_get
    std::atomic<int> lookups_at_write{0};  // `lookups` when the last write was handed on

    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> docs, dorvikdb::BulkDocsOptions options) override {
        lookups_at_write = lookups.load();
        return inner->bulk_docs(std::move(docs), std::move(options));
    }

    DbResult<Document> get(std::string_view doc_id, dorvikdb::GetOptions options) override {
        ++lookups;
        return inner->get(doc_id, std::move(options));
    }
    DbResult<dorvikdb::RevsDiffResponse> revs_diff(dorvikdb::RevsDiffRequest request) override {
        ++lookups;
        return inner->revs_diff(std::move(request));
    }
    DbResult<dorvikdb::BulkGetResponse> bulk_get(std::vector<dorvikdb::BulkGetItem> items) override {
        ++lookups;
        return inner->bulk_get(std::move(items));
    }
    DbResult<std::shared_ptr<const dorvikdb::RecordBatch>> read_records(std::vector<std::string> ids) override {
        ++batch_reads;
        return inner->read_records(std::move(ids));
    }
};

std::string hex(char c) { return std::string(32, c); }

std::string check_json(std::string_view id, std::string_view check, std::string_view extra = "") {
    return fmt::format(R"({{"_id":"{}","aggregateId":"{}","businessDayId":"{}","db_name":"check_events",)"
                       R"("eventType":"item_added","occurredAt":"2024-05-01T09:00:00Z","payload":{{"n":1}}{}}})",
                       id, check, DAY, extra);
}

// A guarded database on its own store; `batched` lets the write read its batch's records in one go, otherwise
// every read goes to the store one by one, as before the batch read.
struct Site {
    explicit Site(bool batched)
        : counted(batched ? std::make_shared<CountingReads>(store) : nullptr),
          registered(register_guard(
              Database(counted ? AdapterPtr(counted) : std::make_shared<dorvikdb::testing::ForwardingAdapter>(store)),
              "T1")) {}
    std::shared_ptr<dorvikdb::TlvdAdapter> store = dorvikdb::testing::memory_adapter();
    std::shared_ptr<CountingReads> counted;
    std::pair<Database, std::shared_ptr<PosGuard>> registered;

    std::vector<DocResult> write(const std::vector<std::string>& roles, const std::vector<std::string>& docs,
                                 bool new_edits) {
        std::vector<Document> batch;
        for (const auto& json : docs) {
            auto doc = new_edits ? Document::from_user_json(Document{.body = J(json)}) : Document::from_json(J(json));
            EXPECT_TRUE(doc) << json;
            if (doc) batch.push_back(std::move(*doc));
        }
        const dorvikdb::BulkDocsOptions options{.new_edits = new_edits};
        auto results =
            run(registered.first.with_user_ctx(UserCtx{"writer", roles}).bulk_docs(std::move(batch), options));
        EXPECT_TRUE(results) << (results ? "" : results.error().message());
        return results ? std::move(*results) : std::vector<DocResult>{};
    }
    // Written straight to the store, past the guard.
    void seed(const std::vector<std::string>& docs) {
        std::vector<Document> batch;
        for (const auto& json : docs) batch.push_back(*Document::from_json(J(json)));
        ASSERT_TRUE(run(store->bulk_docs(std::move(batch), dorvikdb::BulkDocsOptions{.new_edits = false})));
    }
    std::string rev_of(const std::string& id) {
        auto doc = run(store->get(id, dorvikdb::GetOptions{}));
        return doc && doc->rev ? doc->rev->to_string() : "";
    }
    // Every leaf of every document with its body and conflicts, and the change log.
    std::string stored_state() {
        dorvikdb::ChangesQuery query;
        query.include_docs = true;
        query.conflicts = true;
        query.all_leaves = true;
        auto changes = run(store->changes(std::move(query)));
        dorvikdb::AllDocsOptions all;
        all.include_docs = true;
        all.conflicts = true;
        auto docs = run(store->all_docs(std::move(all)));
        if (!changes || !docs) return "unreadable";
        return common::json::to_string(to_json(*changes)) + common::json::to_string(to_json(*docs));
    }
};

std::string describe(const std::vector<DocResult>& results) {
    std::string out;
    for (const auto& r : results) {
        out += fmt::format("{} {} {} {} {}\n", r.id, r.rev.value_or("-"), r.ok,
                           r.error ? static_cast<int>(*r.error) : -1, r.reason.value_or("-"));
    }
    return out;
}

TEST(BatchReads, AValidatedWriteAnswersAndStoresAsReadingEachRecordApart) {
    Site apart(false);
    Site batched(true);
    // An event whose winner is a deletion, and a document with two live leaves.
    const std::vector<std::string> seeded = {
        fmt::format(R"({{"_id":"check-event:tomb","_rev":"1-{}","_deleted":true}})", hex('a')),
        fmt::format(R"({{"_id":"note:1","_rev":"2-{}","v":1,"_revisions":{{"start":2,"ids":["{}","{}"]}}}})", hex('b'),
                    hex('b'), hex('a')),
        fmt::format(R"({{"_id":"note:1","_rev":"2-{}","v":2,"_revisions":{{"start":2,"ids":["{}","{}"]}}}})", hex('c'),
                    hex('c'), hex('a')),
    };
    apart.seed(seeded);
    batched.seed(seeded);

    struct Step {
        const std::vector<std::string>* roles;
        bool new_edits;
        std::function<std::vector<std::string>(Site&)> docs;
    };
    const std::vector<Step> steps = {
        {&TILL, true,
         [](Site&) {
             return std::vector<std::string>{
                 fmt::format(R"({{"_id":"{}","eventType":"business_day_opened",)"
                             R"("occurredAt":"2024-05-01T08:00:00Z","db_name":"business_day_events"}})",
                             DAY)};
         }},
        // New events, a refused tenant and primary-only write, an id twice in one batch, a tombstoned event id.
        {&LAN, true,
         [](Site&) {
             return std::vector<std::string>{check_json("check-event:1", "c1"),
                                             check_json("check-event:2", "c1"),
                                             R"({"_id":"order:1","tenantId":"T1","n":1})",
                                             R"({"_id":"order:2","tenantId":"T2"})",
                                             R"({"_id":"report:1","db_name":"reports"})",
                                             check_json("check-event:1", "c1"),
                                             check_json("check-event:tomb", "c1")};
         }},
        // Rewrites, a mutation, conflicts without and with a stale revision, a deletion, the losing leaf and an
        // inner revision of a conflicted document.
        {&LAN, true,
         [](Site& site) {
             const auto rev1 = site.rev_of("check-event:1");
             const auto order = site.rev_of("order:1");
             return std::vector<std::string>{
                 check_json("check-event:1", "c1", fmt::format(R"(,"_rev":"{}")", rev1)),
                 check_json("check-event:2", "c2", fmt::format(R"(,"_rev":"{}")", site.rev_of("check-event:2"))),
                 R"({"_id":"order:1","tenantId":"T1","n":2})",
                 fmt::format(R"({{"_id":"order:1","_rev":"1-{}","n":3}})", hex('f')),
                 fmt::format(R"({{"_id":"order:1","_rev":"{}","_deleted":true}})", order),
                 fmt::format(R"({{"_id":"note:1","_rev":"2-{}","v":3}})", hex('b')),
                 fmt::format(R"({{"_id":"note:1","_rev":"1-{}","v":4}})", hex('a')),
                 R"({"_id":"order:1","tenantId":"T1","n":4})"};
         }},
        // Replicated revisions: new, already held, a new branch with its stored ancestor, a deletion stub.
        {&LAN, false,
         [](Site& site) {
             return std::vector<std::string>{
                 fmt::format(R"({{"_id":"check-event:r1","_rev":"1-{}","aggregateId":"c3","businessDayId":"{}",)"
                             R"("db_name":"check_events","eventType":"item_added","payload":{{}}}})",
                             hex('d'), DAY),
                 fmt::format(R"({{"_id":"check-event:1","_rev":"{}","aggregateId":"c1"}})",
                             site.rev_of("check-event:1")),
                 fmt::format(
                     R"({{"_id":"note:1","_rev":"3-{}","v":5,"_revisions":{{"start":3,"ids":["{}","{}","{}"]}}}})",
                     hex('e'), hex('e'), hex('c'), hex('a')),
                 fmt::format(R"({{"_id":"note:2","_rev":"1-{}","_deleted":true}})", hex('e')),
                 fmt::format(R"({{"_id":"check-event:2","_rev":"2-{}","_deleted":true,)"
                             R"("_revisions":{{"start":2,"ids":["{}","{}"]}}}})",
                             hex('e'), hex('e'), site.rev_of("check-event:2").substr(2))};
         }},
        {&CLOUD, false,
         [](Site&) {
             return std::vector<std::string>{
                 fmt::format(R"({{"_id":"check-event:tomb","_rev":"2-{}","aggregateId":"c9",)"
                             R"("_revisions":{{"start":2,"ids":["{}","{}"]}}}})",
                             hex('9'), hex('9'), hex('a'))};
         }},
    };
    int refused = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        const auto expected = apart.write(*step.roles, step.docs(apart), step.new_edits);
        const auto got = batched.write(*step.roles, step.docs(batched), step.new_edits);
        EXPECT_EQ(describe(got), describe(expected)) << "step " << i;
        refused += static_cast<int>(std::ranges::count_if(expected, [](const DocResult& r) { return !r.ok; }));
    }
    EXPECT_EQ(batched.stored_state(), apart.stored_state());
    // The table above reaches refusals and conflicts, not only writes that pass.
    EXPECT_GE(refused, 8);
}

TEST(BatchReads, AValidatedWriteReadsEachRecordOnce) {
    Site site(true);
    site.write(TILL,
               {fmt::format(R"({{"_id":"{}","eventType":"business_day_opened",)"
                            R"("occurredAt":"2024-05-01T08:00:00Z","db_name":"business_day_events"}})",
                            DAY),
                R"({"_id":"order:1","tenantId":"T1"})"},
               true);
    // The first check event builds the business-day view, which stores its closed days: a commit between a
    // batch read and its write, after which the writer reads again.
    site.write(LAN, {check_json("check-event:first", "c1")}, true);
    const std::string order = site.rev_of("order:1");

    struct Case {
        const char* name;
        bool new_edits;
        std::vector<std::string> docs;
    };
    std::vector<std::string> events;
    std::vector<std::string> replicated;
    for (int i = 0; i < 10; ++i) {
        events.push_back(check_json(fmt::format("check-event:n{}", i), "c1"));
        replicated.push_back(fmt::format(R"({{"_id":"check-event:r{}","_rev":"1-{}","aggregateId":"c2",)"
                                         R"("businessDayId":"{}","db_name":"check_events","eventType":"item_added"}})",
                                         i, hex('a' + static_cast<char>(i % 6)), DAY));
    }
    events.push_back(fmt::format(R"({{"_id":"order:1","_rev":"{}","tenantId":"T1","n":2}})", order));
    const Case cases[] = {{"new edits", true, events}, {"replicated", false, replicated}};
    for (const auto& c : cases) {
        const int lookups = site.counted->lookups;
        const int batches = site.counted->batch_reads;
        const uint64_t writer_reads = site.store->write_record_reads();
        const auto results = site.write(LAN, c.docs, c.new_edits);
        ASSERT_EQ(results.size(), c.docs.size()) << c.name;
        for (const auto& r : results) EXPECT_TRUE(r.ok) << c.name << " " << r.id << " " << r.reason.value_or("");
        EXPECT_EQ(site.counted->batch_reads - batches, 1) << c.name;
        // Before the write reaches the store; the guard's after-write pass then reads what was written.
        EXPECT_EQ(site.counted->lookups_at_write - lookups, 0) << c.name;
        EXPECT_EQ(site.store->write_record_reads() - writer_reads, 0u) << c.name;
    }
}

}  // namespace
}  // namespace pos_guard::batch_reads_test
