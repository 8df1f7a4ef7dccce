// POST /_tezgaro/handover: a till that has taken over the primary role announces its key, and this hub records
// it when it is newer than its own. Open to local and LAN callers.
#pragma once

#include "lan_hub/hub_identity.hpp"

#include <dorvikdb/server/router.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace tezgaro::lan_hub {

inline constexpr size_t HANDOVER_BODY_LIMIT = 1024;
// The identity in the reply is written as protocol 2 gives it.
inline constexpr uint32_t HANDOVER_PROTOCOL_VERSION = 2;

// 200 with the identity it produced, 409 not-newer, 400 for a body that is not a well-formed key, 413 for a
// body over the limit (both without a body).
boost::asio::awaitable<dorvikdb::server::Reply> post_handover(HubIdentitySlot& slot, dorvikdb::server::Request& request,
                                                              dorvikdb::server::Context& context);

// The route's handler on the hub's identity slot.
dorvikdb::server::Handler handover_handler(std::shared_ptr<HubIdentitySlot> slot);

}  // namespace tezgaro::lan_hub
