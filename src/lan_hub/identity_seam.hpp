// The hub identity as the primary service reaches it. The registries' branch brings the real identity; until
// then a stand-in with the same rules lives here, behind these three calls, so that switching over touches only
// this header and its source.
#pragma once

#include "lan_hub/hub_key.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lan_hub::identity_seam {

// The identity with its lock: the current key, the platform device id (never empty when present) and the key
// a newer primary announced.
struct IdentitySlot {
    std::mutex mutex;
    std::optional<HubKey> current;                  // guarded by mutex
    std::optional<std::string> platform_device_id;  // guarded by mutex
    std::optional<HubKey> superseded_by;            // guarded by mutex
};

// A fresh identity of a hub start; the platform device id is kept trimmed, a blank one is none.
std::shared_ptr<IdentitySlot> make_identity(std::optional<HubKey> current,
                                            std::optional<std::string_view> platform_device_id);

// The primary's own app corrects the key (the caller holds the slot's mutex): a non-blank platform device id is
// always taken first; a key below the current one is ignored; a key at least as high as the superseding one
// clears it.
void update_identity(IdentitySlot& slot, const HubKey& key, std::optional<std::string_view> platform_device_id);

// The current key (the caller holds the slot's mutex).
inline const std::optional<HubKey>& current_key(const IdentitySlot& slot) { return slot.current; }

}  // namespace tezgaro::lan_hub::identity_seam
