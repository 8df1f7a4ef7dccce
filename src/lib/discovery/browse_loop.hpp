// The browse that every discovery command runs: a responder of its own, one service type, events taken in
// slices of at most 300 ms until the command's limit or until the caller accepts a service, then a shutdown
// request that nobody waits for.
#pragma once

#include "commands/command_error.hpp"
#include "common/async/clock.hpp"
#include "mdns/browser.hpp"
#include "mdns/mdns_error.hpp"
#include "mdns_address/address_probe.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tezgaro::lib::discovery {

using Clock = common::async::Clock;

inline constexpr std::chrono::milliseconds BROWSE_SLICE{300};

// What the loop needs of an mDNS responder; the program's one is our own responder and its browser.
class BrowseResponder {
public:
    virtual ~BrowseResponder() = default;
    virtual std::expected<void, mdns::MdnsError> browse(std::string_view service_type) = 0;
    // The next browse event, or nothing once the deadline has come.
    virtual std::optional<mdns::BrowseEvent> next(Clock::time_point deadline) = 0;
    // Asked for, not awaited.
    virtual void shutdown() = 0;
};

struct DiscoveryDeps {
    std::function<std::expected<std::unique_ptr<BrowseResponder>, mdns::MdnsError>(boost::asio::any_io_executor)>
        open_responder;
    Clock clock = Clock::steady();
    mdns_address::Probe probe = mdns_address::tcp_probe_worker;
    std::function<void(std::string_view line)> print_line;  // standard output, one line each
};

// Our responder on `executor`, real time, TCP probes and standard output.
DiscoveryDeps system_discovery_deps();

// ---- Limits ------------------------------------------------------------------------------------------------

enum class LimitUnit { milliseconds, seconds };

enum class LimitComparison {
    full_precision,  // the loop goes on while the time elapsed is below the limit
    whole_seconds,   // the loop goes on while the whole seconds elapsed are fewer than the limit
};

struct LimitRow {
    std::string_view command;
    LimitUnit unit;
    uint64_t default_amount;
    std::optional<uint64_t> lowest;
    std::optional<uint64_t> highest;
    LimitComparison comparison;
};

inline constexpr std::array<LimitRow, 4> BROWSE_LIMITS = {{
    {"discover_primary_service", LimitUnit::seconds, 8, std::nullopt, std::nullopt, LimitComparison::full_precision},
    {"discover_primary_candidates", LimitUnit::milliseconds, 5000, 200, 30000, LimitComparison::full_precision},
    {"discover_active_sync_target", LimitUnit::seconds, 5, std::nullopt, std::nullopt, LimitComparison::full_precision},
    {"discover_satellite_peers", LimitUnit::seconds, 3, std::nullopt, std::nullopt, LimitComparison::whole_seconds},
}};

struct BrowseLimit {
    uint64_t amount = 0;
    LimitUnit unit = LimitUnit::seconds;
    LimitComparison comparison = LimitComparison::full_precision;

    // The limit as a duration, held at the largest one where the amount is beyond it.
    Clock::duration length() const;
    bool reached(Clock::duration elapsed) const;
};

// The limit of `command` (a row of BROWSE_LIMITS) for the amount given in the row's unit, or its default.
BrowseLimit browse_limit(std::string_view command, std::optional<uint64_t> given);

// The candidates' amount: `timeoutMs`, else `timeoutSecs` × 1000 held at the largest 64-bit value, else none.
std::optional<uint64_t> candidates_timeout_ms(std::optional<uint64_t> timeout_secs, std::optional<uint64_t> timeout_ms);

// ---- The loop ----------------------------------------------------------------------------------------------

enum class LoopEnd { limit_reached, accepted };

// Sees each resolved service; true accepts it and ends the loop.
using OnResolved = std::function<bool(const mdns::ResolvedService&)>;

std::expected<LoopEnd, commands::CommandError> run_browse_loop(const DiscoveryDeps& deps,
                                                               boost::asio::any_io_executor executor,
                                                               std::string_view service_type, const BrowseLimit& limit,
                                                               const OnResolved& on_resolved);

}  // namespace tezgaro::lib::discovery
