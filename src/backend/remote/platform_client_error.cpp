/*
 * Builds the device authorization value and words the reasons why a platform client could not be
 * prepared, in Turkish.
 */
#include "backend/remote/platform_client_error.hpp"

#include "backend/remote/header_value.hpp"

namespace tezgaro::backend {

std::string PlatformClientError::text() const {
    switch (kind) {
        case Kind::DeviceTokenNotHeaderSafe:
            return "Geçersiz cihaz belirteci başlığı.";
        case Kind::ClientNotBuilt:
            return "Platform HTTP istemcisi kurulamadı: " + client_error;
    }
    // The switch has no default, so a compiler can warn of an unhandled kind; this return serves a
    // value outside the enum.
    return {};
}

std::expected<std::string, PlatformClientError> device_authorization(std::string_view device_token) {
    std::string value = "Device " + std::string(device_token);
    if (!header_value_safe(value)) {
        return std::unexpected(PlatformClientError{PlatformClientError::Kind::DeviceTokenNotHeaderSafe, {}});
    }
    return value;
}

}  // namespace tezgaro::backend
