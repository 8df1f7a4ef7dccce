/*
 * Checks a bounded channel with many senders and one receiver, both through the immediate calls
 * and through coroutines that wait for room or for a value. A refused send returns the value along
 * with the reason. The receiver sees closed only when the queue is empty and either all senders
 * are gone or it closed the channel itself. Receive loops therefore end only if the test also
 * gives up its own sender, which it does by moving it into a block that ends at once.
 */
#include "common/async/channel.hpp"

#include "common/testing/coroutines.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;

using common::async::make_channel;
using common::async::Receiver;
using common::async::Sender;
using common::async::SendErrc;
using common::async::TryRecvErrc;

namespace {

TEST(AsyncChannel, TrySendStopsAtCapacityAndReceiveMakesRoom) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    auto full = tx.try_send(3);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, SendErrc::full);
    // The refused value comes back inside the error, so a caller can retry without keeping a copy.
    EXPECT_EQ(full.error().value, 3);
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_TRUE(tx.try_send(3));
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().value(), 3);
    EXPECT_EQ(rx.try_recv().error(), TryRecvErrc::empty);
}

TEST(AsyncChannel, SenderWaitsForRoomAndValuesKeepTheirOrder) {
    asio::io_context io;
    // With room for one value the sender has to wait for the receiver again and again, which is
    // what puts the order at risk.
    auto [tx, rx] = make_channel<int>(1);
    std::vector<int> got;
    asio::co_spawn(
        io,
        [](Sender<int> s) -> asio::awaitable<void> {
            for (int i = 0; i < 5; ++i) (void)co_await s.send(i);
        }(tx),
        asio::detached);
    { auto gone = std::move(tx); }
    asio::co_spawn(
        io,
        [](Receiver<int>& r, std::vector<int>& out) -> asio::awaitable<void> {
            while (auto v = co_await r.recv()) out.push_back(*v);
        }(rx, got),
        asio::detached);
    // Returns when both coroutines have ended. The coroutine's own copy is the last sender, since
    // the test's was dropped above; when it goes with the finished coroutine, the receive loop
    // sees the end.
    io.run();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncChannel, DroppedReceiverWakesAWaitingSenderAndGivesTheValueBack) {
    asio::io_context io;
    auto pair = make_channel<std::string>(1);
    Sender<std::string> tx = pair.sender;
    // Kept in an optional so the test can destroy the receiver at a chosen moment.
    std::optional<Receiver<std::string>> rx(std::move(pair.receiver));
    ASSERT_TRUE(tx.try_send("queued"));
    std::optional<std::string> returned;
    bool saw_closed = false;
    asio::co_spawn(
        io,
        [](Sender<std::string> s, std::optional<std::string>& back) -> asio::awaitable<void> {
            auto r = co_await s.send("waiting");
            if (!r && r.error().code == SendErrc::closed) back = r.error().value;
        }(tx, returned),
        asio::detached);
    tx.async_wait_closed(asio::bind_executor(io, [&](boost::system::error_code ec) { saw_closed = !ec; }));
    common::testing::drain(io);
    // Still empty: the queued value fills the only slot, so the second send is waiting and has not
    // failed.
    EXPECT_FALSE(returned);
    rx.reset();
    io.run();
    EXPECT_EQ(returned, "waiting");
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.try_send("late").error().code, SendErrc::closed);
    EXPECT_TRUE(saw_closed);
}

TEST(AsyncChannel, ReceiverSeesTheEndOnlyAfterEverySenderIsGoneAndTheQueueIsEmpty) {
    auto [tx, rx] = make_channel<int>(4);
    auto second = tx;
    tx.try_send(1);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().value(), 1);
    // Empty and not closed, because the second sender could still send.
    EXPECT_EQ(rx.try_recv().error(), TryRecvErrc::empty);
    second.try_send(2);
    { auto gone = std::move(second); }
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().error(), TryRecvErrc::closed);
}

TEST(AsyncChannel, CloseRefusesNewSendsButKeepsQueuedValues) {
    auto [tx, rx] = make_channel<int>(4);
    tx.try_send(7);
    rx.close();
    EXPECT_EQ(tx.try_send(8).error().code, SendErrc::closed);
    EXPECT_EQ(rx.try_recv().value(), 7);
    EXPECT_EQ(rx.try_recv().error(), TryRecvErrc::closed);
}

