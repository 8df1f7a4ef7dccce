// The security layer's decision on a request head, before a body byte is read: preflight, who the caller is,
// whether it needs and holds a key, and what a LAN caller may reach. Pure, so every path through it is tested
// without a socket; the head check and the outer layer only carry it out.
#pragma once

#include "backend/security/security_state.hpp"
#include "lan_hub/hub_error.hpp"

#include <dorvikdb/server/http.hpp>
#include <dorvikdb/server/router.hpp>
#include <dorvikdb/validate.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::backend::security {

struct HeadDecision {
    // An answer at once (204, 401, 403), CORS headers already applied; the rest is unset then.
    std::optional<dorvikdb::server::Reply> answer;
    std::optional<dorvikdb::UserCtx> user;
    // The body limit lowered to this: a keyless read takes no body, an inspected LAN write at most 50 MiB.
    std::optional<std::size_t> body_limit;
    // The body is read whole and checked before the request goes on.
    bool inspect_body = false;
    // The caller showed a valid key: its connection holds one of the places kept for keyed callers.
    bool key_shown = false;
};

// `match` is the router's choice for the raw path; `local` comes from the socket's peer alone; `decoded` is the
// path the checks decide on (`Context::decoded_path`).
HeadDecision decide_head(const SecurityState& state, const dorvikdb::server::Request& head,
                         const dorvikdb::server::RouteMatch& match, bool local,
                         const std::optional<std::string>& decoded);

// A refusal from the hub's error table, with the CORS headers of `origin`.
dorvikdb::server::Reply refusal(lan_hub::HubError kind, std::optional<std::string_view> origin);

}  // namespace tezgaro::backend::security
