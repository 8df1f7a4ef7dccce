/*
 * Erases, in its own by-value copy of the map, entries with an empty id or a wrong hash length.
 */
#include "lan_kitchen/selections_private.hpp"

namespace tezgaro::lan_kitchen {

namespace {

constexpr size_t DIGEST_DIGITS = 64;

}  // namespace

Devices retain_valid_kitchen_devices(Devices devices) {
    std::erase_if(devices, [](const auto& device) {
        return device.first.empty() || device.second.tokenHash.size() != DIGEST_DIGITS;
    });
    return devices;
}

}  // namespace tezgaro::lan_kitchen
