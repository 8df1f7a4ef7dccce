/*
 * Secures a request in two stages that share its Context. The head check either answers at once or
 * leaves the user, the body limit and the inspection mark there; the reply layer then reads the
 * limit and the mark, so it depends on the check having run. The layer refuses bodies before
 * calling the handlers, and afterwards filters design rows and sets the CORS headers.
 */
#include "backend/security/security_layer.hpp"

#include "backend/router/mod.hpp"
#include "backend/router/request_facts.hpp"
#include "backend/security/cors.hpp"
#include "backend/security/head_decision.hpp"
#include "backend/security/lan_design_rows.hpp"
#include "backend/security/lan_surface.hpp"
#include "backend/security/lan_write_body.hpp"
#include "backend/security/peer.hpp"

#include <algorithm>

namespace tezgaro::backend::security {

namespace {

using dorvikdb::server::Context;
using dorvikdb::server::Reply;
using dorvikdb::server::Request;

// These replies return before the layer's closing step, so the CORS headers have to be set here.
Reply too_large(std::optional<std::string_view> origin) {
    Reply reply{.status = 413};
    apply_cors_headers(reply.headers, origin);
    return reply;
}

// The refusal of an inspected LAN write's body, when it has one. The head check marked the LAN writes it
// inspects; their body is read here once, and the route behind takes the same value.
std::optional<Reply> lan_body_refusal(const Request& request, Context& context,
                                      std::optional<std::string_view> origin) {
    if ((context.marks & MARK_INSPECTED_LAN_WRITE) == 0) return std::nullopt;
    const auto& decoded = context.decoded_path(request);
    if (!decoded) return std::nullopt;
    // Tested before the JSON is asked for, so an oversized body is not parsed here.
    if (context.body_too_large || request.body.size() > INSPECTED_BODY_LIMIT) return too_large(origin);
    if (auto refused = check_lan_write_value(request.method, *decoded, request_json(request, context))) {
        return refusal(*refused, origin);
    }
    return std::nullopt;
}

}  // namespace

dorvikdb::server::HeadRule security_head_check(std::shared_ptr<const SecurityState> state) {
    // The closure owns a share of the state, which therefore lives as long as the rule does.
    return [state = std::move(state)](const Request& head, Context& context) -> std::optional<Reply> {
        HeadDecision decision =
            decide_head(*state, head, context.match, is_local_peer(context.peer), context.decoded_path(head));
        if (decision.answer) return std::move(decision.answer);
        // Local peers keep writing while the switch is closed. A request that the decision above
        // already answered does not get this far, and without a switch nothing is paused.
        if (state->lan_writes && !is_local_peer(context.peer) &&
            lan_write_refused(*state->lan_writes, head.method, head.path)) {
            return refusal(lan_hub::HubError::LanWritesPaused, allowed_origin(head.headers));
        }
        context.user = std::move(decision.user);
        context.key_shown = decision.key_shown;
        if (decision.inspect_body) context.marks |= MARK_INSPECTED_LAN_WRITE;
        // A limit is only ever lowered: with 100 held, a decision of 40 gives 40, but with 30 held
        // it stays 30.
        if (decision.body_limit) context.body_limit = std::min(context.body_limit, *decision.body_limit);
        return std::nullopt;
    };
}

boost::asio::awaitable<Reply> security_reply_layer(Request& request, Context& context, dorvikdb::server::Next next) {
    const auto origin = allowed_origin(request.headers);
    // Only the head check sets a limit of 0 (a route's 0 means the server's own): a keyless reader that sent a
    // body anyway.
    if (context.body_limit == 0 && (context.body_too_large || !request.body.empty())) co_return too_large(origin);
    if (auto refused = lan_body_refusal(request, context, origin)) co_return std::move(*refused);
    DesignRows design = DesignRows::none;
    // Chosen before the handler runs, because by_server works through a flag the handlers must
    // find in the context, while filtered is applied to the finished reply. Local peers, and
    // requests whose path does not decode, keep none.
    if (const auto& decoded = context.decoded_path(request); decoded && !is_local_peer(context.peer)) {
        design = design_rows(request, *decoded);
    }
    context.design_documents_hidden = design == DesignRows::by_server;
    Reply reply = co_await next(request, context);
    if (design == DesignRows::filtered) leave_out_design_rows(reply);
    apply_cors_headers(reply.headers, origin);
    co_return reply;
}

void install_security(dorvikdb::server::App& app, std::shared_ptr<const SecurityState> state) {
    app.add_head_check(security_head_check(std::move(state)));
    app.add_outer_layer(security_reply_layer);
}

HubLayerHook security_hook() {
    return [](const HubRouterInputs& inputs, const dorvikdb::server::App&, HubLayers& layers) {
        // Built once per hook call; the pointers are shared with the router's inputs, so a
        // terminal paired later is known here too.
        auto state = std::make_shared<const SecurityState>(SecurityState{.terminal_secret = inputs.terminal_secret,
                                                                         .terminal_registry = inputs.terminal_registry,
                                                                         .lan_writes = inputs.lan_writes});
        layers.head_checks.insert(layers.head_checks.begin(), security_head_check(std::move(state)));
        layers.outer.insert(layers.outer.begin(), security_reply_layer);
    };
}

}  // namespace tezgaro::backend::security
