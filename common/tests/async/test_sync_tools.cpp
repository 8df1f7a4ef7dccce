// Watch value, cancellation token and once-cell.
#include "common/async/cancel_token.hpp"
#include "common/async/once_cell.hpp"
#include "common/async/watch.hpp"

#include "common/testing/coroutines.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;

using common::async::CancelToken;
using common::async::OnceCell;
using common::async::WatchReceiver;
using common::async::WatchSender;
using common::testing::drain;

namespace {

// A receiver remembers which change it saw last, not a queue of values. Three sends before it runs
// again therefore wake it once, and it reads 3.
TEST(AsyncWatch, ReceiverWakesOnceForABurstAndSeesTheLatestValue) {
    asio::io_context io;
    WatchSender<int> tx(0);
    auto rx = tx.subscribe();
    std::vector<int> seen;
    asio::co_spawn(
        io,
        [](WatchReceiver<int>& r, std::vector<int>& out) -> asio::awaitable<void> {
            while (co_await r.changed()) out.push_back(r.borrow());
        }(rx, seen),
        asio::detached);
    drain(io);
    EXPECT_TRUE(seen.empty()) << "the initial value counts as seen";
    tx.send(1);
    tx.send(2);
    tx.send(3);
    drain(io);
    EXPECT_EQ(seen, std::vector<int>{3});
    // Changes the value in place, 3 + 10 = 13, and wakes receivers just as send() does.
    tx.send_modify([](int& v) { v += 10; });
    drain(io);
    EXPECT_EQ(seen, (std::vector<int>{3, 13}));
    { auto gone = std::move(tx); }
    io.run();  // changed() answers false once the sender is gone
    EXPECT_EQ(seen.size(), 2u);
}

TEST(AsyncWatch, MarkSeenAndCopiesKeepTheirOwnPosition) {
    WatchSender<std::string> tx("a");
    auto rx = tx.subscribe();
    tx.send("b");
    // The copy starts from the position of rx, with "b" still unseen. From here on the two move
    // apart, so marking one as seen leaves the other unchanged.
    auto copy = rx;
    EXPECT_TRUE(rx.has_changed());
    rx.mark_seen();
    EXPECT_FALSE(rx.has_changed());
    EXPECT_TRUE(copy.has_changed());
    // Reads the value and marks it as seen in one step, which is why the copy reports no change
    // afterwards.
    EXPECT_EQ(copy.borrow_and_update(), "b");
    EXPECT_FALSE(copy.has_changed());
    EXPECT_EQ(tx.receiver_count(), 2u);
}

TEST(AsyncCancelToken, WakesEveryWaiterAndCopiesShareTheFlag) {
    asio::io_context io;
    CancelToken token;
    CancelToken clone = token;
    // No atomic is needed: the other thread just cancels, while the coroutines that count run on
    // the thread that drives io.
    int woken = 0;
    // Odd waiters use the token and even ones its clone, 25 each, so one cancel() has to reach the
    // waits made through both.
    for (int i = 0; i < 50; ++i) {
        asio::co_spawn(
            io,
            [](CancelToken t, int& n) -> asio::awaitable<void> {
                co_await t.cancelled();
                ++n;
            }(i % 2 ? token : clone, woken),
            asio::detached);
    }
    drain(io);
    EXPECT_EQ(woken, 0);
    std::thread canceller([c = clone] { c.cancel(); });
    canceller.join();
    io.run();
    EXPECT_EQ(woken, 50);
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(token == clone);
    // A wait that starts after the cancellation completes at once.
    common::testing::run([](CancelToken t) -> asio::awaitable<void> { co_await t.cancelled(); }(token));
}

TEST(AsyncCancelToken, DroppingACopyCancelsNothing) {
    CancelToken token;
    { CancelToken copy = token; }
    EXPECT_FALSE(token.is_cancelled());
}

TEST(AsyncCancelToken, CancelledWaitLeavesTheTokenUntouched) {
    asio::io_context io;
    CancelToken token;
    asio::cancellation_signal sig;
    boost::system::error_code result;
    // The handler is bound to io for its completion and to the slot for its cancellation, so the
    // signal withdraws this one wait.
    token.async_wait(asio::bind_cancellation_slot(sig.slot(), asio::bind_executor(io, [&](auto ec) { result = ec; })));
    drain(io);
    sig.emit(asio::cancellation_type::terminal);
    io.run();
    // The error code tells a withdrawn wait from a cancelled token; the flag itself must stay
    // unset for the other holders of the token.
    EXPECT_EQ(result, asio::error::operation_aborted);
    EXPECT_FALSE(token.is_cancelled());
}

using Checked = std::expected<std::monostate, std::string>;

// The filling step counts its runs, then succeeds or fails as told, after one turn of the loop so that other
// callers queue up behind it.
asio::awaitable<Checked> step(int& runs, bool succeed) {
    // Counted before the suspension, so a second run that starts while the first is still waiting
    // would show up.
    ++runs;
    co_await common::testing::yield();
    if (succeed) co_return std::monostate{};
    co_return std::unexpected(std::string("check failed"));
}

TEST(AsyncOnceCell, ConcurrentCallersRunTheFillingStepOnce) {
    asio::io_context io;
    auto cell = std::make_shared<OnceCell<std::monostate>>();
    int runs = 0;
    int ok = 0;
    for (int i = 0; i < 10; ++i) {
        asio::co_spawn(
            io,
            [](std::shared_ptr<OnceCell<std::monostate>> c, int& r, int& good) -> asio::awaitable<void> {
                // The step is passed as a function and not as a started coroutine, so the cell can
                // leave it uncalled for callers that just wait. Of the ten callers one runs it and
                // all ten get the result.
                auto res = co_await c->get_or_try_init([&r] { return step(r, true); });
                if (res) ++good;
            }(cell, runs, ok),
            asio::detached);
    }
    io.run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ok, 10);
    EXPECT_TRUE(cell->is_filled());
}

