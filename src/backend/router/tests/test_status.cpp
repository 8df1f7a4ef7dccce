// The hub's status endpoints through a small app of their rows: the handshake's bytes, the sync status with its
// pending count, and the business-day reply with its lock and its 500.
#include "backend/router/hub_routes.hpp"
#include "backend/router/status.hpp"

#include "common/testing/coroutines.hpp"

#include <dorvikdb/server/state.hpp>
#include <dorvikdb/testing/forwarding_adapter.hpp>
#include <dorvikdb/testing/store.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

namespace server = dorvikdb::server;
using namespace tezgaro::backend;
using tezgaro::lan_hub::HubIdentity;
using tezgaro::lan_hub::HubIdentitySlot;
using tezgaro::lan_hub::HubKey;

// Every read the business-day state and the database information make fails.
class BrokenAdapter : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    static dorvikdb::DbError broken() { return dorvikdb::DbError::io("disk gone"); }
    dorvikdb::DbResult<dorvikdb::DbInfo> info() override { co_return std::unexpected(broken()); }
    dorvikdb::DbResult<dorvikdb::Document> get(std::string_view, dorvikdb::GetOptions) override {
        co_return std::unexpected(broken());
    }
    dorvikdb::DbResult<dorvikdb::AllDocsResponse> all_docs(dorvikdb::AllDocsOptions) override {
        co_return std::unexpected(broken());
    }
    dorvikdb::DbResult<dorvikdb::ChangesResponse> changes(dorvikdb::ChangesQuery) override {
        co_return std::unexpected(broken());
    }
    dorvikdb::DbResult<boost::json::value> get_local(std::string_view) override { co_return std::unexpected(broken()); }
};

std::shared_ptr<HubIdentitySlot> identity_slot(std::optional<HubKey> key, std::optional<std::string> platform = {}) {
    auto slot = std::make_shared<HubIdentitySlot>();
    slot->identity = HubIdentity(std::move(key), platform);
    return slot;
}

struct StatusApp {
    std::shared_ptr<HandshakeState> handshake = std::make_shared<HandshakeState>();
    std::shared_ptr<SyncStatusState> sync;
    std::shared_ptr<BusinessDayEndpointState> day;
    server::App app{server::ServerState(nullptr, "alldata", nullptr), 50 << 20};

    explicit StatusApp(dorvikdb::AdapterPtr adapter = dorvikdb::testing::memory_adapter(),
                       std::shared_ptr<HubIdentitySlot> identity = identity_slot(HubKey{5, "kasa-1"}, "plat-1"))
        : sync(std::make_shared<SyncStatusState>(SyncStatusState{{}, dorvikdb::Database(adapter)})),
          day(std::make_shared<BusinessDayEndpointState>(
              BusinessDayEndpointState{{}, dorvikdb::Database(adapter), identity})) {
        handshake->identity = identity;
    }

    // The rows take copies of the states: set the handshake's texts before the first call.
    server::Reply get(std::string target) {
        add_rows();
        return common::testing::run(app.handle(server::Request::make("GET", target)));
    }
    void add_rows() {
        if (!added) app.routes().add(hub_routes({.status = status_handlers(*handshake, *sync, *day)}));
        added = true;
    }
    bool added = false;
};

TEST(Handshake, RepliesWithTheProtocolTheQueryAsksFor) {
    const std::string v1 = R"({"dbName":"alldata","deviceId":"kasa-1","generation":5,)"
                           R"("node":"tezgaro-foundation-primary","organizationId":"O1","protocolVersion":1,)"
                           R"("supersededBy":null,"tenantId":"T1"})";
    const std::string v2 = R"({"dbName":"alldata","deviceId":"kasa-1","generation":5,)"
                           R"("node":"tezgaro-foundation-primary","organizationId":"O1","platformDeviceId":"plat-1",)"
                           R"("protocolVersion":2,"supersededBy":null,"tenantId":"T1"})";
    const struct {
        std::string target;
        uint16_t status;
        std::string body;
    } cases[] = {
        {"/_tezgaro/handshake", 200, v1},
        {"/_tezgaro/handshake?v=0", 200, v1},
        {"/_tezgaro/handshake?v=1", 200, v1},
        {"/_tezgaro/handshake?v=2", 200, v2},
        {"/_tezgaro/handshake?v=7", 200, v2},
        {"/_tezgaro/handshake?v=4294967295&other=x", 200, v2},
        {"/_tezgaro/handshake?v=%2B2", 200, v2},
        {"/_tezgaro/handshake?other=x", 200, v1},
        {"/_tezgaro/handshake?v=x", 400, ""},
        {"/_tezgaro/handshake?v=", 400, ""},
        {"/_tezgaro/handshake?v=-1", 400, ""},
        {"/_tezgaro/handshake?v=4294967296", 400, ""},
        {"/_tezgaro/handshake?v=2.0", 400, ""},
        {"/_tezgaro/handshake?v=+2", 400, ""},  // form decoding makes the plus a space
        {"/_tezgaro/handshake?v=1&v=2", 400, ""},
    };
    for (const auto& c : cases) {
        StatusApp hub;
        hub.handshake->tenant_id = "T1";
        hub.handshake->organization_id = "O1";
        const server::Reply reply = hub.get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(reply.body, c.body) << c.target;
            EXPECT_TRUE(reply.is_json()) << c.target;
        }
    }
}

