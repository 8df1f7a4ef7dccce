/*
 * Checks a sync target and keeps it under a mutex for target() to hand out as a copy. A start
 * first drops the kept target, then checks the address and the bearer header, and stores the new
 * one only when both pass, so a refused target leaves nothing kept.
 */
#include "backend/recorded_cloud_sync.hpp"

#include "backend/remote/remote_sync_url.hpp"

#include <cstdio>

namespace tezgaro::backend {

namespace {

bool is_header_safe(std::string_view value) {
    for (const unsigned char c : value) {
        if ((c < 32 && c != '\t') || c == 127) return false;
    }
    return true;
}

}  // namespace

std::expected<void, RemoteSyncError> RecordedCloudSync::start_cloud_sync(std::optional<RemoteSyncTarget> target) {
    stop_cloud_sync();
    if (!target) {
        std::printf("[DorvikDB Backend] Bulut senkronu durduruldu.\n");
        std::fflush(stdout);
        return {};
    }
    auto checked = check_remote_sync_url(target->url, false);
    if (!checked) return std::unexpected(checked.error());
    if (!is_header_safe("Bearer " + target->token)) {
        return std::unexpected(RemoteSyncError{RemoteSyncError::Kind::TokenNotHeaderSafe, {}});
    }
    // Taken only here because stop_cloud_sync locks the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
    return {};
}

void RecordedCloudSync::stop_cloud_sync() {
    std::lock_guard lock(mutex_);
    target_.reset();
}

std::optional<RemoteSyncTarget> RecordedCloudSync::target() const {
    std::lock_guard lock(mutex_);
    return target_;
}

}  // namespace tezgaro::backend
