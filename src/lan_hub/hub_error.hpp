// The hub's own error replies: {"error": code, "reason": Turkish sentence} with a fixed status. One table; the
// hub's endpoints add their rows here.
#pragma once

#include <dorvikdb/server/http.hpp>

#include <array>
#include <cstdint>
#include <string_view>

namespace tezgaro::lan_hub {

enum class HubError : uint8_t {
    NotNewer,
};

struct HubErrorRow {
    HubError kind;
    uint16_t status;
    std::string_view code;    // lower-case words joined by "-" or "_"
    std::string_view reason;  // shown to the user
};

inline constexpr std::array HUB_ERRORS = {
    HubErrorRow{HubError::NotNewer, 409, "not-newer", "Bildirilen kasa bu kasadan yeni değil."},
};

const HubErrorRow& hub_error_row(HubError kind);
dorvikdb::server::Reply hub_error_reply(HubError kind);

}  // namespace tezgaro::lan_hub
