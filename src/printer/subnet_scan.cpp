/*
 * Turns the machine's interface addresses into IPv4 networks, lists the hosts around each own
 * address, and probes them from several threads until the queue or the time runs out. Each public
 * function takes what the one before it returns. The scan's workers share one queue and one result
 * list, each behind its own mutex.
 */
#include "printer/subnet_scan_private.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace tezgaro::printer {

namespace {

constexpr std::chrono::milliseconds PROBE_TIMEOUT{350};

// Shifting a 32-bit value by 32 is undefined, so prefix 0 is answered apart. Prefix 24 shifts by 8
// and gives 0xFFFFFF00.
uint32_t netmask(uint8_t prefix) { return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix); }

// Hands out each queued address once to whichever worker asks.
class SharedQueue {
public:
    explicit SharedQueue(std::vector<boost::asio::ip::address_v4> queue) : queue_(std::move(queue)) {}
    std::optional<boost::asio::ip::address_v4> take() {
        std::lock_guard lock(m_);
        if (next_ == queue_.size()) return std::nullopt;
        return queue_[next_++];
    }

private:
    std::mutex m_;
    std::vector<boost::asio::ip::address_v4> queue_;  // guarded by m_
    size_t next_ = 0;                                 // guarded by m_
};

}  // namespace

std::vector<ScanNetwork> scan_networks(std::span<const network::InterfaceAddress> interfaces) {
    std::vector<ScanNetwork> networks;
    for (const auto& entry : interfaces) {
        // The is_v4 test must come before to_v4 below, which throws for an IPv6 address.
        if (!entry.up || !entry.address.is_v4() || entry.prefix_length > 30) continue;
        const uint32_t own = entry.address.to_v4().to_uint();
        if ((own >> 24) == 127 || (own >> 16) == 0xA9FE) continue;
        const uint32_t mask = netmask(entry.prefix_length);
        const ScanNetwork net{.own = own, .network = own & mask, .broadcast = own | ~mask};
        // The own address is part of the comparison, so two addresses in one subnet stay two
        // entries; scan_queue drops the hosts they share.
        if (std::ranges::find(networks, net) == networks.end()) networks.push_back(net);
    }
    return networks;
}

std::vector<boost::asio::ip::address_v4> scan_queue(std::span<const ScanNetwork> networks) {
    std::vector<boost::asio::ip::address_v4> queue;
    std::unordered_set<uint32_t> queued;
    const auto add = [&](uint32_t address) {
        if (queued.insert(address).second) queue.emplace_back(address);
    };
    for (const ScanNetwork& net : networks) {
        if (net.broadcast <= net.network + 1) continue;
        const uint64_t low = net.network + 1;
        const uint64_t high = net.broadcast - 1;
        size_t listed = 0;
        for (uint64_t j = 0; listed < MAX_CANDIDATES_PER_NETWORK; ++j) {
            const int64_t below = static_cast<int64_t>(net.own) - 1 - static_cast<int64_t>(j);
            const uint64_t above = uint64_t{net.own} + 1 + j;
            const bool below_in = below >= static_cast<int64_t>(low) && below <= static_cast<int64_t>(high);
            const bool above_in = above >= low && above <= high;
            if (!below_in && !above_in) break;
            if (below_in) {
                add(static_cast<uint32_t>(below));
                ++listed;
            }
            if (above_in && listed < MAX_CANDIDATES_PER_NETWORK) {
                add(static_cast<uint32_t>(above));
                ++listed;
            }
        }
    }
    return queue;
}

std::vector<boost::asio::ip::address_v4> run_scan(std::vector<boost::asio::ip::address_v4> queue, const Probe& probe,
                                                  std::chrono::steady_clock::time_point deadline) {
    if (queue.empty()) return {};
    // Must be read before the queue is moved away on the next line.
    const size_t threads = std::min(queue.size(), MAX_SCAN_THREADS);
    SharedQueue shared(std::move(queue));
    std::mutex found_m;
    std::vector<boost::asio::ip::address_v4> found;  // guarded by found_m
    const auto work = [&] {
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) return;
            const auto address = shared.take();
            if (!address) return;
            // The cast cuts to whole milliseconds, so less than one left becomes zero and the
            // address is dropped without a probe.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const auto timeout = std::min(PROBE_TIMEOUT, left);
            if (timeout <= std::chrono::milliseconds::zero()) continue;
            // Runs outside both locks and on several threads at once, so the probe must bear
            // concurrent calls.
            if (probe(*address, timeout)) {
                std::lock_guard lock(found_m);
                found.push_back(*address);
            }
        }
    };
    {
        // The jthread destructors join at the end of this block, so found is complete and needs no
        // lock when it is returned.
        std::vector<std::jthread> workers;
        workers.reserve(threads);
        for (size_t i = 0; i < threads; ++i) workers.emplace_back(work);
    }
    return found;
}

}  // namespace tezgaro::printer
