// Why the cloud worker's access to the cloud platform could not be prepared; the texts reach the user unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tezgaro::backend {

struct PlatformClientError {
    enum class Kind : uint8_t {
        DeviceTokenNotHeaderSafe,  // "Device <token>" is not a valid header value
        ClientNotBuilt,            // the platform's HTTP client could not be built; `client_error` says why
    };

    Kind kind;
    std::string client_error;

    std::string text() const;
};

// The authorization value of a platform request, "Device " and the device token.
std::expected<std::string, PlatformClientError> device_authorization(std::string_view device_token);

}  // namespace tezgaro::backend
