// What the master browse keeps of what it finds: each resolved service once, and the answers of the address
// probes that run on threads of their own.
#pragma once

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <future>
#include <span>
#include <string>
#include <vector>

namespace tezgaro::mdns_address {

// A resolved service as the address step keeps it.
struct ServiceEntry {
    std::string name;
    uint16_t port = 0;
    std::vector<boost::asio::ip::address_v4> addresses;

    friend bool operator==(const ServiceEntry&, const ServiceEntry&) = default;
};

// True when the list holds an entry of the same name, port and addresses in the same positions.
bool contains_service_entry(const ServiceEntry& entry, std::span<const ServiceEntry> kept);

// Whether each probe reached its address, in probe order. Waits for every probe; one that ended by throwing
// counts as unreachable and its exception goes no further.
std::vector<bool> join_probe_results(std::vector<std::future<bool>> probes);

}  // namespace tezgaro::mdns_address
