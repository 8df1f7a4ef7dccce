// Runs a function on a thread of its own with a chosen stack size and name, and joins it before returning:
// for work that needs a deep stack (very deeply nested JSON, the context build). The name is cut to the
// 15 bytes Linux keeps (at a UTF-8 character boundary); a long name never makes the start fail.
#pragma once

#include "common/try.hpp"

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace common {

inline constexpr size_t DEFAULT_LARGE_STACK = 64u << 20;

// The name the thread gets: at most 15 bytes, never a broken UTF-8 character.
std::string thread_name(std::string_view name);

// Runs `body` on a new thread and joins it. Fails only when the thread cannot be started.
std::expected<void, std::error_code> run_joined(std::string_view name, size_t stack_bytes,
                                                const std::function<void()>& body);

// Runs `f` on a named thread with the given stack and gives its result. An exception thrown by `f` is
// passed on to the caller as if `f` had run here.
template <class F>
auto run_on_thread(std::string_view name, size_t stack_bytes, F&& f)
    -> std::expected<std::invoke_result_t<F>, std::error_code> {
    using R = std::invoke_result_t<F>;
    std::exception_ptr thrown;
    if constexpr (std::is_void_v<R>) {
        auto started = run_joined(name, stack_bytes, [&] {
            try {
                std::forward<F>(f)();
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        TRY(started);
        if (thrown) std::rethrow_exception(thrown);
        return {};
    } else {
        std::optional<R> result;
        auto started = run_joined(name, stack_bytes, [&] {
            try {
                result.emplace(std::forward<F>(f)());
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        TRY(started);
        if (thrown) std::rethrow_exception(thrown);
        return std::move(*result);
    }
}

}  // namespace common
