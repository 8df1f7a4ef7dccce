// Decoding JSON that may nest far deeper than the readers' usual limit (stored documents, remote replies).
// Ordinary texts decode inline; a text that hits the limit is measured, refused above the caller's maximum,
// and otherwise decoded again without a limit on a short-lived thread with a large stack.
#pragma once

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/thread.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace common::json {

inline constexpr size_t DEEP_DECODE_STACK = DEFAULT_LARGE_STACK;

// The greatest nesting of arrays and objects; brackets inside strings (escapes honoured) do not count. The
// text is not validated.
size_t measure_depth(std::string_view bytes);

// The reader refused the text for its nesting alone.
bool is_depth_limit(const ReadError& error);

inline constexpr std::string_view DEEP_DECODE_PANICKED = "deep JSON decoding panicked";

// The refusal of a text nested `depth` levels deep where at most `max_depth` are taken.
ReadError depth_refusal(size_t depth, size_t max_depth);

// `decode(text, UNLIMITED_DEPTH)` on a short-lived thread named `thread_name` with a large stack. The outer
// error is the thread's own (it could not start, or the decoder threw); the inner result is the decoder's.
template <class T, class Decode>
std::expected<Read<T>, ReadError> decode_unlimited_on_thread(std::string_view bytes, std::string_view thread_name,
                                                             Decode decode) {
    try {
        auto ran =
            run_on_thread(thread_name, DEEP_DECODE_STACK, [&bytes, &decode] { return decode(bytes, UNLIMITED_DEPTH); });
        if (!ran)
            return std::unexpected(
                ReadError{"cannot spawn a thread to decode deep JSON: " + ran.error().message(), 0, 0});
        return std::move(*ran);
    } catch (...) {
        return std::unexpected(ReadError{std::string(DEEP_DECODE_PANICKED), 0, 0});
    }
}

// `decode(text, limit)` reads the text with the given depth limit; it runs first with RECORD_DEPTH and, when
// that limit alone refuses the text, again with UNLIMITED_DEPTH on a thread named `thread_name`.
template <class T, class Decode>
Read<T> decode_deep(std::string_view bytes, size_t max_depth, std::string_view thread_name, Decode decode) {
    auto inline_result = decode(bytes, RECORD_DEPTH);
    if (inline_result || !is_depth_limit(inline_result.error())) return inline_result;
    const size_t depth = measure_depth(bytes);
    if (depth > max_depth) return std::unexpected(depth_refusal(depth, max_depth));
    const std::string owned(bytes);
    auto ran = decode_unlimited_on_thread<T>(owned, thread_name, decode);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return std::move(*ran);
}

}  // namespace common::json
