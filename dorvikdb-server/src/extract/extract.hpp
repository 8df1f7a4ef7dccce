// Request bodies and the URLs of written resources.
#pragma once

#include "dorvikdb/server/router.hpp"
#include "dorvikdb/server/state.hpp"

#include <dorvikdb/error.hpp>

#include <common/record.hpp>
#include <common/try.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb::server {

inline constexpr std::size_t DOCUMENT_NESTING_LIMIT = 1000;
inline constexpr std::size_t REQUEST_ENVELOPE_ALLOWANCE = 2;
inline constexpr std::size_t REMOTE_REPLY_NESTING_LIMIT = 1008;
inline constexpr std::string_view DEEP_DECODE_THREAD = "dorvikdb-json-decode";

bool is_json_content_type(const Headers& headers);
// The stricter test of the compaction route: exactly application/json, parameters aside.
std::optional<Reply> require_json_content_type(const Headers& headers);

// Decodes a request body as one JSON value: up to the reader's own limit on the calling task, deeper bodies (up
// to 1000 + `allowance` levels) on a large-stack thread, at most as many at once as the state allows.
boost::asio::awaitable<std::expected<boost::json::value, DbError>> decode_deep_json_body(const ServerState& state,
                                                                                         std::string_view body,
                                                                                         std::size_t allowance);
// The plain form, for remote replies: the reader's error text on failure.
boost::asio::awaitable<std::expected<boost::json::value, std::string>> decode_deep_json_value(const ServerState& state,
                                                                                              std::string_view text,
                                                                                              std::size_t max_depth);

// Content type, then the body as JSON: the reply to send on refusal.
boost::asio::awaitable<std::expected<boost::json::value, Reply>> json_body_extractor(const Request& request,
                                                                                     const Context& context);
// Decodes a request body as the record T. Text that is JSON but does not fit T is refused with the record
// reader's text and position; broken or too deep text as the value decoder refuses it.
template <class T>
boost::asio::awaitable<std::expected<T, DbError>> decode_json_body(const ServerState& state, std::string_view body) {
    auto record = common::json::decode<T>(body, DOCUMENT_NESTING_LIMIT + REQUEST_ENVELOPE_ALLOWANCE);
    if (record) co_return std::move(*record);
    CO_TRY(co_await decode_deep_json_body(state, body, REQUEST_ENVELOPE_ALLOWANCE));
    co_return std::unexpected(DbError::bad_request(record.error().text()));
}
// The same for bodies that must be JSON objects (document writes).
boost::asio::awaitable<std::expected<boost::json::object, DbError>> parse_json_object_body(const ServerState& state,
                                                                                           std::string_view body);
// The same, taking the value a layer in front already read from this body (`Context::body_value`) when there
// is one: it reads the text as this reading does.
boost::asio::awaitable<std::expected<boost::json::object, DbError>> parse_json_object_body(
    const ServerState& state, std::string_view body, std::optional<boost::json::value>& read);

std::string percent_encode_segment(std::string_view segment);
void append_encoded_segments(const std::vector<std::string_view>& segments, std::string& out);
std::string encode_path(const std::vector<std::string_view>& segments);
// Sets the reply's Location to the resource named by the path segments, with the scheme and host the request
// was addressed to (forwarding headers first); relative when the request names no host.
void resource_url(Reply& reply, const Headers& request_headers, const std::vector<std::string_view>& segments);

}  // namespace dorvikdb::server
