/*
 * Lets the cloud worker act on one hub start: it passes sync targets to the link, sums up
 * replication state and exchanges terminal data with the shared registry. Terminal access goes
 * through the slot's mutex, and the summaries are copies, so callers hold no reference into the
 * registry.
 */
#include "backend/remote/link/hub_port.hpp"

#include "backend/remote/remote_tasks.hpp"
#include "backend/router/status.hpp"

#include <common/time.hpp>

namespace tezgaro::backend {

using primary_workers::cloud::CloudSyncSummary;
using primary_workers::cloud::TerminalSummary;

std::expected<void, RemoteSyncError> HubPort::install_remote_sync(std::optional<RemoteSyncTarget> target) {
    return parts_.link->start_cloud_sync(std::move(target));
}

boost::asio::awaitable<std::optional<CloudSyncSummary>> HubPort::sync_summary() {
    const auto status = co_await read_cloud_sync_status(parts_.registry, CLOUD_REPLICATION_TARGET, parts_.database);
    if (!status.remoteConfigured) co_return std::nullopt;
    co_return CloudSyncSummary{
        .pendingChanges = status.pendingChanges, .lastPushAt = status.lastPushAt, .docsDenied = status.docsDenied};
}

std::vector<TerminalSummary> HubPort::active_terminals() {
    // A clock set before 1970 counts as 0, so prune_stale gets no negative time.
    const int64_t now = std::max<int64_t>(parts_.now_ms(), 0);
    std::lock_guard lock(parts_.terminals->mutex);
    auto& registry = parts_.terminals->registry;
    // The registry writes its file on its saver's thread, so this never waits on the disk.
    if (registry.prune_stale(now)) registry.save();
    std::vector<TerminalSummary> out;
    for (const auto& [id, record] : registry.terminals()) {
        TerminalSummary summary{.terminalId = id, .name = record.name.empty() ? id : record.name};
        // Zero or less is no time to report, and 253402300800000 is one millisecond past the last
        // that can be written; lastSeenAt then stays unset and the terminal is still listed.
        if (record.lastSeen > 0 && record.lastSeen <= LAST_REPRESENTABLE_MS) {
            summary.lastSeenAt = common::format_rfc3339_ms(record.lastSeen);
        }
        summary.deviceId = record.deviceId;
        summary.appVersion = record.appVersion;
        out.push_back(std::move(summary));
    }
    return out;
}

void HubPort::set_registered(std::vector<lan_terminals::RegisteredSatellite> satellites) {
    std::lock_guard lock(parts_.terminals->mutex);
    parts_.terminals->registry.set_registered(std::move(satellites));
}

}  // namespace tezgaro::backend
