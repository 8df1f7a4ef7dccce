// The security layer on the server's frame: a head check that decides before any body byte is read, and an
// outer layer that checks an inspected LAN write's body and puts the CORS headers on every reply.
#pragma once

#include "backend/router/hooks.hpp"
#include "backend/security/security_state.hpp"

#include <dorvikdb/server/router.hpp>

#include <memory>

namespace tezgaro::backend::security {

// Preflight, key, peer and LAN surface; sets `Context::user` and lowers `Context::body_limit`.
dorvikdb::server::HeadRule security_head_check(std::shared_ptr<const SecurityState> state);

// Outermost layer of the hub: 413 (empty) for an inspected LAN write over its limit or a keyless read with a body, 403
// for a body the LAN may not write, the same bytes passed on otherwise; CORS on whatever reply leaves.
boost::asio::awaitable<dorvikdb::server::Reply> security_reply_layer(dorvikdb::server::Request& request,
                                                                     dorvikdb::server::Context& context,
                                                                     dorvikdb::server::Next next);

// Both, on an application: the check after those it has, the layer in front of its layers. Installed last, so
// the layer is the outermost and no other layer's reply leaves without the CORS headers.
void install_security(dorvikdb::server::App& app, std::shared_ptr<const SecurityState> state);

// The hub router's hook: the head check first of all checks, the reply layer outermost of all layers, on the
// router's own secret and terminal registry.
HubLayerHook security_hook();

}  // namespace tezgaro::backend::security
