// A spawned coroutine whose result waits in a handle. The task runs on a strand of the given executor;
// destroying the handle (or cancel()) asks it to stop with a terminal cancellation, detach() lets it run on
// unobserved. Waiting for the result consumes nothing, so a task can serve as one branch of select() and
// live on across several selects.
#pragma once

#include "common/async/detail/waiter.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace common::async {

template <typename T>
class Task {
public:
    using value_type = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    Task() = default;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            cancel();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { cancel(); }

    bool valid() const noexcept { return s_ != nullptr; }
    bool ready() const {
        std::lock_guard lk(s_->m);
        return s_->finished;
    }

    // Asks the task to stop (terminal cancellation); its result, when it still comes, stays in the handle.
    void cancel() {
        if (!s_ || ready()) return;
        boost::asio::dispatch(s_->strand, [s = s_] { s->signal.emit(boost::asio::cancellation_type::terminal); });
    }

    // Lets the task run to its end; the handle becomes empty.
    void detach() noexcept { s_.reset(); }

    // The result once the task has finished: its value, or its exception rethrown. Takes it only once.
    std::optional<value_type> try_take() {
        std::unique_lock lk(s_->m);
        if (!s_->finished || s_->taken) return std::nullopt;
        s_->taken = true;
        if (s_->error) std::rethrow_exception(s_->error);
        return std::move(*s_->value);
    }

    // Completes once the task has finished; consumes nothing.
    template <typename Token>
    auto async_wait_ready(Token&& token) {
        return detail::async_wait_on(
            s_, &State::waiters, [](const State& s) { return s.finished; }, std::forward<Token>(token));
    }

    // Waits for the end of the task and takes its result.
    boost::asio::awaitable<value_type> join() {
        for (;;) {
            if (auto r = try_take()) co_return std::move(*r);
            co_await async_wait_ready(boost::asio::use_awaitable);
        }
    }

private:
    template <typename U>
    friend Task<U> spawn(boost::asio::any_io_executor ex, boost::asio::awaitable<U> work);

    struct State {
        explicit State(boost::asio::strand<boost::asio::any_io_executor> st) : strand(std::move(st)) {}
        std::mutex m;
        boost::asio::strand<boost::asio::any_io_executor> strand;
        boost::asio::cancellation_signal signal;
        std::optional<value_type> value;
        std::exception_ptr error;
        bool finished = false;
        bool taken = false;
        detail::Notifier waiters{m};

        void finish(std::exception_ptr e, std::optional<value_type> v) {
            detail::Completions done;
            std::lock_guard lk(m);
            error = std::move(e);
            value = std::move(v);
            finished = true;
            waiters.notify_all_locked(done);
        }
    };

    std::shared_ptr<State> s_;
};

template <typename T>
Task<T> spawn(boost::asio::any_io_executor ex, boost::asio::awaitable<T> work) {
    using State = typename Task<T>::State;
    auto s = std::make_shared<State>(boost::asio::make_strand(ex));
    auto slot = s->signal.slot();
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(s->strand, std::move(work),
                              boost::asio::bind_cancellation_slot(slot, [s](std::exception_ptr e) {
                                  s->finish(e, e ? std::nullopt : std::optional<std::monostate>(std::monostate{}));
                              }));
    } else {
        boost::asio::co_spawn(s->strand, std::move(work),
                              boost::asio::bind_cancellation_slot(slot, [s](std::exception_ptr e, T v) {
                                  s->finish(e, e ? std::nullopt : std::optional<T>(std::move(v)));
                              }));
    }
    Task<T> t;
    t.s_ = std::move(s);
    return t;
}

}  // namespace common::async
