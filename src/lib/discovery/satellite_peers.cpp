/*
 * Gathers distinct terminal ids for the whole length of the browse, since the callback never
 * accepts; hearing none gives an empty list, not an error.
 */
#include "lib/discovery/satellite_peers_private.hpp"

#include "common/try.hpp"

#include <algorithm>

namespace tezgaro::lib::discovery {

std::expected<std::vector<std::string>, commands::CommandError> discover_satellite_peers(
    const DiscoveryDeps& deps, boost::asio::any_io_executor executor, std::optional<uint64_t> timeout_secs) {
    std::vector<std::string> terminal_ids;
    const OnResolved collect = [&](const mdns::ResolvedService& service) {
        auto id = service.txt_value(TERMINAL_ID_KEY);
        // A service without the key is skipped, and a repeated id keeps its first place.
        if (id && std::ranges::find(terminal_ids, *id) == terminal_ids.end()) terminal_ids.push_back(std::move(*id));
        return false;
    };
    TRY(run_browse_loop(deps, std::move(executor), SATELLITE_SERVICE_TYPE,
                        browse_limit("discover_satellite_peers", timeout_secs), collect));
    return terminal_ids;
}

}  // namespace tezgaro::lib::discovery
