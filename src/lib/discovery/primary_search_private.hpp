// discover_primary_service: the first primary (or relay) that answers a TCP probe, within a fixed 8 s.
#pragma once

#include "lib/discovery/browse_loop.hpp"
#include "lib/discovery/service_record_private.hpp"

namespace tezgaro::lib::discovery {

inline constexpr std::string_view PRIMARY_NOT_FOUND_DETAIL =
    "Yerel ağda aktif Ana Kasa bulunamadı. Lütfen Ana Kasanın açık olduğundan emin olun.";

std::expected<PrimaryServiceInfo, commands::CommandError> discover_primary_service(
    const DiscoveryDeps& deps, boost::asio::any_io_executor executor);

}  // namespace tezgaro::lib::discovery
