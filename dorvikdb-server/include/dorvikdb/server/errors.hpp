// Every failure reaches the client as a status and {"error", "reason"}; the names come from the database's one
// error table.
#pragma once

#include "dorvikdb/server/router.hpp"

#include <dorvikdb/error.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvikdb::server {

inline constexpr std::string_view NOT_SERVER_ADMIN = "You are not a server admin.";

Reply error_response(uint16_t status, std::string_view error, std::string_view reason);
Reply db_error_response(const DbError& error);
Reply unauthorized_response(std::string_view reason);
// The CouchDB name of a bad request, chosen by the beginning of its reason.
std::string_view bad_request_error_name(std::string_view reason);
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
