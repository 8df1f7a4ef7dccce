#include "lan_hub/user_ctx.hpp"

namespace tezgaro::lan_hub {

dorvikdb::UserCtx lan_user_ctx(HubCaller caller) {
    const bool is_local = caller == HubCaller::till;
    dorvikdb::UserCtx user{.name = std::string(is_local ? "primary" : "satellite"), .roles = {std::string(LAN_ROLE)}};
    if (is_local) user.roles.emplace_back("_admin");
    return user;
}

}  // namespace tezgaro::lan_hub
