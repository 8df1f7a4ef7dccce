// The argument `options` of start_primary_service: how and as what this register starts its primary service.
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tezgaro::commands {

// Texts are kept exactly as sent: an empty text is present, not absent.
struct StartPrimaryOptions {
    bool exposeLan = false;  // serve the LAN; false listens on the loopback address only
    std::optional<std::string> role;
    std::optional<std::string> tenantId;
    std::optional<std::string> organizationId;
    std::optional<std::string> pairingKey;  // a secret
    uint64_t generation = 0;                // absent is 0, but null is refused
    std::optional<std::string> deviceId;
    std::optional<std::string> platformDeviceId;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = StartPrimaryOptions;
        return common::json::record<R>(
                   "StartPrimaryOptions", required("exposeLan", &R::exposeLan), defaulted("role", &R::role),
                   defaulted("tenantId", &R::tenantId), defaulted("organizationId", &R::organizationId),
                   defaulted("pairingKey", &R::pairingKey), defaulted("generation", &R::generation),
                   defaulted("deviceId", &R::deviceId), defaulted("platformDeviceId", &R::platformDeviceId))
            .with(common::json::Form::object);
    }
};

// The reader's error carries no position: the value was parsed before.
inline common::json::Read<StartPrimaryOptions> read_start_primary_options(const boost::json::value& value) {
    return common::json::decode_value<StartPrimaryOptions>(value);
}

}  // namespace tezgaro::commands
