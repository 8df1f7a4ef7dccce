/*
 * Builds and updates the hub's identity slot. Both calls pass the platform device id through one
 * trimming helper, so a blank id never reaches the slot. No lock is taken here.
 */
#include "lan_hub/identity_seam.hpp"

#include "common/text.hpp"

namespace tezgaro::lan_hub::identity_seam {

namespace {

std::optional<std::string> trimmed_non_blank(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto trimmed = common::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::shared_ptr<IdentitySlot> make_identity(std::optional<HubKey> current,
                                            std::optional<std::string_view> platform_device_id) {
    auto slot = std::make_shared<IdentitySlot>();
    slot->current = std::move(current);
    slot->platform_device_id = trimmed_non_blank(platform_device_id);
    return slot;
}

void update_identity(IdentitySlot& slot, const HubKey& key, std::optional<std::string_view> platform_device_id) {
    if (auto platform = trimmed_non_blank(platform_device_id)) slot.platform_device_id = std::move(platform);
    // Generation decides first, then device id: with generation 3 and "b" current, generation 3
    // with "a" stops here and cannot clear superseded_by either.
    if (slot.current && key < *slot.current) return;
    if (slot.superseded_by && key >= *slot.superseded_by) slot.superseded_by.reset();
    slot.current = key;
}

}  // namespace tezgaro::lan_hub::identity_seam
