#include "backend/router/mod.hpp"
#include "lan_hub/handover.hpp"
#include "lan_hub/user_ctx.hpp"

#include <common/testing/coroutines.hpp>
#include <dorvikdb/testing/store.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tezgaro::backend {
namespace {

namespace server = dorvikdb::server;
using common::testing::run;

constexpr std::string_view NO_CONTEXT =
    R"({"error":"unauthorized","reason":"Kimlik doğrulama bağlamı eksik (LAN güvenlik katmanı gerekli)."})";

// A router on an in-memory `alldata` whose hooks record which requests reach the fallback's layers.
struct HubFixture {
    HubRouterInputs inputs{.local_db = dorvikdb::Database(dorvikdb::testing::memory_adapter()),
                           .terminal_secret = std::make_shared<const std::string>("secret-of-the-till"),
                           .terminal_registry = std::make_shared<TerminalRegistrySlot>(),
                           .hub_identity = std::make_shared<lan_hub::HubIdentitySlot>(),
                           .kitchen_registry = std::make_shared<KitchenRegistrySlot>(),
                           .business_day_lock = std::make_shared<pos_guard::BusinessDayLock>()};
    std::shared_ptr<std::vector<std::string>> gate_saw = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<const HubRouter> router;

    HubFixture() {
        HubRouterOptions options;
        options.hooks.push_back([seen = gate_saw](const HubRouterInputs&, const server::App&, HubLayers& layers) {
            layers.fallback.push_back([seen](server::Request& request, server::Context& context,
                                             server::Next next) -> boost::asio::awaitable<server::Reply> {
                seen->push_back(request.method + " " + request.path);
                co_return co_await next(request, context);
            });
        });
        router = build_hub_router(inputs, options);
    }

    server::Reply send(std::string method, std::string_view target, std::optional<dorvikdb::UserCtx> user,
                       std::string body = {}) const {
        return run(
            router->app().handle(server::Request::make(std::move(method), target, std::move(body)), std::move(user)));
    }
};

TEST(HubRouter, AHubRouteNeverPassesTheDocumentServersLayersOrTheGate) {
    HubFixture hub;
    const auto local = lan_hub::lan_user_ctx(lan_hub::HubCaller::till);

    const auto handover = hub.send("POST", "/_tezgaro/handover", local, "not a key");
    EXPECT_EQ(handover.status, 400);
    EXPECT_FALSE(handover.headers.contains("X-Content-Type-Options")) << "the document server's own layer ran";

    const auto other_method = hub.send("PATCH", "/_tezgaro/handover", local);
    EXPECT_EQ(other_method.status, 405);
    EXPECT_EQ(other_method.headers.get("Allow"), "POST");
    EXPECT_TRUE(hub.gate_saw->empty()) << hub.gate_saw->front();

    const auto documents = hub.send("GET", "/alldata", local);
    EXPECT_EQ(documents.status, 200);
    EXPECT_EQ(documents.headers.get("X-Content-Type-Options"), "nosniff");
    // A hub path no row lists is the document server's, through the gate.
    EXPECT_EQ(hub.send("GET", "/_tezgaro/no-such-endpoint", local).status, 404);
    EXPECT_EQ(*hub.gate_saw, (std::vector<std::string>{"GET /alldata", "GET /_tezgaro/no-such-endpoint"}));
}

TEST(HubRouter, ARequestWithoutACallerNeverReachesTheDocumentServerAsAdmin) {
    HubFixture hub;
    for (const auto& [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/alldata"},
                                                          {"PUT", "/alldata/order-1"},
                                                          {"GET", "/_tezgaro/no-such-endpoint"},
                                                          {"GET", "/_all_dbs"},
                                                          {"DELETE", "/alldata"}}) {
        const auto reply = hub.send(method, target, std::nullopt, R"({"total":1})");
        EXPECT_EQ(reply.status, 401) << method << " " << target;
        EXPECT_EQ(reply.body, NO_CONTEXT) << method << " " << target;
        EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
    }
    const auto info = run(hub.inputs.local_db.info());
    ASSERT_TRUE(info.has_value()) << "the database was deleted";
    EXPECT_EQ(info->doc_count, 0u);

    // The same request with a caller is served.
    const auto written =
        hub.send("PUT", "/alldata/order-1", lan_hub::lan_user_ctx(lan_hub::HubCaller::lan_peer), R"({"total":1})");
    EXPECT_EQ(written.status, 201) << written.body;
}

TEST(HubRouter, HubRowsReadHalfAHundredMebibytesAndDocumentRoutesTheirOwnLimit) {
    HubFixture hub;
    const auto& app = hub.router->app();
    // The session stops reading at the limit `begin` gives; a row's own smaller limit stays its own.
    EXPECT_EQ(app.begin(server::Request::make("PUT", "/alldata/doc")).body_limit, server::DEFAULT_BODY_LIMIT);
    EXPECT_EQ(app.begin(server::Request::make("POST", "/alldata/_bulk_docs")).body_limit, server::DEFAULT_BODY_LIMIT);
    EXPECT_EQ(app.begin(server::Request::make("POST", "/_tezgaro/handover")).body_limit, lan_hub::HANDOVER_BODY_LIMIT);

    const auto too_large = hub.send("PUT", "/alldata/doc", lan_hub::lan_user_ctx(lan_hub::HubCaller::till),
                                    std::string(server::DEFAULT_BODY_LIMIT + 1, ' '));
    EXPECT_EQ(too_large.status, 413);
    EXPECT_EQ(hub.send("POST", "/_tezgaro/handover", lan_hub::lan_user_ctx(lan_hub::HubCaller::till),
                       std::string(HUB_BODY_LIMIT + 1, ' '))
                  .status,
              413);
}

TEST(HubRouter, TheDocumentServerKeepsItsIndexOnTheHubsFields) {
    const auto config = hub_server_config();
    EXPECT_EQ(config.host, "0.0.0.0");
    EXPECT_EQ(config.db_name, "alldata");
    EXPECT_EQ(config.index_fields,
              (std::vector<std::string>{"db_name", "businessDayId", "createdAt", "eventType", "occurredAt"}));
    EXPECT_FALSE(config.admin.has_value());
    EXPECT_EQ(config.body_limit, server::DEFAULT_BODY_LIMIT);
}

}  // namespace
}  // namespace tezgaro::backend
