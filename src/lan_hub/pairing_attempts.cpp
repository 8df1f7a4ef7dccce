/*
 * Limits pairing calls per client with a sliding window of attempt times. Each admission first
 * drops expired times and emptied clients, then looks up the caller, so the limits apply to live
 * entries only.
 */
#include "lan_hub/pairing_attempts.hpp"

#include "common/text.hpp"
#include "common/time.hpp"

#include <algorithm>

namespace tezgaro::lan_hub {

std::string pairing_client_key(const std::optional<std::string>& peer) {
    const std::string_view trimmed = peer ? common::trim(*peer) : std::string_view{};
    return std::string(trimmed.empty() ? UNKNOWN_CLIENT : trimmed);
}

void PairingAttempts::forget_older_than_window(int64_t now) {
    for (auto it = times_.begin(); it != times_.end();) {
        // An attempt 59,999 ms old still counts; at 60,000 ms it is dropped.
        std::erase_if(it->second, [&](int64_t t) { return common::elapsed_ms(now, t) >= PAIRING_WINDOW_MS; });
        it = it->second.empty() ? times_.erase(it) : std::next(it);
    }
}

bool PairingAttempts::admit(std::string_view client_key, int64_t now) {
    forget_older_than_window(now);
    auto found = times_.find(client_key);
    if (found == times_.end()) {
        // A new client arriving at 1,024 entries displaces the first in key order, keeping the map
        // at that size.
        if (times_.size() >= PAIRING_CLIENTS_MAX) times_.erase(times_.begin());
        found = times_.emplace(std::string(client_key), std::vector<int64_t>{}).first;
    }
    // The eleventh attempt within a window is refused and leaves no time behind, so refusals do
    // not prolong the wait.
    if (found->second.size() >= PAIRING_ATTEMPTS_MAX) return false;
    found->second.push_back(now);
    return true;
}

size_t PairingAttempts::count(std::string_view client_key) const {
    const auto found = times_.find(client_key);
    return found == times_.end() ? 0 : found->second.size();
}

}  // namespace tezgaro::lan_hub
