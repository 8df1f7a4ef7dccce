// Every failure reaches the client as a status and {"error", "reason"}, built from one row of an error table: the
// database's DB_ERRORS for a DbError, SERVER_ERRORS below for the server's own refusals. The LAN hub keeps its own
// table (kebab-case names, Turkish reasons) in the same ErrorRow form beside its routes.
#pragma once

#include "dorvikdb/server/router.hpp"

#include <dorvikdb/error.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorvikdb::server {

inline constexpr std::string_view NOT_SERVER_ADMIN = "You are not a server admin.";
inline constexpr std::string_view BAD_CONTENT_TYPE_REASON = "Content-Type must be application/json";

// One row of an error table: the reply's status and "error" name, and its fixed reason (empty: each reply
// brings its own). Rows sit in the order of their kind's enum.
template <class Kind>
struct ErrorRow {
    Kind kind;
    std::string_view name;
    uint16_t http_status;
    std::string_view reason;
};

template <class Kind, std::size_t N>
constexpr bool rows_in_kind_order(const ErrorRow<Kind> (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(table[i].kind) != i) return false;
    }
    return true;
}

// The server's own refusals, which no DbError stands for. The rows up to Unknown name a bare status when a
// framework reply is turned into JSON (`normalized_error`).
enum class ServerError {
    BadRequest,
    Unauthorized,
    Forbidden,
    NotFound,
    MethodNotAllowed,
    NotAcceptable,
    Conflict,
    PreconditionFailed,
    TooLarge,
    BadContentType,
    Unknown,
    // An attachment write that names a document without naming its revision.
    MissingRev,
    InvalidBookmark,
};

inline constexpr ErrorRow<ServerError> SERVER_ERRORS[] = {
    {ServerError::BadRequest, "bad_request", 400, ""},
    {ServerError::Unauthorized, "unauthorized", 401, ""},
    {ServerError::Forbidden, "forbidden", 403, ""},
    {ServerError::NotFound, "not_found", 404, ""},
    {ServerError::MethodNotAllowed, "method_not_allowed", 405, ""},
    {ServerError::NotAcceptable, "not_acceptable", 406, ""},
    {ServerError::Conflict, "conflict", 409, ""},
    {ServerError::PreconditionFailed, "precondition_failed", 412, ""},
    {ServerError::TooLarge, "too_large", 413, ""},
    {ServerError::BadContentType, "bad_content_type", 415, BAD_CONTENT_TYPE_REASON},
    {ServerError::Unknown, "unknown_error", 500, "Internal Server Error"},
    {ServerError::MissingRev, "not_found", 409, "missing_rev"},
    {ServerError::InvalidBookmark, "invalid_bookmark", 400, ""},
};
static_assert(rows_in_kind_order(SERVER_ERRORS));
static_assert(std::size(SERVER_ERRORS) == static_cast<std::size_t>(ServerError::InvalidBookmark) + 1);

constexpr const ErrorRow<ServerError>& server_error(ServerError kind) {
    return SERVER_ERRORS[static_cast<std::size_t>(kind)];
}

// A row's reply: its status and name, with `reason`, or the row's own reason when `reason` is empty.
Reply error_reply(uint16_t status, std::string_view name, std::string_view reason);
template <class Kind>
Reply error_reply(const ErrorRow<Kind>& row, std::string_view reason = {}) {
    return error_reply(row.http_status, row.name, reason.empty() ? row.reason : reason);
}
inline Reply error_response(ServerError kind, std::string_view reason = {}) {
    return error_reply(server_error(kind), reason);
}
// The reply of a DbError: its kind's row of DB_ERRORS.
Reply db_error_response(const DbError& error);
Reply unauthorized_response(std::string_view reason);
// The registered phrase of a status; empty for a status without one.
std::string_view reason_phrase(uint16_t status);

// Turns a 4xx or 5xx reply that is not JSON (the router's, a reader's refusal) into the JSON error form.
boost::asio::awaitable<Reply> normalize_error_response(Request& request, Context& context, Next next);
Reply normalized_error(const Reply& reply);
// Marks every reply X-Content-Type-Options: nosniff.
boost::asio::awaitable<Reply> add_nosniff_header(Request& request, Context& context, Next next);
void set_nosniff_header(Reply& reply);
// The answer to a request refused before it reached the application (a head or body the parser could not
// read): the JSON error, with the headers an error from a route carries.
Reply refused_request_reply(uint16_t status);

}  // namespace dorvikdb::server