TEST(Handshake, LeavesOutEmptyTenantAndOrganisationAndShowsNullsWithoutAKey) {
    for (const std::optional<std::string>& blank : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        StatusApp hub(dorvikdb::testing::memory_adapter(), identity_slot(std::nullopt));
        hub.handshake->tenant_id = blank;
        hub.handshake->organization_id = blank;
        EXPECT_EQ(hub.get("/_tezgaro/handshake?v=2").body,
                  R"({"dbName":"alldata","deviceId":null,"generation":null,"node":"tezgaro-foundation-primary",)"
                  R"("platformDeviceId":null,"protocolVersion":2,"supersededBy":null})");
    }
    StatusApp superseded;
    superseded.handshake->identity->identity.record_handover(HubKey{6, "kasa-2"});
    EXPECT_EQ(superseded.get("/_tezgaro/handshake").body,
              R"({"dbName":"alldata","deviceId":"kasa-1","generation":5,"node":"tezgaro-foundation-primary",)"
              R"("protocolVersion":1,"supersededBy":{"deviceId":"kasa-2","generation":6}})");
}

server::ActiveTask replication(std::string source, std::string target, std::string status, uint64_t written = 0) {
    server::ActiveTask task;
    task.source = std::move(source);
    task.target = std::move(target);
    task.status = std::move(status);
    task.docs_written = written;
    return task;
}

TEST(SyncStatus, WithoutTasksIsOfflineAndWritesEveryMemberInOrder) {
    StatusApp hub;
    const server::Reply reply = hub.get("/_tezgaro/sync-status");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              R"({"state":"offline","remoteConfigured":false,"lastError":null,"docsPushed":0,)"
              R"("docsPulled":0,"docWriteFailures":0,"pushFailures":0,"pullFailures":0,"docsDenied":0,)"
              R"("lastPushAt":null,"pendingChanges":null})");
    EXPECT_TRUE(reply.is_json());
}

TEST(SyncStatus, PendingChangesCountFromThePushMark) {
    const auto adapter = dorvikdb::testing::memory_adapter();
    dorvikdb::testing::write_docs(*adapter, 7);  // update_seq 7
    const struct {
        const char* name;
        dorvikdb::AdapterPtr adapter;
        std::optional<uint64_t> mark;
        std::optional<uint64_t> pending;
    } cases[] = {
        {"behind", adapter, 3, 4},
        {"caught up", adapter, 7, 0},
        {"mark above the local sequence", adapter, 12, 0},
        {"no mark", adapter, std::nullopt, std::nullopt},
        {"information unreadable", std::make_shared<BrokenAdapter>(adapter), 3, std::nullopt},
    };
    for (const auto& c : cases) {
        server::TaskRegistry registry;
        registry.put(1, replication("alldata", "remote", "syncing", 9));
        registry.put(2, replication("remote", "alldata", "error"));
        if (c.mark) registry.mark_checkpoint("remote", *c.mark);
        const auto status =
            common::testing::run(read_cloud_sync_status(registry, "remote", dorvikdb::Database(c.adapter)));
        EXPECT_EQ(status.pendingChanges, c.pending) << c.name;
        EXPECT_EQ(status.state, "error") << c.name;
        EXPECT_EQ(status.docsPushed, 9u) << c.name;
    }
}

