// What every reply of the remote server passes through: the status check with its error mapping, the text of
// transport failures, and the depth-guarded decoding of bodies into records.
#pragma once

#include <dorvikdb/error.hpp>

#include <common/http_client.hpp>
#include <common/json_deep.hpp>
#include <common/record.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace dorvikdb {

// The deepest reply body the adapter decodes, the outermost array or object counting as level 1.
inline constexpr size_t MAX_REPLY_DEPTH = 1008;
inline constexpr std::string_view JSON_DECODE_THREAD_NAME = "dorvikdb-json-decode";

// The failure's text followed by each cause, ": "-separated; a cause already ending the text is not repeated.
std::string error_chain_text(const common::http::Error& error);

// Success for a status from 200 to 299; otherwise the DbError that the status and the error body stand for.
std::expected<void, DbError> decode_response(const common::http::Response& response);

// The body of a reply as text: its charset (or a byte-order mark) decoded to UTF-8, bad sequences as U+FFFD.
std::string body_text(const common::http::Response& response);

// "<status> <standard phrase>", or "<status> <unknown status code>".
std::string status_line(uint16_t status);

// The bytes as T, read in the limited mode first and, when only its nesting limit refuses them, on the decode
// thread without a limit (up to `max_depth` levels).
template <class T>
common::json::Read<T> decode_deep_value(std::string_view bytes, size_t max_depth = MAX_REPLY_DEPTH) {
    return common::json::decode_deep<T>(
        bytes, max_depth, JSON_DECODE_THREAD_NAME,
        [](std::string_view text, size_t limit) { return common::json::decode<T>(text, limit); });
}

// A successful reply's body as T; a decoding failure is DbError Database with the decoder's text.
template <class T>
std::expected<T, DbError> read_json_reply(const common::http::Response& response) {
    auto decoded = decode_deep_value<T>(response.body);
    if (!decoded) return std::unexpected(DbError::database(decoded.error().text()));
    return std::move(*decoded);
}

}  // namespace dorvikdb