TEST(AsyncOnceCell, FailedStepLeavesTheCellEmptyAndTheNextWaiterRunsItAgain) {
    asio::io_context io;
    OnceCell<std::monostate> cell;
    int runs = 0;
    std::vector<std::string> outcomes;
    // The first caller fails, the second (already waiting) runs the step itself and succeeds, the third finds
    // the cell filled.
    std::vector<bool> plan{false, true, true};
    // The callers are spawned in the order of the plan, and since step() suspends, the later two
    // are already waiting when the first one fails.
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            io,
            [](OnceCell<std::monostate>& c, int& r, bool succeed,
               std::vector<std::string>& out) -> asio::awaitable<void> {
                auto res = co_await c.get_or_try_init([&r, succeed] { return step(r, succeed); });
                out.push_back(res ? "ok" : res.error());
            }(cell, runs, plan[i], outcomes),
            asio::detached);
    }
    io.run();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"check failed", "ok", "ok"}));
    // The failure goes to the first caller alone. The second runs the step again and fills the
    // cell, so the third never calls its own, which leaves two runs for three callers.
    EXPECT_EQ(runs, 2);
}

TEST(AsyncOnceCell, CancelledFillerLetsTheNextWaiterRunTheStep) {
    asio::io_context io;
    OnceCell<std::string> cell;
    asio::cancellation_signal sig;
    std::exception_ptr first_error;
    asio::co_spawn(
        io,
        [](OnceCell<std::string>& c) -> asio::awaitable<void> {
            (void)co_await c.get_or_init([]() -> asio::awaitable<std::string> {
                CancelToken never;
                co_await never.cancelled();  // blocks until the caller is cancelled
                co_return "unreachable";
            });
        }(cell),
        asio::bind_cancellation_slot(sig.slot(), [&](std::exception_ptr e) { first_error = e; }));
    std::string second;
    // Spawned after the first caller, so it finds the cell being filled and waits. Its own step
    // could finish at once, so an empty result after the drain proves the waiting.
    asio::co_spawn(
        io,
        [](OnceCell<std::string>& c, std::string& out) -> asio::awaitable<void> {
            out = co_await c.get_or_init([]() -> asio::awaitable<std::string> { co_return "db-id"; });
        }(cell, second),
        asio::detached);
    drain(io);
    EXPECT_TRUE(second.empty());
    // The cancellation reaches the wait inside the first caller's step and leaves that caller as
    // an exception. The cell stays empty, and the second caller takes over with its own step.
    sig.emit(asio::cancellation_type::terminal);
    io.run();
    EXPECT_TRUE(first_error);
    EXPECT_EQ(second, "db-id");
    ASSERT_NE(cell.get(), nullptr);
    EXPECT_EQ(*cell.get(), "db-id");
    // A filled cell refuses another value and keeps "db-id".
    EXPECT_FALSE(cell.try_set("other"));
}

}  // namespace
