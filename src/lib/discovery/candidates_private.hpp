// The primaries (and relays) that answer within a limit: each name once, each address and port once, the probe
// memory sparing a service already found unreachable; and the one register to synchronise with.
#pragma once

#include "lib/discovery/browse_loop.hpp"
#include "lib/discovery/service_record_private.hpp"

#include <span>
#include <vector>

namespace tezgaro::lib::discovery {

inline constexpr std::string_view SYNC_TARGET_NOT_FOUND_DETAIL =
    "Yerel ağda ne Ana Kasa ne de aktif bir uydu relay bulunamadı.";

// The candidates in the order they were accepted, possibly none.
std::expected<std::vector<PrimaryServiceInfo>, commands::CommandError> browse_primary_candidates(
    const DiscoveryDeps& deps, boost::asio::any_io_executor executor, const BrowseLimit& limit);

// The first candidate whose role is exactly "master", else the first; none for an empty list.
std::optional<PrimaryServiceInfo> prefer_master_entry(std::span<const PrimaryServiceInfo> candidates);

std::expected<std::vector<PrimaryServiceInfo>, commands::CommandError> discover_primary_candidates(
    const DiscoveryDeps& deps, boost::asio::any_io_executor executor, std::optional<uint64_t> timeout_secs,
    std::optional<uint64_t> timeout_ms);

std::expected<PrimaryServiceInfo, commands::CommandError> discover_active_sync_target(
    const DiscoveryDeps& deps, boost::asio::any_io_executor executor, std::optional<uint64_t> timeout_secs);

}  // namespace tezgaro::lib::discovery