TEST(SyncStatus, TheEndpointReportsTheRegistrysRemoteTasks) {
    StatusApp hub;
    hub.sync->registry.put(1, replication("alldata", "remote", "idle", 2));
    hub.sync->registry.put(2, replication("remote", "alldata", "connecting"));
    hub.sync->registry.put(3, replication("alldata", "elsewhere", "error"));
    hub.sync->registry.mark_checkpoint("remote", 0);
    const server::Reply reply = hub.get("/_tezgaro/sync-status");
    EXPECT_EQ(reply.body,
              R"({"state":"connecting","remoteConfigured":true,"lastError":null,"docsPushed":2,)"
              R"("docsPulled":0,"docWriteFailures":0,"pushFailures":0,"pullFailures":0,"docsDenied":0,)"
              R"("lastPushAt":null,"pendingChanges":0})");
}

// Paired satellites read the sync state: an error's text keeps its words but not the cloud's address, nor the
// token an address may carry.
TEST(SyncStatus, ALastErrorShowsNoAddressOfTheCloud) {
    StatusApp hub;
    server::ActiveTask failed = replication("alldata", "remote", "error");
    failed.last_error =
        "fetch error for https://u:tok3n@cloud.example/db/_bulk_get?x=1: Could not connect to "
        "\"http://cloud.example:5984/db\"";
    hub.sync->registry.put(1, std::move(failed));
    const server::Reply reply = hub.get("/_tezgaro/sync-status");
    const auto body = boost::json::parse(reply.body);
    EXPECT_EQ(body.at("lastError").as_string(), R"(fetch error for *** Could not connect to "***")");
    for (const char* kept : {"http", "tok3n", "cloud.example"}) EXPECT_EQ(reply.body.find(kept), std::string::npos);
    EXPECT_EQ(without_addresses("no address here"), "no address here");
    EXPECT_EQ(without_addresses("a ws://x b wss://y"), "a *** b ***");
}

void write_open_day(dorvikdb::Adapter& adapter) {
    std::vector<dorvikdb::Document> docs;
    docs.push_back(dorvikdb::Document{"business-day-event:open-0001",
                                      std::nullopt,
                                      dorvikdb::testing::J(R"({"eventType":"business_day_opened",
        "occurredAt":"2024-05-01T08:00:00Z","db_name":"business_day_events"})"),
                                      {},
                                      false});
    ASSERT_TRUE(common::testing::run(adapter.bulk_docs(docs, dorvikdb::BulkDocsOptions{})));
}

TEST(BusinessDay, WritesAllSixMembersWithStatus) {
    StatusApp empty(dorvikdb::testing::memory_adapter(), identity_slot(std::nullopt));
    const server::Reply none = empty.get("/_tezgaro/business-day");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body,
              R"({"closedAt":null,"currentBusinessDayId":null,"openedAt":null,"primaryGeneration":null,)"
              R"("status":"none","transitionVersion":0})");
    EXPECT_TRUE(none.is_json());

    const auto adapter = dorvikdb::testing::memory_adapter();
    write_open_day(*adapter);
    StatusApp open(adapter);
    EXPECT_EQ(
        open.get("/_tezgaro/business-day").body,
        R"({"closedAt":null,"currentBusinessDayId":"business-day-event:open-0001","openedAt":"2024-05-01T08:00:00Z",)"
        R"("primaryGeneration":5,"status":"open","transitionVersion":1})");
}

TEST(BusinessDay, AnUnreadableStateIs500WithTheErrorsText) {
    StatusApp hub(std::make_shared<BrokenAdapter>(dorvikdb::testing::memory_adapter()));
    const server::Reply reply = hub.get("/_tezgaro/business-day");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body,
              R"({"error":"business_day_authority_unavailable","reason":"İş günü durumu okunamadı: )" +
                  BrokenAdapter::broken().message() + R"("})");
}

TEST(BusinessDay, WaitsWhileABusinessDayWriteHoldsTheLock) {
    StatusApp hub;
    hub.add_rows();
    boost::asio::io_context io;
    std::optional<pos_guard::BusinessDayWriteGuard> writer;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { writer.emplace(co_await hub.day->lock.write()); },
        boost::asio::detached);
    io.poll();
    ASSERT_TRUE(writer);
    std::optional<server::Reply> reply;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            reply = co_await hub.app.handle(server::Request::make("GET", "/_tezgaro/business-day"));
        },
        boost::asio::detached);
    io.restart();
    io.poll();
    EXPECT_FALSE(reply);
    writer.reset();
    io.restart();
    io.run();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(hub.day->lock.available_permits(), pos_guard::BusinessDayLock::PERMITS);
}

}  // namespace
