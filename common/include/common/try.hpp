// Error forwarding for std::expected. Every component forwards errors with these two macros, so that
// "return the error of this step" reads the same everywhere.
//
//   TRY(step());                 // a step whose value is not needed (or an expected<void, E>)
//   TRY_ASSIGN(page, fetch(n));  // declares `page` holding the value of fetch(n)
//
// The error goes into the enclosing function's error type through an implicit conversion where the two differ
// (a storage error into a database error, say). A temporary result is moved from; a named one is copied, so
// that forwarding never empties an expected the caller still holds. Coroutines use CO_TRY and CO_TRY_ASSIGN,
// the same pair with co_return.
#pragma once

#include <expected>
#include <utility>

#define COMMON_TRY_CONCAT_(a, b) a##b
#define COMMON_TRY_CONCAT(a, b) COMMON_TRY_CONCAT_(a, b)

#define TRY(...)                                                                              \
    do {                                                                                      \
        if (auto&& try_result_ = (__VA_ARGS__); !try_result_) {                               \
            return std::unexpected(std::forward<decltype(try_result_)>(try_result_).error()); \
        }                                                                                     \
    } while (false)

#define TRY_ASSIGN_IMPL_(tmp, var, ...)                                         \
    auto&& tmp = (__VA_ARGS__);                                                 \
    if (!tmp) return std::unexpected(std::forward<decltype(tmp)>(tmp).error()); \
    auto var = *std::forward<decltype(tmp)>(tmp)

#define TRY_ASSIGN(var, ...) TRY_ASSIGN_IMPL_(COMMON_TRY_CONCAT(try_value_, __COUNTER__), var, __VA_ARGS__)

#define CO_TRY(...)                                                                              \
    do {                                                                                         \
        if (auto&& try_result_ = (__VA_ARGS__); !try_result_) {                                  \
            co_return std::unexpected(std::forward<decltype(try_result_)>(try_result_).error()); \
        }                                                                                        \
    } while (false)

#define CO_TRY_ASSIGN_IMPL_(tmp, var, ...)                                         \
    auto&& tmp = (__VA_ARGS__);                                                    \
    if (!tmp) co_return std::unexpected(std::forward<decltype(tmp)>(tmp).error()); \
    auto var = *std::forward<decltype(tmp)>(tmp)

#define CO_TRY_ASSIGN(var, ...) CO_TRY_ASSIGN_IMPL_(COMMON_TRY_CONCAT(try_value_, __COUNTER__), var, __VA_ARGS__)
