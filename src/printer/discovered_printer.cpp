/*
 * Builds the records that discovery reports, for printers found by mDNS and by the address scan
 * alike. Both routes go through one factory, which fixes the port and derives the id, so a
 * record's id, address and port agree when it is made.
 */
#include "printer/discovered_printer_private.hpp"

#include "printer/allowlist.hpp"

namespace tezgaro::printer {

DiscoveredPrinter DiscoveredPrinter::make(const boost::asio::ip::address_v4& address, std::string name,
                                          std::optional<std::string> model, std::optional<std::string> manufacturer,
                                          std::string protocol, std::string_view method, std::string last_seen) {
    std::string ip = address.to_string();
    std::string id = std::string(method) + ":" + ip + ":" + std::to_string(RAW_PRINT_PORT);
    return DiscoveredPrinter{.id = std::move(id),
                             .ip = std::move(ip),
                             .name = std::move(name),
                             .model = std::move(model),
                             .manufacturer = std::move(manufacturer),
                             .protocol = std::move(protocol),
                             .port = RAW_PRINT_PORT,
                             .discovery_method = std::string(method),
                             .last_seen = std::move(last_seen)};
}

std::vector<DiscoveredPrinter> scanned_printers(std::vector<boost::asio::ip::address_v4> addresses,
                                                const std::string& last_seen) {
    std::vector<DiscoveredPrinter> printers;
    printers.reserve(addresses.size());
    for (const auto& address : addresses) {
        // A bare connection reveals no model or manufacturer, so both stay empty and the name is
        // made from the address.
        printers.push_back(DiscoveredPrinter::make(address, "ESC/POS " + address.to_string(), std::nullopt,
                                                   std::nullopt, "raw", METHOD_IP_SCAN, last_seen));
    }
    return printers;
}

}  // namespace tezgaro::printer
