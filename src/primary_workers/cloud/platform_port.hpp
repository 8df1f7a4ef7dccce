// The cloud platform as the Cloud worker calls it: the couch-token grant and the device heartbeat, their
// requests and bodies, and how a reply or a transport failure becomes a PlatformError.
#pragma once

#include "primary_workers/cloud/hub_port.hpp"
#include "primary_workers/cloud/records.hpp"

#include <common/http_client.hpp>
#include <common/record.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers::cloud {

// No platform request without a limit: a platform that never answers becomes Unreachable.
inline constexpr std::chrono::seconds PLATFORM_REQUEST_TIMEOUT{15};

struct HeartbeatSync {
    std::optional<uint64_t> pendingChanges;  // null when unknown
    uint64_t deniedCount = 0;
    std::optional<std::string> lastPushAt;  // null when none

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = HeartbeatSync;
        return common::json::record<R>("HeartbeatSync", optional("pendingChanges", &R::pendingChanges),
                                       required("deniedCount", &R::deniedCount),
                                       optional("lastPushAt", &R::lastPushAt));
    }
};

// A terminal in the heartbeat: `lastSeenAt` null when never seen, `deviceId` and `appVersion` left out when absent.
using HeartbeatTerminal = TerminalSummary;

struct HeartbeatRequest {
    HeartbeatSync sync;
    std::optional<std::vector<HeartbeatTerminal>> terminals;  // left out when the hub has no list

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = HeartbeatRequest;
        return common::json::record<R>("HeartbeatRequest", required("sync", &R::sync),
                                       optional("terminals", &R::terminals).omit_when_empty());
    }
};

struct PlatformError {
    enum class Kind : uint8_t { Unauthorized, Forbidden, Conflict, Unreachable, Failed };
    Kind kind;
    // The problem code (Unauthorized, Forbidden, Conflict), the transport's text (Unreachable) or the whole text
    // (Failed). Never holds a token.
    std::string text;
};

template <class T>
using PlatformResult = std::expected<T, PlatformError>;

class PlatformPort {
public:
    virtual ~PlatformPort() = default;
    virtual boost::asio::awaitable<PlatformResult<CouchTokenGrant>> couch_token(
        std::string base_url, std::string device_token, std::optional<std::string> app_version) = 0;
    virtual boost::asio::awaitable<PlatformResult<HeartbeatResponse>> heartbeat(std::string base_url,
                                                                                std::string device_token,
                                                                                std::optional<std::string> app_version,
                                                                                HeartbeatRequest request) = 0;
};

// The request of one platform call: POST base + "/devices/me/" + `call`, its headers; fails before any traffic
// when "Device <token>" is no header value.
PlatformResult<common::http::Request> platform_request(std::string_view base_url, std::string_view call,
                                                       std::string_view device_token,
                                                       const std::optional<std::string>& app_version,
                                                       std::chrono::milliseconds timeout);

// The problem code of a reply outside 2xx: the last segment of its body's `type`, "unknown" at worst.
std::string platform_response(const common::http::Response& reply);

class HttpPlatformPort final : public PlatformPort {
public:
    explicit HttpPlatformPort(common::http::ClientPtr client,
                              std::chrono::milliseconds timeout = PLATFORM_REQUEST_TIMEOUT)
        : client_(std::move(client)), timeout_(timeout) {}

    boost::asio::awaitable<PlatformResult<CouchTokenGrant>> couch_token(
        std::string base_url, std::string device_token, std::optional<std::string> app_version) override;
    boost::asio::awaitable<PlatformResult<HeartbeatResponse>> heartbeat(std::string base_url, std::string device_token,
                                                                        std::optional<std::string> app_version,
                                                                        HeartbeatRequest request) override;

private:
    boost::asio::awaitable<PlatformResult<common::http::Response>> send(common::http::Request request);

    common::http::ClientPtr client_;
    std::chrono::milliseconds timeout_;
};

}  // namespace tezgaro::primary_workers::cloud
