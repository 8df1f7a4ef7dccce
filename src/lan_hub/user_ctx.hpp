// The user with which the hub writes what enters through it: the till's own app acts as administrator, a LAN
// peer only with the hub's role.
#pragma once

#include <dorvikdb/validate.hpp>

namespace tezgaro::lan_hub {

inline constexpr std::string_view LAN_ROLE = "tezgaro:lan";

// Who a request through the hub comes from, as the socket's peer tells it.
enum class HubCaller : bool { lan_peer, till };

dorvikdb::UserCtx lan_user_ctx(HubCaller caller);

}  // namespace tezgaro::lan_hub
