#include "mdns_address/browse_results.hpp"

#include <algorithm>
#include <exception>

namespace tezgaro::mdns_address {

bool contains_service_entry(const ServiceEntry& entry, std::span<const ServiceEntry> kept) {
    return std::ranges::find(kept, entry) != kept.end();
}

std::vector<bool> join_probe_results(std::vector<std::future<bool>> probes) {
    std::vector<bool> out;
    out.reserve(probes.size());
    for (auto& probe : probes) {
        try {
            out.push_back(probe.get());
        } catch (...) {
            out.push_back(false);
        }
    }
    return out;
}

}  // namespace tezgaro::mdns_address
