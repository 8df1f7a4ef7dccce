/*
 * Passes telemetry reports from the LAN on to the platform and brings its answer back. The handler
 * leads each request into one coroutine, which checks it, stamps the hub's identity on the report,
 * posts it and turns the outcome into a reply. The target slot is the only state that requests
 * share; its mutex guards each read and write, and every report works on its own copy of the
 * target.
 */
#include "lan_telemetry/relay.hpp"

#include "lan_hub/hub_error.hpp"

#include <common/http_client.hpp>
#include <common/json.hpp>

#include <boost/asio/this_coro.hpp>

namespace tezgaro::lan_telemetry {

namespace server = dorvikdb::server;
namespace http = common::http;
using lan_hub::HubError;

namespace {

server::Reply empty_reply(uint16_t status) { return server::Reply{.status = status}; }

// The platform's status and bytes under our own content type: no header of the platform goes further.
server::Reply platform_reply(uint16_t status, std::string body) {
    server::Reply reply{.status = status, .body = std::move(body)};
    reply.headers.set("Content-Type", std::string(server::JSON_CONTENT_TYPE));
    return reply;
}

// The kind is tested before any received part, so an oversized platform reply gives 502 and its
// partial bytes are not passed on.
server::Reply reply_of_failure(const http::Error& error) {
    switch (error.kind) {
        case http::ErrorKind::ReplyTooLarge:
            return empty_reply(502);
        case http::ErrorKind::InvalidRequest:
            return empty_reply(500);  // the outgoing request could not be built (an unusable base URL)
        default:
            break;
    }
    // A failure while the body came in: what arrived is the reply.
    if (error.received) return platform_reply(error.received->status, error.received->body);
    return lan_hub::hub_error_reply(HubError::RelayUnreachable);
}

}  // namespace

// Returns a copy, so the lock is not held while a report is being sent and a later set() does not
// change that report's target.
std::optional<TelemetryRelayTarget> TelemetryRelaySlot::get() const {
    std::lock_guard lock(mutex_);
    return target_;
}

void TelemetryRelaySlot::set(std::optional<TelemetryRelayTarget> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
}

// The match is exact and case-sensitive; it also limits what telemetry_url puts at the end of the
// path.
bool is_relayed_kind(std::string_view kind) { return kind == "errors" || kind == "diagnostics"; }

std::optional<boost::json::object> stamp_relay_identity(std::string_view body, const TelemetryRelayTarget& target) {
    auto parsed = common::json::parse(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    boost::json::object report = std::move(parsed->as_object());
    const std::pair<const char*, const std::optional<std::string>*> stamps[] = {
        {"tenant", &target.tenant}, {"location", &target.location}, {"device", &target.device}};
    for (const auto& [name, value] : stamps) {
        // A set value replaces what the report says; an unset one leaves the sender's member as it
        // was.
        if (*value) report[name] = **value;
    }
    return report;
}

// All trailing slashes go first: base "b//" with kind "errors" gives "b/telemetry/errors".
std::string telemetry_url(std::string_view base_url, std::string_view kind) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url) + "/telemetry/" + std::string(kind);
}

boost::asio::awaitable<server::Reply> relay_telemetry(const TelemetryRelaySlot& slot, std::string_view kind,
                                                      server::Request& request, server::Context& context,
                                                      std::chrono::milliseconds timeout) {
    if (!is_relayed_kind(kind)) co_return empty_reply(404);
    // The flag is needed beside the size: when reading stopped early, the body held here may be
    // short.
    if (context.body_too_large || request.body.size() > TELEMETRY_BODY_LIMIT) co_return empty_reply(413);
    const std::optional<TelemetryRelayTarget> target = slot.get();
    if (!target) co_return lan_hub::hub_error_reply(HubError::RelayUnavailable);
    const std::optional<boost::json::object> report = stamp_relay_identity(request.body, *target);
    if (!report) co_return empty_reply(400);

    // A client of its own per report: nothing of one report's connection outlives it.
    auto client = http::Client::create(co_await boost::asio::this_coro::executor);
    if (!client) co_return empty_reply(500);
    // Members go out in stored order: a replaced value keeps its place, a new stamp goes to the
    // end.
    http::Request outgoing{
        .method = "POST",
        .url = telemetry_url(target->baseUrl, kind),
        .headers = {{"Content-Type", std::string(server::JSON_CONTENT_TYPE)}},
        .body = common::json::to_string(*report, common::json::MemberOrder::as_stored),
        .timeout = timeout,
        .max_reply_bytes = TELEMETRY_REPLY_LIMIT,
    };
    auto answered = co_await (*client)->async_send(std::move(outgoing));
    if (!answered) co_return reply_of_failure(answered.error());
    // Every complete answer comes through here, the platform's own error statuses included.
    co_return platform_reply(answered->status, std::move(answered->body));
}

// The lambda shares ownership of the slot, but the coroutine holds only references, so slot,
// request and context must live until it finishes.
server::Handler telemetry_handler(std::shared_ptr<const TelemetryRelaySlot> slot) {
    return [slot](server::Request& request, server::Context& context) {
        return relay_telemetry(*slot, context.param("kind"), request, context);
    };
}

}  // namespace tezgaro::lan_telemetry
