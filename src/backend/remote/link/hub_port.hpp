// The hub's side of the Cloud worker's interface: the cloud link, the task registry, `alldata` and the terminal
// registry of one hub start.
#pragma once

#include "backend/remote/link/cloud_link.hpp"
#include "lan_terminals/shared_registry.hpp"
#include "primary_workers/cloud/hub_port.hpp"

#include <common/time.hpp>

#include <functional>
#include <memory>

namespace tezgaro::backend {

// Past 9999-12-31T23:59:59.999Z a time has no RFC 3339 form.
inline constexpr int64_t LAST_REPRESENTABLE_MS = 253402300799999;

struct HubPortParts {
    std::shared_ptr<CloudLink> link;
    dorvikdb::server::TaskRegistry registry;
    dorvikdb::Database database;
    std::shared_ptr<lan_terminals::TerminalRegistrySlot> terminals;
    std::function<int64_t()> now_ms = common::now_ms;
};

class HubPort final : public primary_workers::cloud::CloudHubPort {
public:
    explicit HubPort(HubPortParts parts) : parts_(std::move(parts)) {}

    std::expected<void, RemoteSyncError> install_remote_sync(std::optional<RemoteSyncTarget> target) override;
    boost::asio::awaitable<std::optional<primary_workers::cloud::CloudSyncSummary>> sync_summary() override;
    std::vector<primary_workers::cloud::TerminalSummary> active_terminals() override;
    void set_registered(std::vector<lan_terminals::RegisteredSatellite> satellites) override;

private:
    HubPortParts parts_;
};

}  // namespace tezgaro::backend
