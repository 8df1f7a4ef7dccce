#include "deep_json.hpp"

#include <common/thread.hpp>

#include <string>
#include <utility>

namespace dorvikdb {

namespace cj = common::json;

namespace {

constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";

cj::ReadError plain_error(std::string message) { return cj::ReadError{std::move(message), 0, 0}; }

template <class T, class Decode>
std::expected<T, cj::ReadError> decode_deep(std::string_view bytes, std::size_t max_depth, Decode decode) {
    auto inline_result = decode(bytes, cj::RECORD_DEPTH);
    if (inline_result || !inline_result.error().message.starts_with(RECURSION_LIMIT)) return inline_result;
    const std::size_t depth = measure_json_depth(bytes);
    if (depth > max_depth) {
        return std::unexpected(plain_error("JSON nested " + std::to_string(depth) +
                                           " levels deep exceeds the maximum of " + std::to_string(max_depth)));
    }
    std::string owned(bytes);
    try {
        auto ran = common::run_on_thread(JSON_DECODE_THREAD, JSON_DECODE_STACK,
                                         [&owned, &decode] { return decode(owned, cj::UNLIMITED_DEPTH); });
        if (!ran)
            return std::unexpected(plain_error("cannot spawn a thread to decode deep JSON: " + ran.error().message()));
        return std::move(*ran);
    } catch (...) {
        return std::unexpected(plain_error("deep JSON decoding panicked"));
    }
}

}  // namespace

std::size_t measure_json_depth(std::string_view bytes) {
    bool in_string = false;
    bool escaped = false;
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (const char c : bytes) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                escaped = true;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) deepest = depth;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

std::expected<boost::json::value, cj::ReadError> decode_deep_value(std::string_view bytes, std::size_t max_depth) {
    return decode_deep<boost::json::value>(bytes, max_depth, [](std::string_view text, std::size_t limit) {
        cj::ReadOptions options;
        options.max_depth = limit;
        return cj::parse(text, options);
    });
}

std::expected<RevDataRecord, cj::ReadError> decode_deep_rev_data(std::string_view bytes, std::size_t max_depth) {
    return decode_deep<RevDataRecord>(bytes, max_depth, [](std::string_view text, std::size_t limit) {
        return RevDataRecord::from_json(text, limit);
    });
}

}  // namespace dorvikdb
