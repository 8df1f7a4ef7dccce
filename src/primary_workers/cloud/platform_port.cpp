/*
 * Makes the cloud link's two calls to the platform, one for a database grant and one for a
 * heartbeat. Both take the same path: platform_request builds the POST, send carries it out and
 * turns transport failures and replies outside 2xx into a PlatformError, and the call decodes the
 * body. The first step that fails ends the call with its error. The error's kind separates an
 * unreachable platform from a refusal by status and from other failures.
 */
#include "primary_workers/cloud/platform_port.hpp"

#include "backend/remote/platform_client_error.hpp"
#include "primary_workers/cloud/policy_private.hpp"

#include <common/text.hpp>

#include <fmt/core.h>

namespace tezgaro::primary_workers::cloud {

namespace {

using common::http::ErrorKind;

// The texts of `Failed` that are the port's own, each followed by its detail.
enum class Failure : uint8_t { Transport, GrantUnreadable, GrantIncomplete, HeartbeatUnreadable };
// Indexed by the value of Failure, so both lists must keep the same order and length; nothing
// checks this at compile time. The incomplete grant's text ends in a full stop because it takes no
// detail.
constexpr std::string_view FAILURE_TEXTS[] = {
    "Platform bağlantı hatası: ",
    "couch-token yanıtı ayrıştırılamadı: ",
    "Platformdan eksik couch-token yanıtı.",
    "heartbeat yanıtı ayrıştırılamadı: ",
};

std::unexpected<PlatformError> failed(std::string text) {
    return std::unexpected(PlatformError{PlatformError::Kind::Failed, std::move(text)});
}
std::unexpected<PlatformError> failed(Failure failure, std::string_view detail = {}) {
    return failed(std::string(FAILURE_TEXTS[static_cast<size_t>(failure)]) + std::string(detail));
}
std::unexpected<PlatformError> client_not_built(std::string error) {
    return failed(
        backend::PlatformClientError{backend::PlatformClientError::Kind::ClientNotBuilt, std::move(error)}.text());
}

// A reply outside 2xx by its status.
PlatformError refusal(const common::http::Response& reply) {
    // For 401, 403, 426 and 409 the error's text is this bare code, not a sentence.
    std::string code = platform_response(reply);
    switch (reply.status) {
        case 401:
            return {PlatformError::Kind::Unauthorized, std::move(code)};
        case 403:
        // 426 shares its kind with 403, so only the code can still tell them apart.
        case 426:
            return {PlatformError::Kind::Forbidden, std::move(code)};
        case 409:
            return {PlatformError::Kind::Conflict, std::move(code)};
        // The status appears only in this text: a 500 with an unreadable body gives "Platform
        // isteği başarısız (HTTP 500, unknown)."
        default:
            return {PlatformError::Kind::Failed,
                    fmt::format("Platform isteği başarısız (HTTP {}, {}).", reply.status, code)};
    }
}

bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

// Trailing slashes of the base address are cut so that the path joins with exactly one: a base
// ending in "//" and the call "heartbeat" still give "/devices/me/heartbeat".
PlatformResult<common::http::Request> platform_request(std::string_view base_url, std::string_view call,
                                                       std::string_view device_token,
                                                       const std::optional<std::string>& app_version,
                                                       std::chrono::milliseconds timeout) {
    // A token that cannot be made into an authorization header ends the call before anything is
    // sent.
    auto authorization = backend::device_authorization(device_token);
    if (!authorization) return failed(authorization.error().text());
    common::http::Request request;
    request.method = "POST";
    request.url = fmt::format("{}/devices/me/{}", trim_trailing_slashes(base_url), call);
    request.headers.push_back({"Accept", "application/json"});
    request.headers.push_back({"Authorization", std::move(*authorization)});
    if (app_version) {
        // The version is sent trimmed, " 1.4 " as "1.4"; a blank one leaves the header out instead
        // of sending it empty.
        const std::string_view version = common::trim(*app_version);
        if (!version.empty()) request.headers.push_back({"X-Tezgaro-App-Version", std::string(version)});
    }
    request.timeout = timeout;
    return request;
}

// A body that does not decode as a problem is no error of its own: the caller still has the status
// to go by and gets "unknown" as the code.
std::string platform_response(const common::http::Response& reply) {
    auto problem = common::json::decode<ProblemBody>(reply.body);
    if (!problem) return "unknown";
    return problem_code(problem->type);
}

boost::asio::awaitable<PlatformResult<common::http::Response>> HttpPlatformPort::send(common::http::Request request) {
    auto reply = co_await client_->async_send(std::move(request));
    if (!reply) {
        const auto& error = reply.error();
        // Timeouts, failed connections and broken transfers become Unreachable, with the client's
        // message as the text. A request the client finds invalid is reported with the same text
        // as a client that could not be built.
        switch (error.kind) {
            case ErrorKind::Timeout:
            case ErrorKind::Connect:
            case ErrorKind::Transfer:
                co_return std::unexpected(PlatformError{PlatformError::Kind::Unreachable, error.message});
            case ErrorKind::InvalidRequest:
                co_return client_not_built(error.message);
            default:
                co_return failed(Failure::Transport, error.message);
        }
    }
    // Refusals are sorted out here, so the two calls below decode only bodies of 2xx replies.
    if (!is_success(reply->status)) co_return std::unexpected(refusal(*reply));
    co_return std::move(*reply);
}

// The texts are taken by value because the coroutine may be suspended while its caller's strings
// go away.
boost::asio::awaitable<PlatformResult<CouchTokenGrant>> HttpPlatformPort::couch_token(
    std::string base_url, std::string device_token, std::optional<std::string> app_version) {
    auto request = platform_request(base_url, "couch-token", device_token, app_version, timeout_);
    if (!request) co_return std::unexpected(request.error());
    auto reply = co_await send(std::move(*request));
    if (!reply) co_return std::unexpected(reply.error());
    auto grant = common::json::decode<CouchTokenGrant>(reply->body);
    if (!grant) co_return failed(Failure::GrantUnreadable, grant.error().text());
    // A grant can decode and still have empty texts; without token, database name or address it is
    // refused here, so callers need not check these.
    if (grant->token.empty() || grant->dbName.empty() || grant->url.empty()) co_return failed(Failure::GrantIncomplete);
    co_return std::move(*grant);
}

boost::asio::awaitable<PlatformResult<HeartbeatResponse>> HttpPlatformPort::heartbeat(
    std::string base_url, std::string device_token, std::optional<std::string> app_version, HeartbeatRequest body) {
    auto request = platform_request(base_url, "heartbeat", device_token, app_version, timeout_);
    if (!request) co_return std::unexpected(request.error());
    // Only the heartbeat carries a body, so its content type is added here and not in the shared
    // builder.
    request->headers.push_back({"Content-Type", "application/json"});
    request->body = common::json::encode(body);
    auto reply = co_await send(std::move(*request));
    if (!reply) co_return std::unexpected(reply.error());
    // A 2xx reply does not suffice: if its body does not decode, the heartbeat counts as Failed.
    auto read = common::json::decode<HeartbeatResponse>(reply->body);
    if (!read) co_return failed(Failure::HeartbeatUnreadable, read.error().text());
    co_return std::move(*read);
}

}  // namespace tezgaro::primary_workers::cloud
