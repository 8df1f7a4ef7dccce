/*
 * Builds the two applications of a start and joins them. The document server is made first,
 * because the hooks receive it while they collect their layers. The hub application then gets its
 * own rows, the collected layers and the document server as its fallback. A separate coroutine
 * makes sure the LAN role stands in the database's security object.
 */
#include "backend/router/mod.hpp"

#include "backend/router/require_user_context.hpp"
#include "lan_hub/handover.hpp"
#include "lan_hub/user_ctx.hpp"
#include "lan_telemetry/relay.hpp"

#include <algorithm>

namespace tezgaro::backend {

namespace server = dorvikdb::server;

namespace {

// A body over the hub's limit is refused without a word; a row with a smaller limit of its own answers that
// itself, so its handler sees the request.
boost::asio::awaitable<server::Reply> hub_body_limit(server::Request& request, server::Context& context,
                                                     server::Next next) {
    const server::Route* route = context.match.route;
    // A row limit of 0 means none of its own. With a limit of 64, a 100-byte body still reaches
    // the handler, which gives its own answer.
    const bool own_limit = route != nullptr && route->body_limit != 0 && route->body_limit < HUB_BODY_LIMIT;
    if (!own_limit && (context.body_too_large || request.body.size() > HUB_BODY_LIMIT)) {
        co_return server::Reply{.status = 413};
    }
    co_return co_await next(request, context);
}

}  // namespace

server::ServerConfig hub_server_config() {
    server::ServerConfig config;
    config.host = "0.0.0.0";
    config.db_name = "alldata";
    config.index_fields = {"db_name", "businessDayId", "createdAt", "eventType", "occurredAt"};
    return config;
}

std::unique_ptr<server::App> build_document_server_router(dorvikdb::Database local_db,
                                                          server::TaskRegistry task_registry) {
    auto app = server::build_app(std::move(local_db), hub_server_config(), std::move(task_registry));
    // Throws when a listed row is missing, so the build stops instead of serving a table tagged in
    // part.
    tag_document_routes(app->routes());
    app->add_outer_layer(require_user_context);
    return app;
}

// The business-day lock is dereferenced here, so it must be set. An empty cloud_check is allowed:
// hub_routes then adds no row for it.
HubHandlers hub_handlers(const HubRouterInputs& inputs) {
    return {
        .handover = lan_hub::handover_handler(inputs.hub_identity),
        .status = status_handlers({inputs.tenant_id, inputs.organization_id, inputs.hub_identity},
                                  {inputs.task_registry, inputs.local_db},
                                  {*inputs.business_day_lock, inputs.local_db, inputs.hub_identity}),
        .terminals = lan_terminals::terminal_handlers(inputs.terminal_registry),
        .inpos = lan_inpos::inpos_handlers(inputs.inpos_password),
        .telemetry = lan_telemetry::telemetry_handler(inputs.telemetry_relay),
        .kitchen = lan_kitchen::kitchen_handlers(lan_kitchen::kitchen_state(
            inputs.tenant_id, inputs.local_db, inputs.kitchen_registry, lan_kitchen::kitchen_app_files())),
        .lan_writes = lan_writes_handler(inputs.lan_writes),
        .cloud_check = inputs.cloud_check,
    };
}

std::shared_ptr<const HubRouter> build_hub_router(const HubRouterInputs& inputs, const HubRouterOptions& options) {
    auto router = std::make_shared<HubRouter>();
    router->documents = build_document_server_router(inputs.local_db, inputs.task_registry);
    HubLayers layers;
    for (const auto& hook : options.hooks) hook(inputs, *router->documents, layers);

    router->hub = std::make_unique<server::App>(HUB_BODY_LIMIT);
    router->hub->routes().add(hub_routes(hub_handlers(inputs)));
    router->hub->add_inner_layer(hub_body_limit);
    // Each added layer wraps those before it, so the list is walked backwards: for A, B the calls
    // add B, then A, and A ends up outermost as HubLayers promises.
    for (auto it = layers.outer.rbegin(); it != layers.outer.rend(); ++it) router->hub->add_outer_layer(*it);
    for (auto& check : layers.head_checks) router->hub->add_head_check(std::move(check));
    // The hub keeps referring to this application, which is why the returned HubRouter owns both.
    router->hub->set_fallback(*router->documents, std::move(layers.fallback));
    return router;
}

dorvikdb::DbResult<void> ensure_lan_admin_role(dorvikdb::Database db) {
    auto security = co_await db.get_security();
    if (!security) co_return std::unexpected(security.error());
    auto& roles = security->admins.roles;
    // A role already present ends the call without a write, so repeated calls are harmless;
    // otherwise it is appended and the other roles stay.
    if (std::ranges::find(roles, lan_hub::LAN_ROLE) != roles.end()) co_return std::expected<void, dorvikdb::DbError>{};
    roles.emplace_back(lan_hub::LAN_ROLE);
    co_return co_await db.put_security(std::move(*security));
}

}  // namespace tezgaro::backend