TEST(AsyncChannel, ManyThreadsSendEveryValueExactlyOnce) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(8);
    constexpr int threads = 4;
    constexpr int each = 5000;
    // One counter per value. Thread t sends t * 5000 up to t * 5000 + 4999, so values do not
    // overlap and a lost or doubled one shows as a count of 0 or 2. Only the receiving coroutine
    // writes here, and the test reads after joining its thread.
    std::vector<int> count(threads * each, 0);
    asio::co_spawn(
        io,
        [](Receiver<int>& r, std::vector<int>& seen) -> asio::awaitable<void> {
            while (auto v = co_await r.recv()) ++seen[*v];
        }(rx, count),
        asio::detached);
    std::thread runner([&] { io.run(); });
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([s = tx, t]() mutable {
            // Each producer waits on a context of its own, so making room has to wake a sender
            // that runs on a different context from the receiver.
            asio::io_context own;
            asio::co_spawn(
                own,
                [](Sender<int> snd, int base) -> asio::awaitable<void> {
                    for (int i = 0; i < each; ++i) (void)co_await snd.send(base + i);
                }(s, t * each),
                asio::detached);
            { auto gone = std::move(s); }
            own.run();
        });
    }
    { auto gone = std::move(tx); }
    // The test's own sender had to go before these joins: while it lived, the receive loop would
    // not end and runner.join() would block forever.
    for (auto& p : producers) p.join();
    runner.join();
    for (int i = 0; i < threads * each; ++i) ASSERT_EQ(count[i], 1) << i;
}

// Twenty senders on three threads wait for a full channel one after the other; the receiver gets them in the
// order they began to wait, and the one that was cancelled while waiting leaves the line without sending.
TEST(AsyncChannel, SendersInTurnAreServedInTheOrderTheyBeganToWait) {
    asio::io_context io;
    // Keeps the runners inside run() before the first sender is spawned; without work they would
    // return at once.
    auto work = asio::make_work_guard(io);
    auto [tx, rx] = make_channel<int>(2);
    // Both slots are filled first, so that each sender spawned below has to join the line.
    ASSERT_TRUE(tx.try_send(100));
    ASSERT_TRUE(tx.try_send(101));
    std::vector<std::thread> runners;
    for (int i = 0; i < 3; ++i) runners.emplace_back([&io] { io.run(); });

    constexpr int senders = 20;
    constexpr int cancelled = 5;
    asio::cancellation_signal stop;
    auto cancelled_strand = asio::make_strand(io);
    for (int i = 0; i < senders; ++i) {
        // A strand per sender lets them run on any of the three threads. The one to be cancelled
        // keeps a named strand, because the signal must be emitted there.
        auto strand = i == cancelled ? cancelled_strand : asio::make_strand(io);
        auto body = [](Sender<int> s, int v) -> asio::awaitable<void> { (void)co_await s.send_in_turn(v); }(tx, i);
        if (i == cancelled) {
            asio::co_spawn(strand, std::move(body), asio::bind_cancellation_slot(stop.slot(), asio::detached));
        } else {
            asio::co_spawn(strand, std::move(body), asio::detached);
        }
        while (tx.waiting_in_turn() != static_cast<size_t>(i + 1)) std::this_thread::yield();
    }
    // Emitted on the strand of the coroutine it cancels, since a cancellation_signal must not be
    // used at the same time as the operation it belongs to changes its slot.
    asio::post(cancelled_strand, [&stop] { stop.emit(asio::cancellation_type::terminal); });
    while (tx.waiting_in_turn() != senders - 1) std::this_thread::yield();

    std::vector<int> got;
    // Expects 21 values: the 2 queued at the start plus 19 senders left after the cancellation.
    // Nothing was taken out before this loop, so all 19 were in line together.
    while (got.size() < senders + 1) {
        if (auto v = rx.try_recv()) got.push_back(*v);
        else std::this_thread::yield();
    }
    work.reset();
    for (auto& r : runners) r.join();
    std::vector<int> want{100, 101};
    for (int i = 0; i < senders; ++i) {
        if (i != cancelled) want.push_back(i);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(tx.waiting_in_turn(), 0U);
}

}  // namespace
