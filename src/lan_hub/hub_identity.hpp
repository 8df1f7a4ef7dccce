// The identity a running hub reports: the key it runs under, this till's device id at the cloud platform, and
// the highest newer key another till has announced. Kept in memory only, one per hub start.
#pragma once

#include "lan_hub/hub_key.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lan_hub {

class HubIdentity {
public:
    // The platform device id is kept trimmed of Unicode white space; a blank one is none.
    explicit HubIdentity(std::optional<HubKey> current = std::nullopt,
                         std::optional<std::string_view> platform_device_id = std::nullopt);

    // Takes an announced key when it is newer than the current one; the highest such key is kept. The current
    // key never changes here.
    bool record_handover(const HubKey& announced);

    // {"deviceId", "generation", "supersededBy"} and, above protocol 1, "platformDeviceId"; null where unknown.
    boost::json::object to_json(uint32_t protocol_version) const;

    const std::optional<HubKey>& current_key() const { return current_; }
    const std::optional<std::string>& platform_device_id() const { return platform_device_id_; }
    const std::optional<HubKey>& superseded_by() const { return superseded_by_; }

private:
    friend void update_hub_identity(HubIdentity& identity, const HubKey& key,
                                    std::optional<std::string_view> platform_device_id);

    std::optional<HubKey> current_;
    std::optional<std::string> platform_device_id_;  // never empty when present
    std::optional<HubKey> superseded_by_;
};

// The primary's own app corrects the key: a new non-blank platform device id is always taken; a key below the
// current one is ignored silently; a key at least as high as the superseding one clears it.
void update_hub_identity(HubIdentity& identity, const HubKey& key, std::optional<std::string_view> platform_device_id);

// The hub's identity with its lock, shared by the handshake, the business-day reply, the hand-over and the
// key update. Holders take the lock for a few steps only, never across a wait.
struct HubIdentitySlot {
    std::mutex mutex;
    HubIdentity identity;  // guarded by mutex
};

}  // namespace tezgaro::lan_hub
