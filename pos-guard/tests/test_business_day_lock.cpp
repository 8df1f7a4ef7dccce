// The business-day lock's granting order, and the state read that never writes the closed-days document.
#include "pos_guard/business_day_lock.hpp"
#include "pos_guard/closed_days.hpp"

#include <dorvikdb/testing/forwarding_adapter.hpp>
#include <dorvikdb/testing/store.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace pos_guard {
namespace {

namespace asio = boost::asio;

// One request: once granted, the hold is kept in `guard` until the test drops it.
struct Holder {
    // Dropping the guard is what gives the permits back, so a hold lasts beyond the coroutine that
    // obtained it.
    std::optional<common::async::PermitGuard> guard;
    bool granted() const { return guard.has_value(); }
    void release() { guard.reset(); }
};

// The lock is passed by value, yet its copies share one set of permits, which is why the tests can
// read the count from their own. The Holder is a reference and must outlive the coroutine.
asio::awaitable<void> hold_shared(BusinessDayLock lock, Holder& h) { h.guard.emplace(co_await lock.read()); }

asio::awaitable<void> hold_exclusive(BusinessDayLock lock, Holder& h) {
    h.guard.emplace(co_await lock.write());
    // An exclusive hold takes every permit, so none may be left at this point. It is an EXPECT
    // because gtest's ASSERT macros use a plain return, which a coroutine does not allow.
    EXPECT_EQ(lock.available_permits(), 0u);
}

// Runs what is ready; a context that ran out of work stops, so it is restarted first.
void drain(asio::io_context& io) {
    io.restart();
    // Returns as soon as nothing is ready, so a coroutine still waiting for the lock stays
    // suspended and the test can check that it was not granted.
    io.poll();
}

TEST(BusinessDayLockTest, ExclusiveWaitsForSharedAndBlocksLaterShared) {
    asio::io_context io;
    BusinessDayLock lock;
    // Sized up front: the coroutines keep references to the elements, which growing the vector
    // would invalidate.
    std::vector<Holder> shared(3);
    for (auto& h : shared) asio::co_spawn(io, hold_shared(lock, h), asio::detached);
    drain(io);
    for (auto& h : shared) EXPECT_TRUE(h.granted());
    Holder exclusive;
    Holder fourth;
    asio::co_spawn(io, hold_exclusive(lock, exclusive), asio::detached);
    // Drained before the next spawn so that the exclusive request is already queued when the
    // fourth shared one asks.
    drain(io);
    asio::co_spawn(io, hold_shared(lock, fourth), asio::detached);
    drain(io);
    EXPECT_FALSE(exclusive.granted());
    // Only shared holds are out, yet the newcomer waits behind the queued exclusive. Were it let
    // in, a steady run of shared requests could keep the exclusive one waiting forever.
    EXPECT_FALSE(fourth.granted());
    shared[0].release();
    shared[1].release();
    drain(io);
    // Two of the three shared holds are gone; a single one left is enough to keep the exclusive
    // request out.
    EXPECT_FALSE(exclusive.granted());
    shared[2].release();
    drain(io);
    EXPECT_TRUE(exclusive.granted());
    EXPECT_FALSE(fourth.granted());
    exclusive.release();
    drain(io);
    EXPECT_TRUE(fourth.granted());
    fourth.release();
    io.run();
    // The full count shows that each hold gave back exactly what it took.
    EXPECT_EQ(lock.available_permits(), BusinessDayLock::PERMITS);
}

TEST(BusinessDayLockTest, SharedBehindReleasedExclusiveAreGrantedTogetherUpToNextExclusive) {
    asio::io_context io;
    BusinessDayLock lock;
    Holder first, a, b, second, c;
    asio::co_spawn(io, hold_exclusive(lock, first), asio::detached);
    drain(io);
    // With first holding the lock, the queue becomes a, b, second, c.
    for (Holder* h : {&a, &b}) asio::co_spawn(io, hold_shared(lock, *h), asio::detached);
    asio::co_spawn(io, hold_exclusive(lock, second), asio::detached);
    asio::co_spawn(io, hold_shared(lock, c), asio::detached);
    drain(io);
    first.release();
    drain(io);
    // One release lets in both shared requests at the head of the queue, without b having to wait
    // for a.
    EXPECT_TRUE(a.granted() && b.granted());
    EXPECT_FALSE(second.granted());
    // c could share with a and b, but second stands before it, so it is not allowed to overtake.
    EXPECT_FALSE(c.granted());
    a.release();
    b.release();
    drain(io);
    EXPECT_TRUE(second.granted());
    EXPECT_FALSE(c.granted());
    second.release();
    drain(io);
    EXPECT_TRUE(c.granted());
    c.release();
    io.run();
    EXPECT_EQ(lock.available_permits(), BusinessDayLock::PERMITS);
}

TEST(BusinessDayLockTest, CancelledExclusiveLetsQueuedSharedProceed) {
    asio::io_context io;
    BusinessDayLock lock;
    Holder held, later;
    asio::co_spawn(io, hold_shared(lock, held), asio::detached);
    drain(io);
    asio::cancellation_signal cancel;
    bool cancelled = false;
    Holder never;
    // The completion handler receives the exception that ended the coroutine, or null after a
    // normal end, so a non-null pointer means that the wait was broken off.
    asio::co_spawn(
        io, hold_exclusive(lock, never),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { cancelled = e != nullptr; }));
    drain(io);
    asio::co_spawn(io, hold_shared(lock, later), asio::detached);
    drain(io);
    // Waits only because of the queued exclusive request, since the hold already out is a shared
    // one.
    EXPECT_FALSE(later.granted());
    // A coroutine started by co_spawn reacts to terminal cancellation by default, and that type is
    // included in all.
    cancel.emit(asio::cancellation_type::all);
    drain(io);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(never.granted());
    // Granted while held is still out: the cancelled request has left the queue and no longer
    // blocks those behind it.
    EXPECT_TRUE(later.granted());
    held.release();
    later.release();
    io.run();
    EXPECT_EQ(lock.available_permits(), BusinessDayLock::PERMITS);
}

