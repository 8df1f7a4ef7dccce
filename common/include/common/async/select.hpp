// Waiting for the first of several events, where the losers consume nothing.
//
// Each branch knows how to take its event without waiting (try_take) and how to wait until it may be ready
// (wait, which consumes nothing). select() tries the enabled branches in turn and answers the first that has
// its event; when none has, it waits for any of them to become ready and tries again. Only the winner ever
// takes anything: a value that arrives for a losing branch stays queued for the next receive.
//
// Order::fixed tries the branches in the order given on every round; Order::random starts each round at a
// randomly chosen branch so that no branch starves.
//
// Branches refer to the caller's receivers, tokens and tasks, which must outlive the select; they are built
// from lvalues only, so they never refer to a temporary.
#pragma once

#include "common/async/broadcast.hpp"
#include "common/async/cancel_token.hpp"
#include "common/async/channel.hpp"
#include "common/async/clock.hpp"
#include "common/async/task.hpp"
#include "common/async/watch.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <concepts>
#include <exception>
#include <memory>
#include <mutex>
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace common::async {

enum class Order { fixed, random };

namespace detail {

// One round of waiting: every enabled branch starts a wait that consumes nothing; the first completion wakes
// the select, which then cancels the rest and waits until all of them have completed.
struct SelectRound {
    std::mutex m;
    size_t outstanding = 0;
    bool woken = false;
    Notifier waiter{m};

    void on_wait_done() {
        Completions done;
        std::lock_guard lk(m);
        --outstanding;
        woken = true;
        waiter.notify_all_locked(done);
    }
};

// Completion handler of a branch's wait: carries the select's executor and the branch's cancellation slot.
class Wake {
public:
    using executor_type = boost::asio::any_io_executor;
    using cancellation_slot_type = boost::asio::cancellation_slot;

    Wake(std::shared_ptr<SelectRound> round, executor_type ex, cancellation_slot_type slot)
        : round_(std::move(round)), ex_(std::move(ex)), slot_(slot) {}

    executor_type get_executor() const noexcept { return ex_; }
    cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }
    void operator()(error_code) {
        // The wait is over: its cancellation handler must go before the select cancels the other branches,
        // or that cancel reaches a wait (a real timer, say) that has already freed itself.
        slot_.clear();
        round_->on_wait_done();
    }

private:
    std::shared_ptr<SelectRound> round_;
    executor_type ex_;
    cancellation_slot_type slot_;
};

}  // namespace detail

template <typename B>
concept SelectBranch = requires(B& b, detail::Wake w) {
    typename B::result_type;
    { b.enabled() } -> std::convertible_to<bool>;
    { b.try_take() } -> std::same_as<std::optional<typename B::result_type>>;
    b.start_wait(std::move(w));
};

// Results of branches that carry no value.
struct Cancelled {};
struct Elapsed {};
struct ReceiverGone {};

