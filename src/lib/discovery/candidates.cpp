/*
 * Collects the distinct reachable services of one browse, and picks a single one to synchronise
 * with. Both commands go through browse_primary_candidates, which feeds each resolved service to a
 * CandidateList and returns the list once the limit is reached. The sync target is therefore
 * chosen after the whole wait, even if a master answered in the first slice. An empty list is a
 * success for the candidates command and an error for the sync target.
 */
#include "lib/discovery/candidates_private.hpp"

#include "commands/replies.hpp"
#include "common/try.hpp"
#include "lib/primary_service/service.hpp"

#include <algorithm>

namespace tezgaro::lib::discovery {

namespace {

constexpr std::string_view MASTER_ROLE = "master";

class CandidateList {
public:
    explicit CandidateList(const mdns_address::Probe& probe) : probe_(probe) {}

    // Runs on the browsing thread, so a slow probe delays the next event.
    void offer(const mdns::ResolvedService& service) {
        // By name before any probe: a service resolved again costs nothing.
        if (std::ranges::any_of(list_, [&](const auto& c) { return c.name == service.fullname; })) return;
        const auto ip = mdns_address::service_ipv4s(unreachable_, service.fullname, service.port,
                                                    service_addresses(service), probe_);
        // A service without a usable address is not listed, so its name passes the check above
        // again and a later resolve can still add it.
        if (!ip) return;
        PrimaryServiceInfo record = service_record(service, *ip);
        // The same address and port may be announced under two names; the first name accepted
        // stays.
        if (std::ranges::any_of(list_, [&](const auto& c) { return c.ip == record.ip && c.port == record.port; })) {
            return;
        }
        list_.push_back(std::move(record));
    }

    std::vector<PrimaryServiceInfo> take() && { return std::move(list_); }

private:
    // Held by reference: the probe in the caller's DiscoveryDeps must outlive the list.
    const mdns_address::Probe& probe_;
    std::vector<PrimaryServiceInfo> list_;
    std::vector<mdns_address::UnreachableService> unreachable_;  // the probe memory of this run
};

}  // namespace

std::expected<std::vector<PrimaryServiceInfo>, commands::CommandError> browse_primary_candidates(
    const DiscoveryDeps& deps, boost::asio::any_io_executor executor, const BrowseLimit& limit) {
    CandidateList candidates(deps.probe);
    const OnResolved collect = [&](const mdns::ResolvedService& service) {
        candidates.offer(service);
        // Accepting nothing keeps the browse going to its limit, so the loop's end value carries
        // no news and is dropped below.
        return false;
    };
    TRY(run_browse_loop(deps, std::move(executor), primary_service::SERVICE_TYPE, limit, collect));
    return std::move(candidates).take();
}

std::optional<PrimaryServiceInfo> prefer_master_entry(std::span<const PrimaryServiceInfo> candidates) {
    // The match is exact, so "Master" does not count; among several masters the earliest accepted
    // wins.
    const auto master = std::ranges::find_if(candidates, [](const auto& c) { return c.role == MASTER_ROLE; });
    if (master != candidates.end()) return *master;
    if (candidates.empty()) return std::nullopt;
    return candidates.front();
}

std::expected<std::vector<PrimaryServiceInfo>, commands::CommandError> discover_primary_candidates(
    const DiscoveryDeps& deps, boost::asio::any_io_executor executor, std::optional<uint64_t> timeout_secs,
    std::optional<uint64_t> timeout_ms) {
    const auto limit = browse_limit("discover_primary_candidates", candidates_timeout_ms(timeout_secs, timeout_ms));
    return browse_primary_candidates(deps, std::move(executor), limit);
}

std::expected<PrimaryServiceInfo, commands::CommandError> discover_active_sync_target(
    const DiscoveryDeps& deps, boost::asio::any_io_executor executor, std::optional<uint64_t> timeout_secs) {
    TRY_ASSIGN(candidates,
               browse_primary_candidates(deps, std::move(executor),
                                         browse_limit("discover_active_sync_target", timeout_secs)));
    auto chosen = prefer_master_entry(candidates);
    if (!chosen) {
        return std::unexpected(commands::CommandError{std::string(commands::error_code("lan_sync_target_not_found")),
                                                      std::string(SYNC_TARGET_NOT_FOUND_DETAIL)});
    }
    return std::move(*chosen);
}

}  // namespace tezgaro::lib::discovery