TEST(ReadBusinessDayState, NeverWritesTheClosedDaysDocument) {
    using dorvikdb::testing::J;
    // No guard is registered on this store, so the closed-days document could only come from the
    // read under test.
    auto adapter = dorvikdb::testing::memory_adapter();
    std::vector<dorvikdb::Document> docs;
    for (auto [id, body] : {std::pair{"business-day-event:o1", R"({"eventType":"business_day_opened",
                                "occurredAt":"2024-05-01T08:00:00Z","db_name":"business_day_events"})"},
                            std::pair{"business-day-event:c1", R"({"eventType":"business_day_closed",
                                "occurredAt":"2024-05-01T20:00:00Z","payload":{"targetOpenEventId":"business-day-event:o1"}})"}}) {
        docs.push_back(dorvikdb::Document{id, std::nullopt, J(body), {}, false});
    }
    dorvikdb::BulkDocsOptions options;
    ASSERT_TRUE(dorvikdb::testing::run(adapter->bulk_docs(docs, options)));
    const auto state = dorvikdb::testing::run(read_business_day_state(*adapter));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state, "closed");
    EXPECT_EQ(state->closedAt, "2024-05-01T20:00:00Z");
    const auto local = dorvikdb::testing::run(adapter->get_local(CLOSED_DAYS_DOC));
    // Stops here if the document exists, because error() below is meaningful only on a failed
    // result.
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().kind(), dorvikdb::DbErrorKind::NotFound);
}

// Counts the calendar's reads: each reads the closed-days document once.
class CalendarReadCounter final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    int calendar_reads = 0;
    dorvikdb::DbResult<boost::json::value> get_local(std::string_view name) override {
        // Counted before forwarding, so a read that finds no document counts as well.
        if (name == CLOSED_DAYS_DOC) ++calendar_reads;
        return inner->get_local(name);
    }
};

// An ASSERT failing in here leaves only this helper; the calling test goes on with the failure
// recorded.
void write(dorvikdb::Adapter& adapter, std::string id, std::string_view body) {
    std::vector<dorvikdb::Document> docs{
        dorvikdb::Document{std::move(id), std::nullopt, dorvikdb::testing::J(body), {}, false}};
    ASSERT_TRUE(dorvikdb::testing::run(adapter.bulk_docs(docs, dorvikdb::BulkDocsOptions{})));
}

