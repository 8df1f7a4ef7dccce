// The subnet scan of discovery: the register's own IPv4 networks, their candidate addresses nearest first, and
// the probe workers that share one queue.
#pragma once

#include "network/netlink.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tezgaro::printer {

inline constexpr size_t MAX_CANDIDATES_PER_NETWORK = 4096;
inline constexpr size_t MAX_SCAN_THREADS = 32;

struct ScanNetwork {
    uint32_t own = 0;
    uint32_t network = 0;
    uint32_t broadcast = 0;
    bool operator==(const ScanNetwork&) const = default;
};

// IPv4 addresses of up interfaces, not 127/8, not 169.254/16, prefix 30 or less; each triple once.
std::vector<ScanNetwork> scan_networks(std::span<const network::InterfaceAddress> interfaces);

// Nearest first around the own address, at most 4,096 per network, one queue without repeats.
std::vector<boost::asio::ip::address_v4> scan_queue(std::span<const ScanNetwork> networks);

using Probe = std::function<bool(const boost::asio::ip::address_v4&, std::chrono::milliseconds timeout)>;

// Probes the queue with min(queue, 32) threads until it is empty or the deadline has passed; each probe gets
// min(350 ms, the time left). The addresses that answered, in the order they answered.
std::vector<boost::asio::ip::address_v4> run_scan(std::vector<boost::asio::ip::address_v4> queue, const Probe& probe,
                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace tezgaro::printer
