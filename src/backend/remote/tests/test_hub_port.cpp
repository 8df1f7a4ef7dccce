// The hub's side of the Cloud worker's interface: the sync summary only while the cloud replication is
// registered, and the paired terminals as the heartbeat lists them.
#include "backend/remote/link/hub_port.hpp"

#include <dorvikdb/testing/store.hpp>

#include <common/file.hpp>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>

namespace {

using tezgaro::backend::HubPort;
using tezgaro::lan_terminals::TerminalRecord;

// A week after 1970: a record never seen (lastSeen 0) is not stale yet, one a millisecond before 1970 is.
constexpr int64_t NOW = tezgaro::lan_terminals::STALE_AFTER_MS;

// Builds a real `HubPort` over an empty temporary folder, an in-memory store and a link that is
// never started. The clock is fixed at `NOW`, so ages come out the same on each run.
struct Port {
    Port() {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The folder has just been cleared, so the registry loads from a path with no file; a
        // later save creates it there.
        terminals->registry = tezgaro::lan_terminals::TerminalRegistry::load(file);
        port = std::make_unique<HubPort>(tezgaro::backend::HubPortParts{
            .link = link, .registry = registry, .database = database, .terminals = terminals,
            .now_ms = [] { return NOW; }});
    }
    ~Port() { std::filesystem::remove_all(folder); }

    // Runs the coroutine to its end on an io_context of its own. `run` returns when no work is
    // left, so `get` does not block, and it rethrows if the coroutine threw.
    std::optional<tezgaro::primary_workers::cloud::CloudSyncSummary> summary() {
        boost::asio::io_context io;
        auto result = boost::asio::co_spawn(io, port->sync_summary(), boost::asio::use_future);
        io.run();
        return result.get();
    }

    // These initialisers run before the constructor body, which already needs both paths. `file`
    // builds on `folder`, so it must come after it.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("hub-port-" + std::to_string(::getpid()));
    std::filesystem::path file = folder / "lan-terminals.json";
    std::shared_ptr<tezgaro::backend::CloudLink> link = std::make_shared<tezgaro::backend::CloudLink>();
    dorvikdb::server::TaskRegistry registry;
    dorvikdb::Database database{dorvikdb::testing::memory_adapter()};
    std::shared_ptr<tezgaro::lan_terminals::TerminalRegistrySlot> terminals =
        std::make_shared<tezgaro::lan_terminals::TerminalRegistrySlot>();
    std::unique_ptr<HubPort> port;
};

TEST(HubPort, NoSummaryWithoutACloudReplicationEvenWithAPushMark) {
    Port p;
    // Both marks are set while no task is registered; they alone must not produce a summary.
    p.registry.mark_push("remote", 1000);
    p.registry.mark_checkpoint("remote", 0);
    EXPECT_FALSE(p.summary().has_value());

    dorvikdb::server::ActiveTask push;
    push.pid = "dorvikdb-7";
    push.source = "alldata";
    push.target = "remote";
    push.status = "idle";
    // With the task registered, the earlier marks show up: 1000 ms after the epoch becomes
    // 00:00:01.000Z, and the checkpoint gives 0 pending changes.
    p.registry.put(7, push);
    const auto summary = p.summary();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->pendingChanges, 0u);
    EXPECT_EQ(summary->lastPushAt, "1970-01-01T00:00:01.000Z");
    EXPECT_EQ(summary->docsDenied, 0u);
}

TEST(HubPort, ActiveTerminalsPruneAndListInIdOrder) {
    Port p;
    {
        // The inner block releases the mutex before the port is called, leaving it free for the
        // port to lock. T2 is added before T1, so insertion order cannot pass for id order.
        std::lock_guard lock(p.terminals->mutex);
        auto& t = p.terminals->registry.terminals();
        t["T2"] = TerminalRecord{.keyHash = std::string(64, 'a'), .lastSeen = NOW - 1000, .name = "Bar",
                                 .deviceId = "dev-2", .appVersion = "1.0.0"};
        t["T1"] = TerminalRecord{.keyHash = std::string(64, 'b'), .lastSeen = 0, .name = ""};
        // Its age is the limit plus 1 ms, so it is pruned. T1, with `lastSeen` 0, is exactly as
        // old as the limit and stays.
        t["T0"] = TerminalRecord{.keyHash = std::string(64, 'c'),
                                 .lastSeen = NOW - tezgaro::lan_terminals::STALE_AFTER_MS - 1, .name = "old"};
    }
    const auto listed = p.port->active_terminals();
    ASSERT_EQ(listed.size(), 2u) << "the stale terminal is pruned";
    EXPECT_EQ(listed[0].terminalId, "T1");
    EXPECT_EQ(listed[0].name, "T1") << "an empty name lists the id";
    EXPECT_FALSE(listed[0].lastSeenAt.has_value()) << "never seen";
    EXPECT_EQ(listed[1].name, "Bar");
    EXPECT_EQ(listed[1].lastSeenAt, common::format_rfc3339_ms(NOW - 1000));
    EXPECT_EQ(listed[1].deviceId, "dev-2");
    EXPECT_EQ(listed[1].appVersion, "1.0.0");
    const auto saved = common::read_file(p.file);
    ASSERT_TRUE(saved.has_value()) << "a prune that removed something saves";
    EXPECT_EQ(saved->find("\"T0\""), std::string::npos);

    // With the file deleted, any further save would be visible because it would create the file
    // again.
    std::filesystem::remove(p.file);
    EXPECT_EQ(p.port->active_terminals().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(p.file)) << "nothing removed, nothing saved";
}

}  // namespace
