/*
 * Looks for one primary and stops at the first service whose address can be used. The callback
 * fills `found` and accepts in the same step, which ends the browse early; reaching the limit
 * instead becomes the not-found error.
 */
#include "lib/discovery/primary_search_private.hpp"

#include "commands/replies.hpp"
#include "common/try.hpp"
#include "lib/primary_service/service.hpp"

#include <fmt/core.h>

namespace tezgaro::lib::discovery {

std::expected<PrimaryServiceInfo, commands::CommandError> discover_primary_service(
    const DiscoveryDeps& deps, boost::asio::any_io_executor executor) {
    deps.print_line("[Secondary Mode] mDNS ile Ana Kasa aranıyor...");
    std::optional<PrimaryServiceInfo> found;
    // No TXT value decides: the first service that answers is taken, whatever its role.
    const OnResolved take_first_reachable = [&](const mdns::ResolvedService& service) {
        // A service that gives no address is passed over without being remembered, so it is tried
        // again if it resolves again.
        const auto ip = mdns_address::sorted_ipv4s(service_addresses(service), service.port, deps.probe);
        if (!ip) return false;
        found = service_record(service, *ip);
        deps.print_line(
            fmt::format("[mDNS Keşif Başarılı] -> {}:{} (Motor: {})", found->ip, found->port, found->backend));
        return true;
    };
    TRY_ASSIGN(end,
               run_browse_loop(deps, std::move(executor), primary_service::SERVICE_TYPE,
                               browse_limit("discover_primary_service", std::nullopt), take_first_reachable));
    if (end == LoopEnd::limit_reached) {
        return std::unexpected(commands::CommandError{std::string(commands::error_code("lan_primary_not_found")),
                                                      std::string(PRIMARY_NOT_FOUND_DETAIL)});
    }
    // Set whenever the loop ended by acceptance, the only other end, so the dereference holds.
    return std::move(*found);
}

}  // namespace tezgaro::lib::discovery
