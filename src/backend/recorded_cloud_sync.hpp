// The hub's cloud replication until the cloud link exists: a target is checked and kept, nothing replicates.
#pragma once

#include "lan_hub/lan_server.hpp"

#include <mutex>

namespace tezgaro::backend {

class RecordedCloudSync final : public lan_hub::CloudReplication {
public:
    std::expected<void, RemoteSyncError> start_cloud_sync(std::optional<RemoteSyncTarget> target) override;
    // Ends what runs and forgets the target.
    void stop_cloud_sync();
    std::optional<RemoteSyncTarget> target() const;

private:
    mutable std::mutex mutex_;
    std::optional<RemoteSyncTarget> target_;  // guarded by mutex_
};

}  // namespace tezgaro::backend
