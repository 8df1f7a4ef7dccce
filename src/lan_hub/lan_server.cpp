/*
 * Carries the hub's shared state between the commands and the running hub. The status key and the
 * listener share one lock and the cloud replication has another, while the identity and the relay
 * target live in slots of their own. Setting calls check that their worker or target is usable
 * before passing it on, and report a refusal as a LanHubStartError.
 */
#include "lan_hub/lan_server.hpp"

#include "backend/remote/remote_sync_url.hpp"

namespace tezgaro::lan_hub {

LanServer::~LanServer() {
    cloud_control.reset();
    runtime.reset();
}

void LanServer::reset_identity(std::optional<HubKey> key, std::optional<std::string_view> platform_device_id) {
    {
        // The lock ends with this block, before set_status_key takes the status lock, so the two
        // are not held together. The key is copied here because it is moved into the status copy
        // afterwards.
        std::lock_guard lock(identity->mutex);
        identity->identity = HubIdentity(key, platform_device_id);
    }
    set_status_key(std::move(key));
}

void LanServer::set_registration_listener(RegistrationListener callback) {
    RegistrationListener listener;
    // The link is captured as it is now; a cloud_control put in later is not woken until the
    // listener is set again.
    if (auto link = cloud_control) {
        // The cloud link learns of a request first, so that its registered list is fresh when the app asks.
        listener = [link, callback = std::move(callback)] {
            link->wake();
            if (callback) callback();
        };
    } else {
        listener = std::move(callback);
    }
    std::lock_guard lock(status_lock_);
    // The swap leaves the former listener in the local, which was declared before the lock and so
    // is destroyed after it is released. Whatever that callback owns is thus torn down outside
    // status_lock_.
    std::swap(listener_, listener);
}

bool LanServer::notify_registration_requested() {
    RegistrationListener listener;
    {
        std::lock_guard lock(status_lock_);
        // Called from a copy with the lock released, so a listener may itself read the status key
        // or replace the listener without deadlocking on this non-recursive mutex.
        listener = listener_;
    }
    if (!listener) return false;
    listener();
    return true;
}

std::expected<void, LanHubStartError> LanServer::set_remote_sync(std::optional<backend::RemoteSyncTarget> target) {
    // Held through the whole start, so two target changes run one after the other and the
    // replication cannot be exchanged halfway.
    std::lock_guard lock(cloud_sync_lock_);
    if (!cloud_sync_) {
        return std::unexpected(LanHubStartError{LanHubStartError::RemoteSync{
            backend::RemoteSyncError{backend::RemoteSyncError::Kind::LocalServerMissing}}});
    }
    auto started = cloud_sync_->start_cloud_sync(std::move(target));
    if (!started) return std::unexpected(LanHubStartError{LanHubStartError::RemoteSync{std::move(started.error())}});
    return {};
}

std::expected<void, LanHubStartError> LanServer::set_telemetry_relay(
    std::optional<lan_telemetry::TelemetryRelayTarget> target) {
    // Checked before the slot is touched: a refused address leaves the former target in force. No
    // target skips the check and goes to the slot as none.
    if (target) {
        auto checked = backend::check_remote_sync_url(target->baseUrl, backend::PlainHttp::loopback_only);
        if (!checked)
            return std::unexpected(LanHubStartError{LanHubStartError::RemoteSync{std::move(checked.error())}});
    }
    telemetry_relay_slot->set(std::move(target));
    return {};
}

std::expected<void, LanHubStartError> LanServer::configure_cloud(
    std::optional<primary_workers::cloud::CloudControlConfig> config) {
    if (!cloud_control) return std::unexpected(LanHubStartError{LanHubStartError::CloudWorkerInactive{}});
    return cloud_control->reconfigure(std::move(config));
}

void LanServer::set_status_key(std::optional<HubKey> key) {
    std::lock_guard lock(status_lock_);
    status_key_ = std::move(key);
}

std::optional<HubKey> LanServer::status_key() const {
    std::lock_guard lock(status_lock_);
    return status_key_;
}

std::optional<lan_telemetry::TelemetryRelayTarget> LanServer::telemetry_relay() const {
    return telemetry_relay_slot->get();
}

void LanServer::install_cloud_replication(std::shared_ptr<CloudReplication> replication) {
    std::lock_guard lock(cloud_sync_lock_);
    cloud_sync_ = std::move(replication);
}

}  // namespace tezgaro::lan_hub
