// The shared check-event cache: the full load's call order, the incremental refresh, the rows it applies or
// skips, and what a failed refresh leaves behind.
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"
#include "primary_workers/tests/store_bed.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

namespace tezgaro::primary_workers {
namespace {

using testing::StoreBed;
using tezgaro::testing::AdapterOp;

constexpr std::string_view ADDED = R"({"lineId":"l1","productId":"p1","quantity":1,"unitPrice":100})";

std::vector<std::string> snapshot_ids(const CheckEventsSnapshot& snapshot) { return testing::ids_of(snapshot->copy()); }

struct CacheTest : ::testing::Test {
    StoreBed s;

    CheckEventsSnapshot refresh() {
        auto snapshot = s.run(store::refresh_check_event_cache(s.context));
        EXPECT_TRUE(snapshot) << (snapshot ? "" : snapshot.error().message());
        return snapshot ? *snapshot : nullptr;
    }
    dorvikdb::DbError refresh_error() {
        auto snapshot = s.run(store::refresh_check_event_cache(s.context));
        EXPECT_FALSE(snapshot);
        return snapshot ? dorvikdb::DbError::conflict() : snapshot.error();
    }
    CheckEventCache& cache() { return *s.context.check_event_cache->cache; }
    void add_event(std::string_view op) { s.bed.write_check_event(op, "c1", "ticket_line_added", ADDED); }
};

TEST_F(CacheTest, EmptyDatabaseCompletesTheFullLoadInInfoPrefixChangesOrder) {
    const auto seq = s.bed.update_seq();
    const auto snapshot = refresh();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->empty());
    EXPECT_TRUE(cache().loaded);
    // The sequence first, the calendar and one projected walk, then the changes since that sequence, and the
    // start state kept for the next start (no calendar beside it: without a closed-days document none is kept).
    // The walk is the db_name index's first load too: one walk of history for both.
    auto calls = s.recorder->calls();
    EXPECT_EQ(calls.front(), "info");
    ASSERT_EQ(calls.back(), "put_local");
    calls.pop_back();
    EXPECT_EQ(calls.back(), "changes");
    ASSERT_FALSE(s.recorder->changes_since.empty());
    EXPECT_EQ(s.recorder->changes_since.back(), seq);
    ASSERT_EQ(s.recorder->listings.size(), 1u);
    const auto& listing = s.recorder->listings.back();
    ASSERT_TRUE(listing.prefilter);
    EXPECT_EQ(listing.prefilter->members,
              (std::vector<std::string>{"_id", "aggregateId", "businessDayId", "checkId", "db_name", "status"}));
    EXPECT_FALSE(listing.start_key);
    EXPECT_TRUE(listing.include_docs);
    EXPECT_TRUE(cache().db_names.loaded);
    EXPECT_EQ(cache().db_names.last_seq, seq);
    EXPECT_FALSE(s.context.check_event_cache->mutex.is_locked());
}

TEST_F(CacheTest, UnchangedSequenceCostsOneInfoCallAndHandsOutTheSameSnapshot) {
    s.bed.open_day();
    add_event("op-00001");
    const auto first = refresh();
    s.recorder->clear_calls();
    const auto second = refresh();
    EXPECT_EQ(s.recorder->calls(), std::vector<std::string>{"info"});
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(snapshot_ids(second), std::vector<std::string>{"check-event:op-00001"});
}

TEST_F(CacheTest, NewAndDeletedEventsReachTheNextRefreshWithoutChangingOlderSnapshots) {
    s.bed.open_day();
    add_event("op-00001");
    const auto before = refresh();
    const size_t full_load = s.recorder->count("all_docs");
    add_event("op-00002");
    const auto with_new = refresh();
    EXPECT_EQ(snapshot_ids(with_new), (std::vector<std::string>{"check-event:op-00001", "check-event:op-00002"}));
    EXPECT_EQ(snapshot_ids(before), std::vector<std::string>{"check-event:op-00001"});
    EXPECT_EQ(s.recorder->count("all_docs"), full_load);  // incremental: no second prefix read
    // A deleted row, as a replicated deletion arrives.
    s.recorder->edit_changes = [](dorvikdb::ChangesResponse& reply) {
        reply.results.push_back(dorvikdb::ChangeRow{.id = "check-event:op-00001", .deleted = true});
    };
    s.bed.write(R"({"_id":"tables:1","db_name":"tables"})");
    EXPECT_EQ(snapshot_ids(refresh()), std::vector<std::string>{"check-event:op-00002"});
    EXPECT_EQ(snapshot_ids(with_new).size(), 2u);
}

TEST_F(CacheTest, DeletedBodyAndBodylessRowsAreAppliedByTheirRules) {
    s.bed.open_day();
    add_event("op-00001");
    add_event("op-00002");
    add_event("op-00003");
    refresh();
    // Rows as a peer might send them: op-00001 with a `_deleted` body, op-00002 without a body whose read says
    // NotFound, op-00003 without a body that reads fine.
    s.recorder->edit_changes = [](dorvikdb::ChangesResponse& reply) {
        reply.results.clear();
        dorvikdb::ChangeRow deleted{.id = "check-event:op-00001"};
        deleted.doc = boost::json::object{{"_deleted", true}};
        reply.results.push_back(deleted);
        reply.results.push_back(dorvikdb::ChangeRow{.id = "check-event:op-00002"});
        reply.results.push_back(dorvikdb::ChangeRow{.id = "check-event:op-00003"});
    };
    s.bed.write(R"({"_id":"tables:1","db_name":"tables"})");  // moves the sequence
    const uint64_t gets = s.bed.adapter->calls(AdapterOp::get);
    s.bed.adapter->fail_call(AdapterOp::get, gets + 1, dorvikdb::DbError::not_found("missing"));
    const auto snapshot = refresh();
    EXPECT_EQ(snapshot_ids(snapshot), std::vector<std::string>{"check-event:op-00003"});
    EXPECT_EQ((*snapshot)[0].at("_id"), "check-event:op-00003");
    EXPECT_EQ((*snapshot)[0].at("eventType"), "ticket_line_added");
}

TEST_F(CacheTest, FailedBodylessReadFailsTheRefreshAndKeepsLastSeq) {
    s.bed.open_day();
    add_event("op-00001");
    refresh();
    const auto kept = cache().last_seq;
    s.recorder->edit_changes = [](dorvikdb::ChangesResponse& reply) {
        for (auto& row : reply.results) row.doc.reset();
    };
    add_event("op-00002");
    const uint64_t gets = s.bed.adapter->calls(AdapterOp::get);
    s.bed.adapter->fail_call(AdapterOp::get, gets + 1, dorvikdb::DbError::io("disk"));
    EXPECT_EQ(refresh_error().kind(), dorvikdb::DbErrorKind::Io);
    EXPECT_EQ(cache().last_seq, kept);
    EXPECT_TRUE(cache().loaded);
    EXPECT_FALSE(s.context.check_event_cache->mutex.is_locked());
    // The next refresh reads the same changes again.
    EXPECT_EQ(snapshot_ids(refresh()), (std::vector<std::string>{"check-event:op-00001", "check-event:op-00002"}));
    EXPECT_EQ(s.recorder->changes_since.back(), kept);
}

TEST_F(CacheTest, FailedFullLoadLeavesTheCacheUnloaded) {
    s.bed.open_day();
    add_event("op-00001");
    s.bed.adapter->fail_call(AdapterOp::changes, s.bed.adapter->calls(AdapterOp::changes) + 1,
                             dorvikdb::DbError::io("disk"));
    EXPECT_EQ(refresh_error().kind(), dorvikdb::DbErrorKind::Io);
    EXPECT_FALSE(cache().loaded);
    EXPECT_FALSE(s.context.check_event_cache->mutex.is_locked());
    // The business days the set read for this store state are not listed again; the rest of the load is.
    const auto listings_of_days = [&](bool days) {
        return std::ranges::count_if(s.recorder->listings, [&](const dorvikdb::AllDocsOptions& listing) {
            return (listing.start_key && listing.start_key->starts_with("business-day-event:")) == days;
        });
    };
    const auto failed_load = listings_of_days(false);
    EXPECT_EQ(listings_of_days(true), 1);
    EXPECT_EQ(snapshot_ids(refresh()), std::vector<std::string>{"check-event:op-00001"});
    EXPECT_EQ(listings_of_days(false), 2 * failed_load);  // the whole load again
    EXPECT_EQ(listings_of_days(true), 1);
}

TEST_F(CacheTest, RowsOfOtherIdsAreIgnoredAndDoNotRebuildTheSnapshot) {
    s.bed.open_day();
    add_event("op-00001");
    const auto before = refresh();
    s.recorder->edit_changes = [](dorvikdb::ChangesResponse& reply) {
        for (auto& row : reply.results) {
            dorvikdb::ChangeRow odd = row;
            odd.id = "check-event";  // ends before the colon
            reply.results.push_back(std::move(odd));
            break;
        }
        dorvikdb::ChangeRow letter{.id = "check-events:x"};
        letter.doc = boost::json::object{{"db_name", "check_events"}};
        reply.results.push_back(std::move(letter));
    };
    s.bed.write(R"({"_id":"kitchen-ticket:k1","db_name":"tables"})");
    const auto after = refresh();
    EXPECT_EQ(before.get(), after.get());
    EXPECT_EQ(snapshot_ids(after), std::vector<std::string>{"check-event:op-00001"});
}

TEST_F(CacheTest, RefreshWaitsForTheMutexBeforeAnyDatabaseCall) {
    auto held = s.context.check_event_cache->mutex.try_lock_guard();
    ASSERT_TRUE(held);
    std::optional<store::StoreResult<CheckEventsSnapshot>::value_type> result;
    boost::asio::co_spawn(
        s.bed.io,
        [&]() -> boost::asio::awaitable<void> { result = co_await store::refresh_check_event_cache(s.context); },
        boost::asio::detached);
    s.bed.settle();
    EXPECT_FALSE(result);
    EXPECT_TRUE(s.recorder->calls().empty());
    held.reset();
    s.bed.settle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

TEST_F(CacheTest, CheckEventPrefixIsACopyOfTheCacheAndOtherPrefixesReadEveryTime) {
    s.bed.open_day();
    add_event("op-00001");
    auto first = s.run(store::docs_by_id_prefix(s.context, "check-event:"));
    auto second = s.run(store::docs_by_id_prefix(s.context, "check-event:"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(testing::ids_of(*second), std::vector<std::string>{"check-event:op-00001"});
    const size_t full_load = s.recorder->count("all_docs");
    ASSERT_TRUE(s.run(store::docs_by_id_prefix(s.context, "marketplace-event:")));
    ASSERT_TRUE(s.run(store::docs_by_id_prefix(s.context, "marketplace-event:")));
    EXPECT_EQ(s.recorder->count("all_docs"), full_load + 2);
}

TEST_F(CacheTest, CachedPrefixNeverAnswersOtherThanThePrefixReadAcrossWritesAndDeletions) {
    testing::RevisedWrites writes{s};
    const auto put = [&](std::string_view id, std::string_view members) { writes.put(id, members); };
    const auto remove = [&](std::string_view id) { writes.remove(id); };
    const auto expect_same = [&](std::string_view step) {
        const auto read = s.run(store::fetch_docs_by_id_prefix(s.context, "kitchen-ticket:"));
        const auto cached = s.run(store::refresh_prefix_docs(s.context, "kitchen-ticket:"));
        ASSERT_TRUE(read && cached) << step;
        EXPECT_EQ((*cached)->copy(), *read) << step;
    };
    put("kitchen-ticket:b", R"("db_name":"kitchen_tickets","n":1)");
    put("kitchen-ticket", R"("db_name":"tables")");
    expect_same("first load");
    put("kitchen-ticket:a", R"("db_name":"kitchen_tickets")");
    put("kitchen-ticket;", R"("db_name":"tables")");
    put("kitchen-ticketx:1", R"("db_name":"tables")");
    expect_same("neighbours of the range");
    put("kitchen-ticket:b", R"("db_name":"kitchen_tickets","n":2)");
    expect_same("updated");
    remove("kitchen-ticket:a");
    expect_same("deleted");
    put("kitchen-ticket:a", R"("db_name":"kitchen_tickets","again":true)");
    expect_same("written again after its deletion");
    // The check events keep a cache of their own.
    EXPECT_EQ(s.context.check_event_cache->cache->docs.size(), 0u);
    // Five range reads to compare with, the tickets' load and the check events' (which say whose tickets are held).
    EXPECT_EQ(s.recorder->count("all_docs"), 7u);
}

TEST_F(CacheTest, OneChangesReadServesEveryCacheOfTheSetAtTheSameSequence) {
    s.bed.open_day();
    add_event("op-00001");
    const auto tickets = [&] {
        auto cached = s.run(store::refresh_prefix_docs(s.context, "kitchen-ticket:"));
        EXPECT_TRUE(cached);
        return cached ? testing::ids_of((*cached)->copy()) : std::vector<std::string>();
    };
    const auto tables = [&] {
        auto found = s.run(store::find_by_db_name(s.context, "tables", 100));
        EXPECT_TRUE(found);
        return found ? testing::ids_of(*found) : std::vector<std::string>();
    };
    refresh();
    tickets();
    tables();

    s.bed.write(R"({"_id":"kitchen-ticket:k1","db_name":"kitchen_tickets"})");
    s.bed.write(R"({"_id":"t1","db_name":"tables"})");
    add_event("op-00002");
    s.recorder->clear_calls();
    EXPECT_EQ(snapshot_ids(refresh()), (std::vector<std::string>{"check-event:op-00001", "check-event:op-00002"}));
    EXPECT_EQ(tickets(), std::vector<std::string>{"kitchen-ticket:k1"});
    EXPECT_EQ(tables(), std::vector<std::string>{"t1"});
    // The tickets ask the check events first, which say whose tickets are held.
    EXPECT_EQ(s.recorder->calls(), (std::vector<std::string>{"info", "changes", "info", "info", "info", "all_docs"}));

    // A row without its body is read only for the cache that asked; the others read for themselves.
    s.recorder->edit_changes = [](dorvikdb::ChangesResponse& reply) {
        for (auto& row : reply.results) row.doc.reset();
    };
    s.bed.write(R"({"_id":"kitchen-ticket:k2","db_name":"kitchen_tickets"})");
    s.bed.write(R"({"_id":"t2","db_name":"tables"})");
    add_event("op-00003");
    s.recorder->clear_calls();
    EXPECT_EQ(snapshot_ids(refresh()).size(), 3u);
    EXPECT_EQ(s.recorder->count("get"), 1u);  // op-00003 alone
    EXPECT_EQ(tickets(), (std::vector<std::string>{"kitchen-ticket:k1", "kitchen-ticket:k2"}));
    EXPECT_EQ(tables(), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(s.recorder->count("changes"), 3u);
}


// A snapshot is grown from the one before and the ids changed since, when a reader asks for it: it must list
// what the store's read of the prefix lists, in its order, however the changes came (several change reads, some
// made for another cache, new ids before, between and after the held ones, changes in place, deletions), must
// say it only grew exactly when it did, and must leave every older snapshot as it was.
TEST_F(CacheTest, SnapshotGrownFromChangesIsNeverStaleOrReordered) {
    constexpr std::string_view PREFIX = "kitchen-ticket:";
    testing::RevisedWrites writes{s};
    std::mt19937 random(97);
    const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const auto read_whole = [&] {
        auto read = s.run(store::fetch_docs_by_id_prefix(s.context, std::string(PREFIX)));
        EXPECT_TRUE(read);
        return read ? *read : std::vector<boost::json::value>();
    };
    for (int n = 0; n < 40; ++n) writes.put(fmt::format("{}{:04}", PREFIX, pick(10000)), R"("n":0)");
    auto first = s.run(store::refresh_prefix_docs(s.context, PREFIX));
    ASSERT_TRUE(first);
    CheckEventsSnapshot previous = *first;
    std::vector<std::pair<CheckEventsSnapshot, std::vector<boost::json::value>>> older;
    bool grown = false;
    bool rebuilt = false;
    for (int round = 1; round <= 150; ++round) {
        // Now and then a change too wide to grow from.
        const size_t changes = 1 + pick(round % 25 == 0 ? 80 : 4);
        bool only_added = true;
        for (size_t change = 0; change < changes; ++change) {
            const size_t what = writes.revs.empty() ? 0 : pick(4);
            if (what <= 1) {
                const std::string id = fmt::format("{}{:04}", PREFIX, pick(10000));
                if (writes.revs.contains(id)) only_added = false;
                writes.put(id, fmt::format(R"("n":{})", round));
                continue;
            }
            auto at = writes.revs.begin();
            std::advance(at, static_cast<std::ptrdiff_t>(pick(writes.revs.size())));
            const std::string id = at->first;
            only_added = false;
            if (what == 2) {
                writes.put(id, fmt::format(R"("n":{},"changed":true)", round));
            } else {
                writes.remove(id);
            }
            // The check events' refresh reads the changes for the tickets too, and builds no snapshot of them.
            if (round % 3 == 0) refresh();
        }
        const auto expected = read_whole();
        auto cached = s.run(store::refresh_prefix_docs(s.context, PREFIX));
        ASSERT_TRUE(cached) << round;
        EXPECT_EQ((*cached)->copy(), expected) << "round " << round;
        EXPECT_EQ((*cached)->extends(*previous), only_added) << "round " << round;
        grown = grown || (*cached)->links() > 0;
        rebuilt = rebuilt || ((*cached)->links() == 0 && previous->links() > 0);
        if (round % 10 == 0) older.emplace_back(*cached, expected);
        previous = *cached;
    }
    // Both ways of building were taken.
    EXPECT_TRUE(grown);
    EXPECT_TRUE(rebuilt);
    for (const auto& [snapshot, docs] : older) EXPECT_EQ(snapshot->copy(), docs);

    // Changes the check events' refreshes read for the tickets while no reader asks for them: the ids they name
    // are not gathered past what a snapshot grows by, and the snapshot asked for at last is whole and current.
    const size_t held = previous->size();
    for (size_t n = 0; n < held / 4 + 100; ++n) {
        writes.put(fmt::format("{}{:04}", PREFIX, pick(10000)), R"("late":true)");
        refresh();
    }
    EXPECT_LE(cache().other_prefixes.at(std::string(PREFIX)).unsnapped.size(), held / 4 + 64);
    const auto expected = read_whole();
    auto last = s.run(store::refresh_prefix_docs(s.context, PREFIX));
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)->copy(), expected);
}

}  // namespace
}  // namespace tezgaro::primary_workers
