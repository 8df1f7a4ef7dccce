/*
 * Keeps the rules for which key a hub runs under and which newer one it reports. A hand-over
 * touches only the superseding key, while the key update can move the current one and clear the
 * other. Nothing here takes a lock, so users of a shared slot must hold its mutex.
 */
#include "lan_hub/hub_identity.hpp"

#include "common/text.hpp"

namespace tezgaro::lan_hub {

namespace {

std::optional<std::string> trimmed_id(std::optional<std::string_view> id) {
    if (!id) return std::nullopt;
    const std::string_view trimmed = common::trim(*id);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

boost::json::value key_or_null(const std::optional<HubKey>& key) {
    return key ? boost::json::value(key->to_json()) : boost::json::value(nullptr);
}

}  // namespace

HubIdentity::HubIdentity(std::optional<HubKey> current, std::optional<std::string_view> platform_device_id)
    : current_(std::move(current)), platform_device_id_(trimmed_id(platform_device_id)) {}

// True also for a key newer than the current one but not than the recorded one, which then stays.
// Without a current key no announcement is refused.
bool HubIdentity::record_handover(const HubKey& announced) {
    if (current_ && !announced.is_newer_than(*current_)) return false;
    if (!superseded_by_ || announced.is_newer_than(*superseded_by_)) superseded_by_ = announced;
    return true;
}

boost::json::object HubIdentity::to_json(uint32_t protocol_version) const {
    boost::json::object out;
    out["generation"] = current_ ? boost::json::value(current_->generation) : boost::json::value(nullptr);
    out["deviceId"] = current_ ? boost::json::value(current_->deviceId) : boost::json::value(nullptr);
    out["supersededBy"] = key_or_null(superseded_by_);
    if (protocol_version > 1)
        out["platformDeviceId"] =
            platform_device_id_ ? boost::json::value(*platform_device_id_) : boost::json::value(nullptr);
    return out;
}

void update_hub_identity(HubIdentity& identity, const HubKey& key, std::optional<std::string_view> platform_device_id) {
    // Stored before the keys are compared, so even an update with an older key brings in its
    // device id.
    if (auto id = trimmed_id(platform_device_id)) identity.platform_device_id_ = std::move(id);
    if (identity.current_ && key < *identity.current_) return;
    if (identity.superseded_by_ && key >= *identity.superseded_by_) identity.superseded_by_.reset();
    identity.current_ = key;
}

}  // namespace tezgaro::lan_hub