namespace branch {

template <typename T>
struct Recv {
    using result_type = std::optional<T>;  // nothing: the channel has ended
    Receiver<T>* rx;
    bool enabled() const { return true; }
    std::optional<result_type> try_take() {
        auto r = rx->try_recv();
        std::optional<result_type> out;
        if (r) {
            out.emplace(std::in_place, std::move(*r));
        } else if (r.error() == TryRecvErrc::closed) {
            out.emplace(std::nullopt);
        }
        return out;
    }
    void start_wait(detail::Wake w) { rx->async_wait_ready(std::move(w)); }
};

template <typename T>
struct BroadcastRecv {
    using result_type = std::expected<T, RecvError>;  // lagged or closed come back as errors
    BroadcastReceiver<T>* rx;
    bool enabled() const { return true; }
    std::optional<result_type> try_take() {
        auto r = rx->try_recv();
        if (!r && r.error().code == RecvErrc::empty) return std::nullopt;
        return result_type(std::move(r));
    }
    void start_wait(detail::Wake w) { rx->async_wait_ready(std::move(w)); }
};

template <typename T>
struct Send {
    using result_type = std::expected<void, SendError<T>>;  // an error only when the receiver is gone
    Sender<T>* tx;
    std::optional<T> value;
    bool enabled() const { return true; }
    std::optional<result_type> try_take() {
        auto r = tx->try_send(std::move(*value));
        value.reset();
        if (r) return result_type();
        if (r.error().code == SendErrc::closed) return result_type(std::move(r));
        value.emplace(std::move(r.error().value));
        return std::nullopt;
    }
    void start_wait(detail::Wake w) { tx->async_wait_ready(std::move(w)); }
};

template <typename T>
struct Closed {
    using result_type = ReceiverGone;
    Sender<T>* tx;
    bool enabled() const { return true; }
    std::optional<result_type> try_take() {
        if (tx->is_closed()) return ReceiverGone{};
        return std::nullopt;
    }
    void start_wait(detail::Wake w) { tx->async_wait_closed(std::move(w)); }
};

struct CancelledBranch {
    using result_type = Cancelled;
    CancelToken token;
    bool enabled() const { return true; }
    std::optional<result_type> try_take() {
        if (token.is_cancelled()) return Cancelled{};
        return std::nullopt;
    }
    void start_wait(detail::Wake w) { token.async_wait(std::move(w)); }
};

struct Deadline {
    using result_type = Elapsed;
    Clock clock;
    Clock::time_point at;
    bool enabled() const { return true; }
    std::optional<result_type> try_take() {
        if (clock.now() >= at) return Elapsed{};
        return std::nullopt;
    }
    void start_wait(detail::Wake w) { clock.async_wait_until(at, std::move(w)); }
};

struct Tick {
    using result_type = Elapsed;
    Interval* interval;
    bool enabled() const { return true; }
    std::optional<result_type> try_take() {
        if (interval->try_tick()) return Elapsed{};
        return std::nullopt;
    }
    void start_wait(detail::Wake w) { interval->async_wait_ready(std::move(w)); }
};

template <typename T>
struct Changed {
    using result_type = bool;  // true: a new version (now marked seen); false: the sender is gone
    WatchReceiver<T>* rx;
    bool enabled() const { return true; }
    std::optional<result_type> try_take() {
        if (rx->try_take_change()) return true;
        if (rx->closed_and_seen()) return false;
        return std::nullopt;
    }
    void start_wait(detail::Wake w) { rx->async_wait_ready(std::move(w)); }
};

template <typename T>
struct Joined {
    using result_type = typename Task<T>::value_type;
    Task<T>* task;
    bool enabled() const { return true; }
    std::optional<result_type> try_take() { return task->try_take(); }
    void start_wait(detail::Wake w) { task->async_wait_ready(std::move(w)); }
};

template <SelectBranch B>
struct When {
    using result_type = typename B::result_type;
    bool on;
    B inner;
    bool enabled() const { return on && inner.enabled(); }
    std::optional<result_type> try_take() { return inner.try_take(); }
    void start_wait(detail::Wake w) { inner.start_wait(std::move(w)); }
};

}  // namespace branch

// Branch builders. Each takes the caller's object by lvalue reference; temporaries are refused.
template <typename T>
branch::Recv<T> recv(Receiver<T>& rx) {
    return {&rx};
}
template <typename T>
void recv(Receiver<T>&&) = delete;

template <typename T>
branch::BroadcastRecv<T> recv(BroadcastReceiver<T>& rx) {
    return {&rx};
}
template <typename T>
void recv(BroadcastReceiver<T>&&) = delete;

template <typename T>
branch::Send<T> send(Sender<T>& tx, T value) {
    return {&tx, std::move(value)};
}

template <typename T>
branch::Closed<T> receiver_gone(Sender<T>& tx) {
    return {&tx};
}
template <typename T>
void receiver_gone(Sender<T>&&) = delete;

inline branch::CancelledBranch cancelled(CancelToken token) { return {std::move(token)}; }

inline branch::Deadline deadline(Clock clock, Clock::time_point at) { return {std::move(clock), at}; }
inline branch::Deadline sleep(Clock clock, Clock::duration d) {
    const auto at = saturating_add(clock.now(), d);
    return {std::move(clock), at};
}

inline branch::Tick tick(Interval& interval) { return {&interval}; }
void tick(Interval&&) = delete;

template <typename T>
branch::Changed<T> changed(WatchReceiver<T>& rx) {
    return {&rx};
}
template <typename T>
void changed(WatchReceiver<T>&&) = delete;

