// Asynchronous once-cell: empty or filled, and once filled it stays filled. At most one caller at a time runs
// the filling step while later callers wait in arrival order; a step that fails (or whose caller is
// cancelled) leaves the cell empty and the next waiting caller runs the step itself.
#pragma once

#include "common/async/mutex.hpp"
#include "common/try.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

namespace common::async {

namespace detail {
template <typename A>
struct awaitable_value;
template <typename V, typename E>
struct awaitable_value<boost::asio::awaitable<V, E>> {
    using type = V;
};
template <typename V>
struct is_expected : std::false_type {};
template <typename V, typename E>
struct is_expected<std::expected<V, E>> : std::true_type {};
}  // namespace detail

// T is the value held; a cell that only records that something succeeded holds std::monostate.
template <typename T>
class OnceCell {
public:
    OnceCell() = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    bool is_filled() const noexcept { return filled_.load(std::memory_order_acquire); }

    // The value once filled; it never changes afterwards.
    const T* get() const noexcept { return is_filled() ? &*value_ : nullptr; }

    // Fills the cell without waiting; false when it is filled already or a filling step is running.
    bool try_set(T v) {
        auto guard = init_lock_.try_lock_guard();
        if (!guard || is_filled()) return false;
        fill(std::move(v));
        return true;
    }

    // Answers the value, running `init` (a callable answering awaitable<std::expected<T, E>>) when the cell
    // is empty. A failure of `init` is answered to this caller only and leaves the cell empty.
    template <typename F>
    auto get_or_try_init(F init) -> boost::asio::awaitable<
        std::expected<T, typename detail::awaitable_value<std::invoke_result_t<F&>>::type::error_type>> {
        using Step = typename detail::awaitable_value<std::invoke_result_t<F&>>::type;
        static_assert(detail::is_expected<Step>::value, "the filling step must answer std::expected");
        if (is_filled()) co_return *value_;
        auto guard = co_await init_lock_.lock();
        if (is_filled()) co_return *value_;
        CO_TRY_ASSIGN(value, co_await init());
        fill(std::move(value));
        co_return *value_;
    }

    // As get_or_try_init, for a step that cannot fail (answers awaitable<T>).
    template <typename F>
    boost::asio::awaitable<T> get_or_init(F init) {
        if (is_filled()) co_return *value_;
        auto guard = co_await init_lock_.lock();
        if (is_filled()) co_return *value_;
        fill(co_await init());
        co_return *value_;
    }

private:
    void fill(T v) {
        value_.emplace(std::move(v));
        filled_.store(true, std::memory_order_release);
    }

    Mutex init_lock_;
    std::optional<T> value_;
    std::atomic<bool> filled_{false};
};

}  // namespace common::async
