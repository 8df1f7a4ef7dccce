/*
 * Runs one printer search in two phases that share a time budget and a result map. The mDNS phase
 * comes first: it starts the searches, then polls for finds and probes each acceptable address
 * before recording it. If time is left, the local networks are scanned with the same probe, and
 * only addresses not yet in the map are added. An mDNS failure does not stop the scan; it is
 * reported only when the whole run found nothing. The calling thread is blocked throughout.
 */
#include "printer/discovery_private.hpp"

#include "common/time.hpp"
#include "printer/allowlist.hpp"
#include "printer/printer_error.hpp"

#include <algorithm>
#include <thread>

namespace tezgaro::printer {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds DEFAULT_BUDGET{5000};
constexpr milliseconds SHORTEST_BUDGET{250};
constexpr milliseconds LONGEST_BUDGET{30000};
constexpr milliseconds LONGEST_MDNS_PHASE{1500};
constexpr milliseconds MDNS_PROBE_TIMEOUT{350};
constexpr milliseconds MDNS_PASS_PAUSE{20};

struct MdnsPhase {
    PrinterMap found;
    std::optional<PrinterError> error;
};

void record_finds(MdnsPhase& phase, std::vector<MdnsFind> finds, const Probe& probe, const std::string& last_seen) {
    for (auto& find : finds) {
        for (const auto& address : find.addresses) {
            // The range test comes first, so an address outside the private and loopback ranges is
            // never connected to. The probe blocks, so a pass over many silent addresses can
            // outlast the phase's end time.
            if (!is_accepted_mdns_address(address) || !probe(address, MDNS_PROBE_TIMEOUT)) continue;
            record_printer(phase.found,
                           DiscoveredPrinter::make(address, find.name, find.model, find.manufacturer, find.protocol,
                                                   METHOD_MDNS, last_seen));
        }
    }
}

// Starts the searches; the first failure ends the phase with its error.
std::expected<void, PrinterError> start_searches(MdnsBrowsing& mdns, Clock::time_point mdns_end) {
    // Starting mDNS has already used part of the phase, so the lookup gets only what remains, and
    // zero instead of a negative time when nothing does.
    const auto left = std::max(milliseconds::zero(), std::chrono::duration_cast<milliseconds>(mdns_end - Clock::now()));
    if (auto lookup = mdns.resolve_hostname(PRINTER_HOST_NAME, left); !lookup) {
        return std::unexpected(printer_error(PrinterFailure::discovery_host_lookup, {}, lookup.error()));
    }
    for (const std::string_view type : PRINTER_SERVICE_TYPES) {
        if (auto browsing = mdns.browse(type); !browsing) {
            return std::unexpected(printer_error(PrinterFailure::discovery_browse, type, browsing.error()));
        }
    }
    return {};
}

MdnsPhase run_mdns_phase(const DiscoverySources& sources, Clock::time_point mdns_end, const std::string& last_seen) {
    MdnsPhase phase;
    auto mdns = sources.start_mdns();
    if (!mdns) {
        phase.error = printer_error(PrinterFailure::discovery_mdns_start, {}, mdns.error());
        return phase;
    }
    if (auto started = start_searches(**mdns, mdns_end); !started) {
        phase.error = std::move(started.error());
        return phase;
    }
    while (Clock::now() < mdns_end) {
        record_finds(phase, (*mdns)->take_ready(), sources.probe, last_seen);
        std::this_thread::sleep_for(MDNS_PASS_PAUSE);
    }
    // One more pass picks up what arrived during the last sleep or while the last probes ran.
    record_finds(phase, (*mdns)->take_ready(), sources.probe, last_seen);
    if (auto stopped = (*mdns)->shutdown(); !stopped) {
        // A failed stop discards the finds of this phase; the scan may still find the same
        // printers again.
        phase.found.clear();
        phase.error = printer_error(PrinterFailure::discovery_mdns_stop, {}, stopped.error());
    }
    return phase;
}

std::vector<DiscoveredPrinter> values_of(PrinterMap map) {
    std::vector<DiscoveredPrinter> printers;
    printers.reserve(map.size());
    for (auto& [key, printer] : map) printers.push_back(std::move(printer));
    return printers;
}

}  // namespace

milliseconds discovery_budget(std::optional<uint64_t> timeout_ms) {
    if (!timeout_ms) return DEFAULT_BUDGET;
    // Clamping happens on the unsigned value, before the cast, so a huge request becomes 30000 ms
    // and cannot turn negative. A request of 0 becomes 250 ms.
    const uint64_t clamped = std::clamp<uint64_t>(*timeout_ms, SHORTEST_BUDGET.count(), LONGEST_BUDGET.count());
    return milliseconds(static_cast<int64_t>(clamped));
}

// The default 5000 ms would give 1666 ms and is capped at 1500 ms; a budget of 3000 ms gives 1000
// ms.
milliseconds mdns_phase_length(milliseconds budget) { return std::min(budget / 3, LONGEST_MDNS_PHASE); }

bool is_accepted_mdns_address(const boost::asio::ip::address_v4& address) {
    return is_private_or_loopback(address.to_bytes());
}

void record_printer(PrinterMap& map, DiscoveredPrinter printer) {
    // The key is copied out before the record is moved into the map.
    auto key = std::make_pair(printer.ip, printer.port);
    map.insert_or_assign(std::move(key), std::move(printer));
}

// Used for scan hits, so that a plain scan record does not replace an mDNS record with its name
// and model.
void add_if_new(PrinterMap& map, DiscoveredPrinter printer) {
    auto key = std::make_pair(printer.ip, printer.port);
    map.try_emplace(std::move(key), std::move(printer));
}

std::expected<std::vector<DiscoveredPrinter>, PrinterError> discover_printers(milliseconds budget,
                                                                              const DiscoverySources& sources) {
    // The steady clock measures the budget, so a change of the system time cannot stretch or cut
    // the run; the system clock serves only the time stamp, which all records of the run share.
    const auto start = Clock::now();
    const auto deadline = start + budget;
    const auto now_ms = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::string last_seen = common::format_rfc3339_ms(now_ms.count());

    MdnsPhase mdns = run_mdns_phase(sources, start + mdns_phase_length(budget), last_seen);
    PrinterMap result = std::move(mdns.found);
    // Slow mDNS probes may have used up the whole budget, in which case the scan is skipped and
    // the mDNS result stands alone.
    if (Clock::now() < deadline) {
        auto interfaces = sources.interfaces();
        // Unlike an mDNS failure, this one ends the run with an error even when printers were
        // already found.
        if (!interfaces) {
            return std::unexpected(printer_error(PrinterFailure::discovery_interfaces, {}, interfaces.error()));
        }
        const auto networks = scan_networks(*interfaces);
        for (auto& printer : scanned_printers(run_scan(scan_queue(networks), sources.probe, deadline), last_seen)) {
            add_if_new(result, std::move(printer));
        }
    }
    if (result.empty() && mdns.error) return std::unexpected(std::move(*mdns.error));
    return values_of(std::move(result));
}

}  // namespace tezgaro::printer