TEST(BusinessDayStateReads, ReadTheCalendarAgainOnlyWhenADayEventTheClosedDaysDocumentOrTheStoreMayHaveChangedIt) {
    auto inner = dorvikdb::testing::memory_adapter();
    auto counted = std::make_shared<CalendarReadCounter>(inner);
    // One object serves all the steps below, because the test is about what it remembers from one
    // call to the next.
    BusinessDayStateReads reads;
    // Each answer is the plain read's at that moment; `reads_by_then` is how many calendar reads it took.
    const auto expect_answer = [&](CalendarReadCounter& adapter, int reads_by_then, const char* step) {
        // Goes to the wrapped store directly, so this comparison read does not raise the counter.
        const auto plain = dorvikdb::testing::run(read_business_day_state(*adapter.inner));
        const auto answer = dorvikdb::testing::run(reads.read(adapter));
        ASSERT_TRUE(plain && answer) << step;
        EXPECT_EQ(*answer, *plain) << step;
        // The counter is a running total: the same number in two steps in a row means that the
        // second answer took no calendar read.
        EXPECT_EQ(adapter.calendar_reads, reads_by_then) << step;
    };
    write(*inner, "business-day-event:o1", R"({"eventType":"business_day_opened",
        "occurredAt":"2024-05-01T08:00:00Z","db_name":"business_day_events"})");
    expect_answer(*counted, 1, "the first read");
    expect_answer(*counted, 2, "nothing written: the first read of a store is confirmed once");
    expect_answer(*counted, 2, "nothing written since");
    write(*inner, "check-event:e1", R"({"eventType":"check_opened","aggregateId":"check:1","db_name":"check_events"})");
    expect_answer(*counted, 2, "a check event written");
    write(*inner, "business-day-event:c1", R"({"eventType":"business_day_closed",
        "occurredAt":"2024-05-01T20:00:00Z","payload":{"targetOpenEventId":"business-day-event:o1"}})");
    expect_answer(*counted, 3, "the day closed");
    // This call goes through the counter too; the total of 3 expected below shows that it was
    // answered without another read.
    EXPECT_EQ(dorvikdb::testing::run(reads.read(*counted))->state, "closed");
    write(*inner, "check-event:e2", R"({"eventType":"check_opened","aggregateId":"check:2","db_name":"check_events"})");
    expect_answer(*counted, 3, "a check event after the close");
    // Written beneath the counter, yet noticed: the total goes from 3 to 4, then to 5 for the
    // confirming read, and stays there.
    ASSERT_TRUE(dorvikdb::testing::run(put_closed_days(*inner, closed_days_json(DaySet{}, DayRanges{}))));
    expect_answer(*counted, 4, "the closed-days document written");
    expect_answer(*counted, 5, "and confirmed once");
    expect_answer(*counted, 5, "nothing written since");
    // A new counter starts at zero, so a total of 1 shows that the answer remembered for the first
    // store was not used for this one.
    CalendarReadCounter other(dorvikdb::testing::memory_adapter());
    expect_answer(other, 1, "another store");
    // The first store's state was closed before this, so none here also shows that the two stores
    // are not mixed up.
    EXPECT_EQ(dorvikdb::testing::run(reads.read(other))->state, "none");
}

TEST(BusinessDayStateReads, AnAdministratorsClosedDaysWriteCountedBeforeItLandsIsSeenOnceItHas) {
    auto inner = dorvikdb::testing::memory_adapter();
    BusinessDayStateReads reads;
    ASSERT_EQ(dorvikdb::testing::run(reads.read(*inner))->state, "none");
    // The second read is the confirming one, as in the test above; without a counted write, a
    // further read could be answered from memory.
    ASSERT_EQ(dorvikdb::testing::run(reads.read(*inner))->state, "none");
    // The guard counts the write as it lets it through; a call comes before the document lands.
    note_closed_days_write();
    // This read falls between the count and the landing and rightly still finds nothing. Its
    // answer must not be kept as final, or the document that lands next would be missed.
    ASSERT_EQ(dorvikdb::testing::run(reads.read(*inner))->state, "none");
    auto landed = inner->put_local(CLOSED_DAYS_DOC, closed_days_json(DaySet{"2024-05-01"}, DayRanges{}));
    ASSERT_TRUE(dorvikdb::testing::run(std::move(landed)));
    const auto plain = dorvikdb::testing::run(read_business_day_state(*inner));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->state, "closed");
    // Nothing is counted between the landing and this read, so the earlier count alone has to make
    // it look at the store again.
    EXPECT_EQ(*dorvikdb::testing::run(reads.read(*inner)), *plain);
}

}  // namespace
}  // namespace pos_guard
