/*
 * Builds error replies as JSON objects with "error" and "reason", and brings errors produced
 * elsewhere into that shape. Database errors are mapped through a table, while bare HTTP errors
 * are rebuilt from their status, Allow header and body text. Two layers apply this on the way out:
 * each awaits next first and then works on the finished reply. A request refused without running
 * the layers gets the same treatment through a direct call.
 */
#include "dorvikdb/server/errors.hpp"

#include <common/text.hpp>

#include <boost/json/object.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace dorvikdb::server {

namespace {

constexpr std::size_t NORMALIZED_BODY_LIMIT = 65536;

// The name of a bare status: the first row of SERVER_ERRORS up to Unknown with that status.
std::string_view status_error_name(uint16_t status) {
    for (const auto& row : SERVER_ERRORS) {
        if (row.kind == ServerError::Unknown) break;
        if (row.http_status == status) return row.name;
    }
    // Reached when no row ahead of Unknown has the status: 500 and above take the name of Unknown,
    // lower ones that of BadRequest.
    return server_error(status >= 500 ? ServerError::Unknown : ServerError::BadRequest).name;
}

// The Allow methods sorted and without repeats, joined by ","; none when the header is absent or unreadable.
std::optional<std::string> joined_allow(const Headers& headers) {
    const auto allow = headers.get("allow");
    if (!allow || !is_visible_header_value(*allow)) return std::nullopt;
    std::vector<std::string_view> pieces;
    std::string_view rest = *allow;
    while (true) {
        const auto comma = rest.find(',');
        pieces.push_back(trim_ows(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Sorting puts equal methods side by side, which std::unique needs: "GET, POST,GET" becomes
    // GET, GET, POST and leaves as "GET,POST".
    if (pieces.size() >= 2) {
        std::sort(pieces.begin(), pieces.end());
        pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    }
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ',';
        out += pieces[i];
    }
    return out;
}

bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

}  // namespace

Reply error_reply(uint16_t status, std::string_view name, std::string_view reason) {
    boost::json::object body;
    body["error"] = name;
    body["reason"] = reason;
    return json_reply(status, body);
}

Reply db_error_response(const DbError& error) {
    const auto& info = error_info(error.code());
    // A fixed reason in the table wins over anything the error carries. Without one, server errors
    // report message() and the others detail().
    if (!info.reason.empty()) return error_reply(info.http_status, info.name, info.reason);
    if (info.http_status >= 500) return error_reply(info.http_status, info.name, error.message());
    return error_reply(info.http_status, info.name, error.detail());
}

Reply unauthorized_response(std::string_view reason) { return error_response(ServerError::Unauthorized, reason); }

std::string_view reason_phrase(uint16_t status) { return common::reason_phrase(status).value_or(""); }

Reply normalized_error(const Reply& reply) {
    // 422 is folded into 400 before anything else is chosen, so the status, name and fallback
    // phrase of the new reply agree.
    const uint16_t status = reply.status == 422 ? 400 : reply.status;
    const auto allow = joined_allow(reply.headers);
    std::string reason;
    if (status == 405) {
        reason = allow ? "Only " + *allow + " allowed" : "method not allowed";
    } else if (status == 415) {
        reason = std::string(server_error(ServerError::BadContentType).reason);
    } else if (status == 413) {
        reason = "the request entity is too large";
    } else {
        // The old body becomes the reason only if it is held in memory and within the limit; a
        // stream is not consumed. Blank text falls through to the standard phrase, and a status
        // without a phrase to "error", so the reason is not left empty.
        if (!reply.stream && reply.body_bytes().size() <= NORMALIZED_BODY_LIMIT) {
            reason = std::string(trim_ows(common::lossy_utf8(reply.body_bytes(), common::LossyUtf8::each_byte)));
        }
        if (reason.empty()) reason = std::string(reason_phrase(status));
        if (reason.empty()) reason = "error";
    }
    Reply out = error_reply(status, status_error_name(status), reason);
    // The reply is built anew, so Allow is the one header carried over from the old reply.
    if (allow && !has_control(*allow)) out.headers.set("Allow", *allow);
    return out;
}

boost::asio::awaitable<Reply> normalize_error_response(Request& request, Context& context, Next next) {
    Reply reply = co_await next(request, context);
    // JSON errors pass unchanged, which keeps the names and reasons that handlers chose
    // themselves.
    if (reply.status >= 400 && reply.status <= 599 && !reply.is_json()) co_return normalized_error(reply);
    co_return reply;
}

void set_nosniff_header(Reply& reply) { reply.headers.set("X-Content-Type-Options", "nosniff"); }

boost::asio::awaitable<Reply> add_nosniff_header(Request& request, Context& context, Next next) {
    Reply reply = co_await next(request, context);
    set_nosniff_header(reply);
    co_return reply;
}

Reply refused_request_reply(uint16_t status) {
    // The empty body makes the reason come from the status alone. No next is awaited here, so the
    // header that add_nosniff_header would add is set by hand.
    Reply reply = normalized_error(text_reply(status, ""));
    set_nosniff_header(reply);
    return reply;
}

}  // namespace dorvikdb::server
