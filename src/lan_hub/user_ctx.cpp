#include "lan_hub/user_ctx.hpp"

namespace tezgaro::lan_hub {

namespace {

dorvikdb::UserCtx make_user(HubCaller caller) {
    const bool is_local = caller == HubCaller::till;
    dorvikdb::UserCtx user{.name = std::string(is_local ? "primary" : "satellite"), .roles = {std::string(LAN_ROLE)}};
    if (is_local) user.roles.emplace_back("_admin");
    return user;
}

}  // namespace

// Made once: every request through the hub takes a copy.
dorvikdb::UserCtx lan_user_ctx(HubCaller caller) {
    static const dorvikdb::UserCtx till = make_user(HubCaller::till);
    static const dorvikdb::UserCtx lan_peer = make_user(HubCaller::lan_peer);
    return caller == HubCaller::till ? till : lan_peer;
}

}  // namespace tezgaro::lan_hub
