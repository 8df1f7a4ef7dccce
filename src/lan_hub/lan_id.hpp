// The ids the hub takes from the LAN (terminal ids, the device id of a hand-over): 1 to 128 bytes of ASCII
// letters, digits, "-", ".", ":" and "_", so they are safe in paths, logs and file keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tezgaro::lan_hub {

inline constexpr size_t LAN_ID_MAX = 128;

inline bool is_lan_id_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
        c == ':' || c == '_';
}

inline bool is_lan_id(std::string_view id) {
    return !id.empty() && id.size() <= LAN_ID_MAX && std::ranges::all_of(id, is_lan_id_char);
}

}  // namespace tezgaro::lan_hub
