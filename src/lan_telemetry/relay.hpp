// The telemetry relay: a satellite's error or diagnostics report, forwarded to the cloud platform
// under the restaurant's identity as the primary knows it. Nothing is kept between reports: no client, no
// queue, no retry. Both directions are held to 64 KiB in memory.
#pragma once

#include "lan_telemetry/relay_target.hpp"

#include <dorvikdb/server/router.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::lan_telemetry {

inline constexpr std::size_t TELEMETRY_BODY_LIMIT = 65536;   // the caller's report, inclusive
inline constexpr std::size_t TELEMETRY_REPLY_LIMIT = 65536;  // the platform's reply body, inclusive
inline constexpr std::chrono::milliseconds TELEMETRY_TIMEOUT = std::chrono::seconds(10);

// The LAN server's relay slot; `set_telemetry_relay` fills or empties it. The mutex is held only for a copy.
class TelemetryRelaySlot {
public:
    std::optional<TelemetryRelayTarget> get() const;
    void set(std::optional<TelemetryRelayTarget> target);

private:
    mutable std::mutex mutex_;
    std::optional<TelemetryRelayTarget> target_;  // guarded by mutex_
};

// Only these two kinds are relayed, compared exactly.
bool is_relayed_kind(std::string_view kind);

// The body as a JSON object with the target's tenant, location and device put over the caller's; none when
// the body is not JSON or not an object.
std::optional<boost::json::object> stamp_relay_identity(std::string_view body, const TelemetryRelayTarget& target);

// `base_url` without its trailing slashes, then "/telemetry/" and the kind.
std::string telemetry_url(std::string_view base_url, std::string_view kind);

// The platform's status and body, or the relay's own refusal: 404 for another kind, 413 for a body over the
// limit, 503 relay_unavailable without a target, 400 for a body that is not an object, 503 relay_unreachable
// when the platform cannot be reached in time, 502 for a reply over the limit.
boost::asio::awaitable<dorvikdb::server::Reply> relay_telemetry(const TelemetryRelaySlot& slot, std::string_view kind,
                                                                dorvikdb::server::Request& request,
                                                                dorvikdb::server::Context& context,
                                                                std::chrono::milliseconds timeout = TELEMETRY_TIMEOUT);

// The handler of the report's row (the "kind" parameter; TELEMETRY_BODY_LIMIT on the row).
dorvikdb::server::Handler telemetry_handler(std::shared_ptr<const TelemetryRelaySlot> slot);

}  // namespace tezgaro::lan_telemetry
