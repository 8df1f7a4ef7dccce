// How often each LAN client has called pairing within the last minute. Memory only; bounded in the number of
// clients and in the times kept for each, so a flood from many addresses cannot grow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::lan_hub {

inline constexpr int64_t PAIRING_WINDOW_MS = 60'000;
inline constexpr size_t PAIRING_ATTEMPTS_MAX = 10;
inline constexpr size_t PAIRING_CLIENTS_MAX = 1'024;
// The key of a caller whose peer address is not known.
inline constexpr std::string_view UNKNOWN_CLIENT = "unknown";

// The key attempts are counted under: the peer's address text, UNKNOWN_CLIENT without one.
std::string pairing_client_key(const std::optional<std::string>& peer);

class PairingAttempts {
public:
    // Forgets attempts at least a window old, then counts this one unless the client already used up its
    // window; false for a refused attempt, which is not counted.
    bool admit(std::string_view client_key, int64_t now);

    size_t clients() const { return times_.size(); }
    // The counted attempts of that client still in the window (as of the last call).
    size_t count(std::string_view client_key) const;

private:
    void forget_older_than_window(int64_t now);

    std::map<std::string, std::vector<int64_t>, std::less<>> times_;  // by client key, each ascending
};

}  // namespace tezgaro::lan_hub
