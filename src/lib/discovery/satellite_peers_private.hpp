// discover_satellite_peers: the terminal ids the other satellites announce, in the order first seen. Nothing is
// probed: a satellite counts once its announcement resolves.
#pragma once

#include "lib/discovery/browse_loop.hpp"

#include <string>
#include <vector>

namespace tezgaro::lib::discovery {

inline constexpr std::string_view SATELLITE_SERVICE_TYPE = "_tezgaro-satellite._tcp.local.";
inline constexpr std::string_view TERMINAL_ID_KEY = "terminalId";

std::expected<std::vector<std::string>, commands::CommandError> discover_satellite_peers(
    const DiscoveryDeps& deps, boost::asio::any_io_executor executor, std::optional<uint64_t> timeout_secs);

}  // namespace tezgaro::lib::discovery
