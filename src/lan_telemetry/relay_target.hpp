// Where the hub forwards telemetry: the argument `target` of set_telemetry_relay.
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace tezgaro::lan_telemetry {

// Each identity member is optional on its own. One that is none leaves the caller's own value in
// the report, so a target without `location` forwards whatever location the satellite wrote.
struct TelemetryRelayTarget {
    std::string baseUrl;
    std::optional<std::string> tenant;
    std::optional<std::string> location;
    std::optional<std::string> device;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = TelemetryRelayTarget;
        // Only `baseUrl` must be present; an identity member that is absent or null reads as none.
        // An array fills the members in this order, so reordering them changes what `["b"]` means.
        return common::json::record<R>("TelemetryRelayTarget", required("baseUrl", &R::baseUrl),
                                       defaulted("tenant", &R::tenant), defaulted("location", &R::location),
                                       defaulted("device", &R::device))
            .with(common::json::Overlong::fewer_elements);
    }
};

inline common::json::Read<TelemetryRelayTarget> read_telemetry_relay_target(const boost::json::value& value) {
    return common::json::decode_value<TelemetryRelayTarget>(value);
}

}  // namespace tezgaro::lan_telemetry
