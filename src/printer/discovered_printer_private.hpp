// A printer found by discovery, as the front end lists it.
#pragma once

#include "common/record.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::printer {

inline constexpr std::string_view METHOD_MDNS = "mdns";
inline constexpr std::string_view METHOD_IP_SCAN = "ip_scan";

struct DiscoveredPrinter {
    std::string id;  // method, ":", address, ":9100"
    std::string ip;
    std::optional<std::string> name;
    std::optional<std::string> model;
    std::optional<std::string> manufacturer;
    std::optional<std::string> protocol;
    uint16_t port = 9100;
    std::string discovery_method;
    std::string last_seen;  // the start of the run, UTC with milliseconds

    // The only way records are made: the port is always 9100 and the id follows from method and address.
    static DiscoveredPrinter make(const boost::asio::ip::address_v4& address, std::string name,
                                  std::optional<std::string> model, std::optional<std::string> manufacturer,
                                  std::string protocol, std::string_view method, std::string last_seen);

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = DiscoveredPrinter;
        return common::json::record<R>("DiscoveredPrinter", required("id", &R::id), required("ip", &R::ip),
                                       optional("name", &R::name), optional("model", &R::model),
                                       optional("manufacturer", &R::manufacturer), optional("protocol", &R::protocol),
                                       required("port", &R::port), required("discovery_method", &R::discovery_method),
                                       required("last_seen", &R::last_seen));
    }
};

// One "ESC/POS <address>" record of protocol "raw" per address that answered the scan, in the same order.
std::vector<DiscoveredPrinter> scanned_printers(std::vector<boost::asio::ip::address_v4> addresses,
                                                const std::string& last_seen);

}  // namespace tezgaro::printer
