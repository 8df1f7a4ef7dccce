// Lock costs and broadcast throughput of the async toolkit, each beside the plain standard tool doing the
// same work on one thread.
#include "common/async/broadcast.hpp"
#include "common/async/mutex.hpp"
#include "common/async/rw_lock.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace asio = boost::asio;
namespace ca = common::async;

namespace {

constexpr std::size_t kReceivers = 4;
constexpr std::uint64_t kEvents = 1'000'000;
constexpr std::uint64_t kBurst = 512;  // sends between two turns of the receivers, below the capacity

// --- locks ------------------------------------------------------------------------------------------------

void BM_StdMutexLockUnlock(benchmark::State& state) {
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        benchmark::ClobberMemory();
        m.unlock();
    }
}
BENCHMARK(BM_StdMutexLockUnlock);

// co_await lock() on a free mutex, then the guard releases it: the coroutine path callers use.
void BM_AsyncMutexLockUnlock(benchmark::State& state) {
    asio::io_context io;
    ca::Mutex m;
    asio::co_spawn(
        io,
        [](benchmark::State& st, ca::Mutex& mu) -> asio::awaitable<void> {
            for (auto _ : st) {
                auto g = co_await mu.lock();
                benchmark::ClobberMemory();
            }
        }(state, m),
        asio::detached);
    io.run();
}
BENCHMARK(BM_AsyncMutexLockUnlock);

void BM_AsyncMutexTryLockUnlock(benchmark::State& state) {
    ca::Mutex m;
    for (auto _ : state) {
        if (!m.try_lock()) state.SkipWithError("mutex unexpectedly held");
        benchmark::ClobberMemory();
        m.unlock();
    }
}
BENCHMARK(BM_AsyncMutexTryLockUnlock);

void BM_AsyncRwLockReadUnlock(benchmark::State& state) {
    asio::io_context io;
    ca::RwLock lock;
    asio::co_spawn(
        io,
        [](benchmark::State& st, ca::RwLock l) -> asio::awaitable<void> {
            for (auto _ : st) {
                auto g = co_await l.read();
                benchmark::ClobberMemory();
            }
        }(state, lock),
        asio::detached);
    io.run();
}
BENCHMARK(BM_AsyncRwLockReadUnlock);

// --- broadcast of 1M events to 4 receivers -----------------------------------------------------------------

// The plain counterpart: one mutex-guarded deque per receiver, the producer pushes each event into all four.
struct PlainFanOut {
    std::array<std::mutex, kReceivers> locks;
    std::array<std::deque<std::uint64_t>, kReceivers> queues;
};

void BM_PlainQueueFanOut1M(benchmark::State& state) {
    PlainFanOut fan;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::uint64_t sent = 0; sent < kEvents;) {
            for (std::uint64_t i = 0; i < kBurst && sent < kEvents; ++i, ++sent) {
                for (std::size_t r = 0; r < kReceivers; ++r) {
                    std::lock_guard lk(fan.locks[r]);
                    fan.queues[r].push_back(sent);
                }
            }
            for (std::size_t r = 0; r < kReceivers; ++r) {
                for (;;) {
                    std::lock_guard lk(fan.locks[r]);
                    if (fan.queues[r].empty()) break;
                    sum += fan.queues[r].front();
                    fan.queues[r].pop_front();
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}
BENCHMARK(BM_PlainQueueFanOut1M)->Unit(benchmark::kMillisecond);

// The same schedule on the broadcast channel: one ring of 1024 shared by the four receivers.
void BM_BroadcastTryRecv1M(benchmark::State& state) {
    ca::BroadcastSender<std::uint64_t> tx(1024);
    std::vector<ca::BroadcastReceiver<std::uint64_t>> rxs;
    for (std::size_t r = 0; r < kReceivers; ++r) rxs.push_back(tx.subscribe());
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::uint64_t sent = 0; sent < kEvents;) {
            for (std::uint64_t i = 0; i < kBurst && sent < kEvents; ++i, ++sent) (void)tx.send(sent);
            for (auto& rx : rxs) {
                while (auto v = rx.try_recv()) sum += *v;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}
BENCHMARK(BM_BroadcastTryRecv1M)->Unit(benchmark::kMillisecond);

// Four receiver coroutines waiting in recv() and a producer coroutine that yields after every burst: the
// waking path the change feeds use.
asio::awaitable<void> drain_all(ca::BroadcastReceiver<std::uint64_t>& rx, std::uint64_t& sum) {
    for (;;) {
        auto v = co_await rx.recv();
        if (!v) {
            if (v.error().code == ca::RecvErrc::closed) co_return;
            continue;
        }
        sum += *v;
    }
}

asio::awaitable<void> produce(ca::BroadcastSender<std::uint64_t> tx) {
    for (std::uint64_t sent = 0; sent < kEvents;) {
        for (std::uint64_t i = 0; i < kBurst && sent < kEvents; ++i, ++sent) (void)tx.send(sent);
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
}

void BM_BroadcastAwaitRecv1M(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        std::uint64_t sum = 0;
        std::vector<ca::BroadcastReceiver<std::uint64_t>> rxs;
        {
            ca::BroadcastSender<std::uint64_t> tx(1024);
            for (std::size_t r = 0; r < kReceivers; ++r) rxs.push_back(tx.subscribe());
            for (auto& rx : rxs) asio::co_spawn(io, drain_all(rx, sum), asio::detached);
            asio::co_spawn(io, produce(std::move(tx)), asio::detached);
        }
        io.run();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}
BENCHMARK(BM_BroadcastAwaitRecv1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
