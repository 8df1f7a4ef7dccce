#include "lan_kitchen/selections.hpp"

namespace tezgaro::lan_kitchen {

namespace {

constexpr size_t DIGEST_DIGITS = 64;

}  // namespace

std::vector<std::pair<std::string, KitchenDeviceRecord>> retain_valid_kitchen_devices(Devices devices) {
    std::vector<std::pair<std::string, KitchenDeviceRecord>> kept;
    while (!devices.empty()) {
        auto node = devices.extract(devices.begin());
        if (node.key().empty() || node.mapped().tokenHash.size() != DIGEST_DIGITS) continue;
        kept.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
    return kept;
}

}  // namespace tezgaro::lan_kitchen
