/*
 * Checks who gets an RwLock, and when, by letting coroutines on an io_context ask for shared and
 * exclusive holds. A shared hold takes one permit and an exclusive one takes all of them. Granted
 * guards are parked in Holds, and a test releases a hold by destroying its guard there. The next
 * waiter resumes only when the context runs again, so the tests call drain(io) between a release
 * and the check of the grants. The last test uses one lock from four threads.
 */
#include "common/async/rw_lock.hpp"

#include "common/testing/coroutines.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;

using common::async::RwLock;
using common::async::RwLockReadGuard;
using common::async::RwLockWriteGuard;
using common::testing::drain;

namespace {

// Records when each request was granted and keeps its guard until the test lets go.
struct Holds {
    std::vector<std::string> granted;
    // Optional, so that a test can release one guard by index without shifting the others; the
    // index is the order of grant among the shared holds.
    std::vector<std::optional<RwLockReadGuard>> reads;
    std::vector<std::optional<RwLockWriteGuard>> writes;
};

void spawn_read(asio::io_context& io, RwLock lock, Holds& h, std::string name) {
    asio::co_spawn(
        io,
        [](RwLock l, Holds& holds, std::string n) -> asio::awaitable<void> {
            // The lock and the name are parameters and not captures: parameters live in the
            // coroutine frame, while the lambda object is gone once the coroutine is spawned.
            // Holds goes in by reference and must outlive the run.
            auto g = co_await l.read();
            holds.granted.push_back(n);
            // Moving the guard out keeps the hold after the coroutine ends; left in g it would be
            // released right here.
            holds.reads.emplace_back(std::move(g));
        }(lock, h, std::move(name)),
        asio::detached);
}

void spawn_write(asio::io_context& io, RwLock lock, Holds& h, std::string name) {
    asio::co_spawn(
        io,
        [](RwLock l, Holds& holds, std::string n) -> asio::awaitable<void> {
            auto g = co_await l.write();
            holds.granted.push_back(n);
            holds.writes.emplace_back(std::move(g));
        }(lock, h, std::move(name)),
        asio::detached);
}

TEST(AsyncRwLock, SharedHoldsCoexistAndTheExclusiveOneWaitsForAllOfThem) {
    asio::io_context io;
    RwLock lock;
    Holds h;
    for (const char* n : {"r1", "r2", "r3"}) spawn_read(io, lock, h, n);
    drain(io);
    ASSERT_EQ(h.granted, (std::vector<std::string>{"r1", "r2", "r3"}));

    spawn_write(io, lock, h, "w");
    spawn_read(io, lock, h, "r4");
    drain(io);
    // The exclusive request is queued and the later shared one may not overtake it.
    EXPECT_EQ(h.granted.size(), 3u);
    EXPECT_EQ(lock.queued(), 2u);

    h.reads[0].reset();
    h.reads[1].reset();
    drain(io);
    EXPECT_EQ(h.granted.size(), 3u);
    // The writer needs the whole set of permits, so two of three releases were not enough and this
    // third one lets it in.
    h.reads[2].reset();
    drain(io);
    ASSERT_EQ(h.granted.size(), 4u);
    EXPECT_EQ(h.granted[3], "w");

    h.writes[0].reset();
    drain(io);
    ASSERT_EQ(h.granted.size(), 5u);
    EXPECT_EQ(h.granted[4], "r4");
    h.reads[3].reset();
    EXPECT_EQ(lock.available_permits(), RwLock::MAX_PERMITS);
}

TEST(AsyncRwLock, ReleasedExclusiveHoldGrantsTheSharedBatchUpToTheNextExclusiveRequest) {
    asio::io_context io;
    RwLock lock;
    Holds h;
    spawn_write(io, lock, h, "w1");
    drain(io);
    spawn_read(io, lock, h, "r1");
    spawn_read(io, lock, h, "r2");
    spawn_write(io, lock, h, "w2");
    spawn_read(io, lock, h, "r3");
    drain(io);
    // Frees all permits: r1 and r2 take one each, then w2 is next and ends the batch, so r3 stays
    // behind it although it is a shared request.
    h.writes[0].reset();
    drain(io);
    EXPECT_EQ(h.granted, (std::vector<std::string>{"w1", "r1", "r2"}));
    // w2 already collected every permit that was left and waits only for the two shared holds.
    EXPECT_EQ(lock.available_permits(), 0u);
    h.reads.clear();
    drain(io);
    EXPECT_EQ(h.granted, (std::vector<std::string>{"w1", "r1", "r2", "w2"}));
    h.writes.clear();
    drain(io);
    EXPECT_EQ(h.granted.back(), "r3");
}

TEST(AsyncRwLock, CancelledExclusiveWaiterFreesTheQueueBehindIt) {
    asio::io_context io;
    RwLock lock;
    Holds h;
    spawn_read(io, lock, h, "r1");
    spawn_read(io, lock, h, "r2");
    drain(io);

    asio::cancellation_signal cancel_writer;
    boost::system::error_code writer_result;
    lock.async_acquire(lock.max_permits(),
                       asio::bind_cancellation_slot(cancel_writer.slot(),
                                                    asio::bind_executor(io, [&](auto ec) { writer_result = ec; })));
    spawn_read(io, lock, h, "r3");
    spawn_read(io, lock, h, "r4");
    drain(io);
    EXPECT_EQ(h.granted.size(), 2u);
    // The waiting writer took every free permit when it queued.
    EXPECT_EQ(lock.available_permits(), 0u);

    // The writer hands back what it had collected, the total less the two permits of r1 and r2,
    // and r3 and r4 then get one each.
    cancel_writer.emit(asio::cancellation_type::terminal);
    drain(io);
    EXPECT_EQ(writer_result, asio::error::operation_aborted);
    EXPECT_EQ(h.granted, (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
    EXPECT_EQ(lock.queued(), 0u);
    h.reads.clear();
    EXPECT_EQ(lock.available_permits(), RwLock::MAX_PERMITS);
}

TEST(AsyncRwLock, CancelledCoroutineWaitingForTheWriteHoldGivesItsPermitsBack) {
    asio::io_context io;
    RwLock lock;
    Holds h;
    spawn_read(io, lock, h, "r1");
    drain(io);
    asio::cancellation_signal sig;
    std::exception_ptr writer_error;
    asio::co_spawn(
        io, [](RwLock l) -> asio::awaitable<void> { auto g = co_await l.write(); }(lock),
        asio::bind_cancellation_slot(sig.slot(), [&](std::exception_ptr e) { writer_error = e; }));
    drain(io);
    EXPECT_EQ(lock.available_permits(), 0u);
    sig.emit(asio::cancellation_type::terminal);
    drain(io);
    ASSERT_TRUE(writer_error);
    // One permit short of the total: r1 still has its shared hold, and the cancelled writer kept
    // nothing.
    EXPECT_EQ(lock.available_permits(), RwLock::MAX_PERMITS - 1);
    h.reads.clear();
    EXPECT_EQ(lock.available_permits(), RwLock::MAX_PERMITS);
}

TEST(AsyncRwLock, TryVariantsRespectHoldsAndTheQueue) {
    asio::io_context io;
    // With three permits r takes one and leaves two, too few for try_write(), which fails instead
    // of waiting.
    RwLock lock(3);
    auto r = lock.try_read();
    ASSERT_TRUE(r);
    EXPECT_FALSE(lock.try_write());
    Holds h;
    spawn_write(io, lock, h, "w");
    drain(io);
    // A shared permit is free, but a request is queued: no overtaking.
    EXPECT_FALSE(lock.try_read());
    r.reset();
    drain(io);
    EXPECT_EQ(h.granted, std::vector<std::string>{"w"});
    h.writes.clear();
    EXPECT_TRUE(lock.try_write());
}

TEST(AsyncRwLock, GuardOutlivesTheHandleItCameFrom) {
    std::optional<RwLockWriteGuard> g;
    {
        RwLock lock;
        g = lock.try_write();
        ASSERT_TRUE(g);
        EXPECT_EQ(g->permits(), RwLock::MAX_PERMITS);
    }
    g.reset();
}

// Readers and writers from several threads: writers must see no reader and no other writer.
struct Census {
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> broken{false};
    // A plain int: the lock alone has to order the accesses, so lost increments would show up in
    // the final sum.
    int shared_value = 0;
};

asio::awaitable<void> exercise(RwLock l, Census& c, bool writer) {
    for (int i = 0; i < 100; ++i) {
        if (writer) {
            auto g = co_await l.write();
            // fetch_add returns the count before the addition, so anything but 0 means another
            // writer is inside.
            if (c.writers.fetch_add(1) != 0 || c.readers.load() != 0) c.broken = true;
            ++c.shared_value;
            co_await common::testing::yield();
            c.writers.fetch_sub(1);
        } else {
            auto g = co_await l.read();
            // Both sides register first and look at the other counter afterwards, so of an
            // overlapping reader and writer at least one notices the other.
            c.readers.fetch_add(1);
            if (c.writers.load() != 0) c.broken = true;
            [[maybe_unused]] volatile int seen = c.shared_value;
            co_await common::testing::yield();
            c.readers.fetch_sub(1);
        }
    }
}

TEST(AsyncRwLock, ExclusiveHoldsExcludeEverythingAcrossThreads) {
    asio::io_context io;
    RwLock lock;
    Census c;
    // t % 4 == 0 picks 0, 4, ... 28, which makes 8 writers and 24 readers. They are spawned before
    // the threads start, as run() returns at once when there is no work.
    for (int t = 0; t < 32; ++t) asio::co_spawn(io, exercise(lock, c, t % 4 == 0), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(c.broken);
    EXPECT_EQ(c.shared_value, 8 * 100);
    EXPECT_EQ(lock.available_permits(), RwLock::MAX_PERMITS);
}

}  // namespace