template <typename T>
branch::Joined<T> finished(Task<T>& task) {
    return {&task};
}
template <typename T>
void finished(Task<T>&&) = delete;

// A branch that takes part only when `on` holds.
template <SelectBranch B>
branch::When<B> when(bool on, B b) {
    return {on, std::move(b)};
}

namespace detail {

size_t random_start(size_t n);

template <typename R, size_t I, typename Tuple>
void try_one(Tuple& branches, size_t index, std::optional<R>& out) {
    if (index != I || out) return;
    auto& b = std::get<I>(branches);
    if (!b.enabled()) return;
    if (auto v = b.try_take()) out.emplace(std::in_place_index<I>, std::move(*v));
}

template <typename R, typename Tuple, size_t... I>
void try_at(Tuple& branches, size_t index, std::optional<R>& out, std::index_sequence<I...>) {
    (try_one<R, I>(branches, index, out), ...);
}

inline auto wait_round(std::shared_ptr<SelectRound> round, bool (*until)(const SelectRound&)) {
    return async_wait_on(std::move(round), &SelectRound::waiter, until,
                         boost::asio::as_tuple(boost::asio::use_awaitable));
}

inline bool round_woken(const SelectRound& r) { return r.woken; }
inline bool round_settled(const SelectRound& r) { return r.outstanding == 0; }

// Starts the wait of every enabled branch; answers how many were started.
template <typename Tuple, size_t N>
size_t start_waits(Tuple& branches, const std::shared_ptr<SelectRound>& round, const boost::asio::any_io_executor& ex,
                   std::array<boost::asio::cancellation_signal, N>& signals) {
    size_t i = 0;
    size_t started = 0;
    std::apply(
        [&](auto&... b) {
            (
                [&](auto& branch) {
                    if (branch.enabled()) {
                        {
                            std::lock_guard lk(round->m);
                            ++round->outstanding;
                        }
                        branch.start_wait(Wake(round, ex, signals[i].slot()));
                        ++started;
                    }
                    ++i;
                }(b),
                ...);
        },
        branches);
    return started;
}

}  // namespace detail

// Waits for the first branch that has its event and answers it; the variant's index names the branch.
// Cancelling the select itself throws operation_aborted and takes nothing.
template <SelectBranch... B>
boost::asio::awaitable<std::variant<typename B::result_type...>> select(Order order, B... branches) {
    using Result = std::variant<typename B::result_type...>;
    constexpr size_t n = sizeof...(B);
    auto all = std::forward_as_tuple(branches...);
    auto ex = co_await boost::asio::this_coro::executor;
    // The waits below must always be wound up before the frame goes, so a cancellation must not throw out of
    // the middle of a round; it is checked by hand instead.
    const bool throw_before = co_await boost::asio::this_coro::throw_if_cancelled();
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        const size_t start = order == Order::random ? detail::random_start(n) : 0;
        auto state = co_await boost::asio::this_coro::cancellation_state;
        const bool cancelled = state.cancelled() != boost::asio::cancellation_type::none;
        std::optional<Result> out;
        std::exception_ptr failed;  // a task branch may rethrow its task's exception
        if (!cancelled) {
            try {
                for (size_t k = 0; k < n && !out; ++k) {
                    detail::try_at<Result>(all, (start + k) % n, out, std::index_sequence_for<B...>{});
                }
            } catch (...) {
                failed = std::current_exception();
            }
        }
        if (out || failed || cancelled) {
            co_await boost::asio::this_coro::throw_if_cancelled(throw_before);
            if (failed) std::rethrow_exception(failed);
            if (!out) throw boost::system::system_error(boost::asio::error::operation_aborted);
            co_return std::move(*out);
        }

        auto round = std::make_shared<detail::SelectRound>();
        std::array<boost::asio::cancellation_signal, n> signals;
        detail::start_waits(all, round, ex, signals);
        (void)co_await detail::wait_round(round, &detail::round_woken);
        for (auto& sig : signals) sig.emit(boost::asio::cancellation_type::terminal);
        while (!detail::round_settled(*round)) (void)co_await detail::wait_round(round, &detail::round_settled);
    }
}

}  // namespace common::async
