// Printer discovery: within a time budget, mDNS (one host lookup and five service browses) and then a TCP scan
// of the register's own IPv4 networks on port 9100. Every address listed accepted a connection on 9100.
#pragma once

#include "network/netlink.hpp"
#include "printer/discovered_printer_private.hpp"
#include "printer/printer_error.hpp"
#include "printer/subnet_scan_private.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::printer {

inline constexpr std::string_view PRINTER_HOST_NAME = "tezgaro-printer.local.";
inline constexpr std::array<std::string_view, 5> PRINTER_SERVICE_TYPES = {
    "_tezgaroprint._tcp.local.", "_pdl-datastream._tcp.local.", "_printer._tcp.local.", "_ipp._tcp.local.",
    "_ipps._tcp.local."};

std::chrono::milliseconds discovery_budget(std::optional<uint64_t> timeout_ms);  // absent 5 s; 250 ms .. 30 s
std::chrono::milliseconds mdns_phase_length(std::chrono::milliseconds budget);   // min(budget / 3, 1.5 s)

// A printer as mDNS reported it, before the probe: what its record will say.
struct MdnsFind {
    std::string name;
    std::set<boost::asio::ip::address_v4> addresses;
    std::optional<std::string> model;
    std::optional<std::string> manufacturer;
    std::string protocol;
};

// The mDNS side of a run: started per run, its events taken without waiting.
class MdnsBrowsing {
public:
    virtual ~MdnsBrowsing() = default;
    virtual std::expected<void, std::string> resolve_hostname(std::string_view host,
                                                              std::chrono::milliseconds timeout) = 0;
    virtual std::expected<void, std::string> browse(std::string_view service_type) = 0;
    // What has arrived: the host lookup's first, then each browse's in the order they were started.
    virtual std::vector<MdnsFind> take_ready() = 0;
    virtual std::expected<void, std::string> shutdown() = 0;
};

struct DiscoverySources {
    std::function<std::expected<std::unique_ptr<MdnsBrowsing>, std::string>()> start_mdns;
    std::function<std::expected<std::vector<network::InterfaceAddress>, std::string>()> interfaces;
    Probe probe;
};

// The real ones: our mDNS responder on `executor`, the kernel's interface table, TCP connects to port 9100.
DiscoverySources system_discovery_sources(boost::asio::any_io_executor executor);

// 10/8, 127/8, 172.16/12 and 192.168/16: the only addresses taken from mDNS.
bool is_accepted_mdns_address(const boost::asio::ip::address_v4& address);

// Keyed by (address text, port): ordered by the text's bytes, so 10.77.0.200 comes before 10.77.0.5.
using PrinterMap = std::map<std::pair<std::string, uint16_t>, DiscoveredPrinter>;
void record_printer(PrinterMap& map, DiscoveredPrinter printer);  // replaces a record of the same address
void add_if_new(PrinterMap& map, DiscoveredPrinter printer);      // keeps a record already there

std::expected<std::vector<DiscoveredPrinter>, PrinterError> discover_printers(std::chrono::milliseconds budget,
                                                                              const DiscoverySources& sources);

}  // namespace tezgaro::printer
