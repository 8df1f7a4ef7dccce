// What the Cloud worker asks of the LAN hub: installing the cloud target, the sync state and the paired terminals
// for the heartbeat, and the platform's list of registered satellites.
#pragma once

#include "backend/remote/remote_sync_error.hpp"
#include "backend/remote/remote_sync_target.hpp"
#include "common/record.hpp"
#include "lan_terminals/records.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::cloud {

// The cloud replication's state in a heartbeat, as the hub's sync status counts it.
struct CloudSyncSummary {
    std::optional<uint64_t> pendingChanges;
    std::optional<std::string> lastPushAt;
    uint64_t docsDenied = 0;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = CloudSyncSummary;
        return common::json::record<R>("CloudSyncSummary", optional("pendingChanges", &R::pendingChanges),
                                       optional("lastPushAt", &R::lastPushAt), required("docsDenied", &R::docsDenied));
    }
};

// One paired terminal in a heartbeat, as the heartbeat's body writes it.
struct TerminalSummary {
    std::string terminalId;
    std::string name;                       // the terminal id when the record has no name
    std::optional<std::string> lastSeenAt;  // "YYYY-MM-DDTHH:MM:SS.mmmZ"; absent when never seen
    std::optional<std::string> deviceId;
    std::optional<std::string> appVersion;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = TerminalSummary;
        return common::json::record<R>("TerminalSummary", required("terminalId", &R::terminalId),
                                       required("name", &R::name), optional("lastSeenAt", &R::lastSeenAt),
                                       optional("deviceId", &R::deviceId).omit_when_empty(),
                                       optional("appVersion", &R::appVersion).omit_when_empty());
    }
};

class CloudHubPort {
public:
    virtual ~CloudHubPort() = default;
    // Replaces the running cloud replication (none: stops it).
    virtual std::expected<void, backend::RemoteSyncError> install_remote_sync(
        std::optional<backend::RemoteSyncTarget> target) = 0;
    // None while no replication with the cloud is registered.
    virtual boost::asio::awaitable<std::optional<CloudSyncSummary>> sync_summary() = 0;
    // The paired terminals after the stale ones are pruned, in id order.
    virtual std::vector<TerminalSummary> active_terminals() = 0;
    virtual void set_registered(std::vector<lan_terminals::RegisteredSatellite> satellites) = 0;
};

}  // namespace tezgaro::primary_workers::cloud
