// Pool for blocking work (store transactions, file and network calls that block). A task runs to its end on
// one pool thread; the awaiting coroutine holds no thread and resumes on its own executor. The pool grows by
// one thread whenever every thread is busy, up to its maximum, and keeps the threads it made until it stops.
//
// A task that throws or that never starts (the pool stopped first) is reported as a TaskFailure value. A
// caller that stops waiting (its wait is cancelled) detaches the task: the task still runs to its end and its
// result is dropped.
#pragma once

#include "common/async/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace common::async {

struct TaskFailure {
    enum class Kind { panicked, cancelled };
    Kind kind;
    // Names the task and what happened, e.g. `blocking task 7 panicked: "disk full"`.
    std::string text;
};

class BlockingPool {
public:
    explicit BlockingPool(size_t initial_threads = 2, size_t max_threads = 64);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Stops the pool: tasks not yet started are reported as cancelled; running ones finish first.
    ~BlockingPool();

    // Runs `work` on a pool thread and answers its result, or how it failed.
    template <typename F>
    auto run(F work) -> boost::asio::awaitable<std::expected<
        std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate, std::invoke_result_t<F&>>,
        TaskFailure>>;

    void stop();
    size_t threads() const;
    size_t busy() const { return busy_.load(std::memory_order_relaxed); }

private:
    template <typename R>
    struct Call {
        std::mutex m;
        std::optional<std::expected<R, TaskFailure>> result;
        detail::Notifier done{m};

        std::expected<R, TaskFailure> take() {
            std::lock_guard lk(m);
            return std::move(*result);
        }

        void finish(std::expected<R, TaskFailure> r) {
            detail::Completions c;
            std::lock_guard lk(m);
            if (result) return;
            result.emplace(std::move(r));
            done.notify_all_locked(c);
        }
    };

    // Owns the work until it runs; destroyed unrun (the pool stopped), it reports the task as cancelled.
    template <typename R, typename F>
    struct Job {
        uint64_t id;
        std::shared_ptr<Call<R>> call;
        std::optional<F> work;

        Job(uint64_t i, std::shared_ptr<Call<R>> c, F w) : id(i), call(std::move(c)), work(std::move(w)) {}
        Job(Job&&) noexcept = default;
        Job(const Job&) = delete;
        ~Job() {
            if (call && work) call->finish(std::unexpected(cancelled_failure(id)));
        }
        void operator()() {
            auto c = std::move(call);
            F w = std::move(*work);
            work.reset();
            auto r = invoke_caught<R>(w, id);
            c->finish(std::move(r));
        }
    };

    // Answers the result of `w`, or the failure its exception describes. Built in one go: assigning between
    // the value and error states of std::expected is unreliable in this standard library.
    template <typename R, typename F>
    static std::expected<R, TaskFailure> invoke_caught(F& w, uint64_t id) {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                w();
                return R{};
            } else {
                return std::expected<R, TaskFailure>(std::in_place, w());
            }
        } catch (const std::exception& e) {
            return std::unexpected(panicked_failure(id, e.what()));
        } catch (...) {
            return std::unexpected(panicked_failure(id, nullptr));
        }
    }

    template <typename R, typename F>
    std::shared_ptr<Call<R>> submit(F work);
    template <typename R>
    static auto wait_for(std::shared_ptr<Call<R>> call);

    static TaskFailure cancelled_failure(uint64_t id);
    static TaskFailure panicked_failure(uint64_t id, const char* message);
    // Adds a thread when every thread is busy or spoken for.
    void grow_if_needed();

    boost::asio::thread_pool pool_;
    mutable std::mutex threads_m_;
    std::vector<std::thread> extra_;
    size_t thread_count_;
    const size_t max_threads_;
    std::atomic<size_t> busy_{0};
    std::atomic<size_t> queued_{0};
    std::atomic<uint64_t> next_id_{1};
    std::atomic<bool> stopped_{false};
};

template <typename F>
auto BlockingPool::run(F work) -> boost::asio::awaitable<std::expected<
    std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate, std::invoke_result_t<F&>>,
    TaskFailure>> {
    using R = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate, std::invoke_result_t<F&>>;
    // The steps live in plain functions: g++ 12 mishandles lambdas built inside a coroutine's full-expressions.
    std::shared_ptr<Call<R>> call = submit<R>(std::move(work));
    co_await wait_for(call);
    co_return call->take();
}

template <typename R, typename F>
std::shared_ptr<BlockingPool::Call<R>> BlockingPool::submit(F work) {
    auto call = std::make_shared<Call<R>>();
    const uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    if (stopped_.load(std::memory_order_acquire)) {
        call->finish(std::unexpected(cancelled_failure(id)));
        return call;
    }
    queued_.fetch_add(1);
    grow_if_needed();
    boost::asio::post(pool_, [job = Job<R, F>(id, call, std::move(work)), this]() mutable {
        // Counted as busy before it stops counting as queued, so that growth never underestimates the demand.
        busy_.fetch_add(1);
        queued_.fetch_sub(1);
        job();
        busy_.fetch_sub(1);
    });
    return call;
}

template <typename R>
auto BlockingPool::wait_for(std::shared_ptr<Call<R>> call) {
    return detail::async_wait_on(
        std::move(call), &Call<R>::done, [](const Call<R>& c) { return c.result.has_value(); },
        boost::asio::use_awaitable);
}

}  // namespace common::async
