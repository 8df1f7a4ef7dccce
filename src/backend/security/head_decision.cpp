#include "backend/security/head_decision.hpp"

#include "backend/security/cors.hpp"
#include "backend/security/lan_surface.hpp"
#include "backend/security/lan_write_body.hpp"
#include "backend/security/path_decode.hpp"
#include "backend/security/route_view.hpp"
#include "backend/security/terminal_key.hpp"
#include "lan_hub/hub_error.hpp"
#include "lan_hub/user_ctx.hpp"
#include "lan_terminals/pairing_fields.hpp"

#include <algorithm>

namespace tezgaro::backend::security {

namespace {

using dorvikdb::server::Reply;
using lan_hub::HubError;

bool key_accepted(const SecurityState& state, std::string_view key, bool local) {
    const std::string_view secret = state.terminal_secret != nullptr ? *state.terminal_secret : std::string_view();
    if (local && !secret.empty() && key.size() == secret.size() && secrets_equal(key, secret)) return true;
    return state.terminal_registry != nullptr && check_terminal_key(*state.terminal_registry, key);
}

HeadDecision answer(Reply reply) { return HeadDecision{.answer = std::move(reply)}; }

// The origin is read only for a reply given here: a request that passes does not need it yet.
HeadDecision refused(const dorvikdb::server::Request& head, HubError kind) {
    return answer(refusal(kind, allowed_origin(head.headers)));
}

void lower_limit(HeadDecision& decision, std::size_t limit) {
    decision.body_limit = std::min(decision.body_limit.value_or(limit), limit);
}

// Step 9: what the LAN surface leaves a caller that has passed the key check (or needs none).
HeadDecision decide_lan(const dorvikdb::server::Request& head, const std::optional<HubPolicy>& policy,
                        const std::optional<std::string>& decoded) {
    if (!decoded) return refused(head, HubError::LanSurfaceRestricted);
    const auto segments = path_segments(*decoded);
    if (!lan_surface_allows(policy, segments)) return refused(head, HubError::LanSurfaceRestricted);
    HeadDecision decision{.user = lan_hub::lan_user_ctx(lan_hub::HubCaller::lan_peer)};
    if (is_inspected_write(head.method, segments)) {
        decision.inspect_body = true;
        lower_limit(decision, INSPECTED_BODY_LIMIT);
    }
    return decision;
}

}  // namespace

Reply refusal(HubError kind, std::optional<std::string_view> origin) {
    Reply reply = lan_hub::hub_error_reply(kind);
    apply_cors_headers(reply.headers, origin);
    return reply;
}

HeadDecision decide_head(const SecurityState& state, const dorvikdb::server::Request& head,
                         const dorvikdb::server::RouteMatch& match, bool local,
                         const std::optional<std::string>& decoded) {
    const Method method = method_bit(head.method);
    if (method == OPTIONS) {
        Reply preflight{.status = 204};
        apply_cors_headers(preflight.headers, allowed_origin(head.headers));
        return answer(std::move(preflight));
    }
    // The served row's policy, decided once for both the key check and the LAN surface.
    const auto policy = decoded ? served_policy(match, head.method, *decoded, head.path) : std::nullopt;
    const bool keyless = policy && policy->lan == LanClass::public_;
    if (!keyless) {
        const auto key = lan_terminals::read_pairing_key(head.headers);
        if (!key || !key_accepted(state, *key, local)) return refused(head, HubError::LanUnauthorized);
    }
    HeadDecision decision = local ? HeadDecision{.user = lan_hub::lan_user_ctx(lan_hub::HubCaller::till)}
                                  : decide_lan(head, policy, decoded);
    if (decision.answer) return decision;
    decision.key_shown = !keyless;
    // A keyless reader has no business sending a body: none is taken, so none can tie up the till.
    if (keyless && (method & (GET | HEAD)) != 0) lower_limit(decision, 0);
    return decision;
}

}  // namespace tezgaro::backend::security
