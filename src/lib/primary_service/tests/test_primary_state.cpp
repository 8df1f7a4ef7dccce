/*
 * Tests the state a primary service keeps between commands: the tenant marker in the data folder,
 * the hub's identity key and the stored server itself. Some tests call the tenant check directly,
 * others go through the start, update and stop commands and then look at the folder, the
 * application state or the scripted hub's counters. The tenant check runs before the hub starts
 * and may delete data, so a check that fails must keep both the marker and the start from going
 * ahead. Identity reads take the same mutex that guards the shared identity.
 */
#include "common/file.hpp"
#include "lan_hub/user_ctx.hpp"
#include "lib/primary_service/identity_private.hpp"
#include "lib/primary_service/tenant_marker_private.hpp"
#include "lib/primary_service/tests/primary_fixture.hpp"

#include <boost/json.hpp>
#include <fmt/core.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tezgaro::lib::primary_service {
namespace {

namespace fs = std::filesystem;
using testing::PrimaryFixture;

// The assertion returns from this helper alone; the calling test is marked as failed but goes on.
void touch(const fs::path& path, std::string_view bytes = "x") { ASSERT_TRUE(common::write_file_atomic(path, bytes)); }
std::string marker(const fs::path& folder) { return common::read_file(folder / "tenant.marker").value_or("<none>"); }

// The check compares the marker with the tenant and looks for tenant data. A match keeps
// everything, a foreign or unowned folder is wiped and marked anew, and a folder with neither
// marker nor data is just marked.
TEST(TenantMarker, EveryOwnerCaseKeepsOrRemovesOnlyTheTenantData) {
    struct Case {
        std::string name;
        std::optional<std::string> old_marker;
        std::vector<std::string> entries;  // a trailing "/" makes a folder
        std::string tenant;
        TenantFolderState state;
        std::string marker_after;
    };
    // The line break in "T1\n" is ignored when comparing, and a matching marker is not rewritten.
    // A differing marker gives Wiped even with no data to remove. Data without a readable marker
    // has no known owner and is treated as foreign. A new marker holds the id exactly as given,
    // padding included.
    const std::vector<Case> cases = {
        {"fresh folder", std::nullopt, {}, "T1", TenantFolderState::Initialized, "T1"},
        {"marker with a line break", "T1\n", {"alldata.tlvd"}, "T1", TenantFolderState::Matched, "T1\n"},
        {"another tenant, no data", "T0", {}, "T1", TenantFolderState::Wiped, "T1"},
        {"data without a marker", std::nullopt, {"lan-kitchen.json"}, "T1", TenantFolderState::Wiped, "T1"},
        {"store as a folder", "T0", {"alldata.tlvd/", "lan-terminals.json"}, "T1", TenantFolderState::Wiped, "T1"},
        {"padded id written before", std::nullopt, {}, " T1 ", TenantFolderState::Initialized, " T1 "},
        {"not UTF-8 counts as none", "\xff\xfe", {"alldata.tlvd"}, "T1", TenantFolderState::Wiped, "T1"},
    };
    for (const auto& c : cases) {
        PrimaryFixture f;
        if (c.old_marker) touch(f.folder / "tenant.marker", *c.old_marker);
        for (const auto& entry : c.entries) {
            if (entry.ends_with("/")) {
                // The nested file makes the folder non-empty, so the wipe has to remove it
                // recursively.
                fs::create_directories(f.folder / entry / "inner");
                touch(f.folder / entry / "inner" / "page");
            } else {
                touch(f.folder / entry);
            }
        }
        // These two files are not tenant data and must survive each outcome, a wipe included.
        touch(f.folder / "printer-allowlist.json");
        touch(f.folder / "secure-storage.key");
        auto state = check_data_folder_tenant(f.folder, c.tenant);
        ASSERT_TRUE(state) << c.name << ": " << state.error();
        EXPECT_EQ(*state, c.state) << c.name;
        EXPECT_EQ(marker(f.folder), c.marker_after) << c.name;
        // The Initialized rows have no entries, so the loop below checks nothing for them.
        const bool data_kept = c.state == TenantFolderState::Matched;
        for (const auto& entry : c.entries) EXPECT_EQ(fs::exists(f.folder / entry), data_kept) << c.name << entry;
        EXPECT_TRUE(fs::exists(f.folder / "printer-allowlist.json")) << c.name;
        EXPECT_TRUE(fs::exists(f.folder / "secure-storage.key")) << c.name;
    }
}

// The marker is stored as " T1 " but compared without its padding. If just one side were trimmed,
// the second check would see another tenant and delete the store.
TEST(TenantMarker, PaddedTenantIdNeverWipesItsOwnFolderOnTheNextStart) {
    PrimaryFixture f;
    ASSERT_TRUE(check_data_folder_tenant(f.folder, " T1 "));
    touch(f.folder / "alldata.tlvd");
    EXPECT_EQ(check_data_folder_tenant(f.folder, " T1 "), TenantFolderState::Matched);
    EXPECT_EQ(check_data_folder_tenant(f.folder, "T1"), TenantFolderState::Matched);
    EXPECT_TRUE(fs::exists(f.folder / "alldata.tlvd"));
}

// An unreadable marker must not count as a missing one: alldata.tlvd without a marker would be
// wiped as foreign data. The start is rejected before the hub is called, so its start count stays
// zero.
TEST(TenantMarker, UnreadableMarkerFailsTheStartAndDeletesNothing) {
    // File modes do not stop root from reading, so the chmod below would have no effect.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    PrimaryFixture f;
    touch(f.folder / "tenant.marker", "T0");
    touch(f.folder / "alldata.tlvd");
    ASSERT_EQ(::chmod((f.folder / "tenant.marker").c_str(), 0), 0);
    const auto reply = f.start(R"({"exposeLan":false,"tenantId":"T1"})");
    EXPECT_TRUE(reply.starts_with(R"(reject {"code":"lan_tenant_check","detail":"İşletme verisi doğrulanamadı: )"))
        << reply;
    EXPECT_TRUE(fs::exists(f.folder / "alldata.tlvd"));
    EXPECT_FALSE(f.server_stored());
    EXPECT_EQ(f.hub->starts(), 0);
}

TEST(TenantMarker, MarkerThatIsAFolderFailsInsteadOfWiping) {
    // A marker that is a folder cannot be read by anyone: the check fails instead of wiping.
    PrimaryFixture f;
    fs::create_directories(f.folder / "tenant.marker");
    touch(f.folder / "alldata.tlvd");
    EXPECT_FALSE(check_data_folder_tenant(f.folder, "T1"));
    EXPECT_TRUE(fs::exists(f.folder / "alldata.tlvd"));
}

// The new marker may be written only once the old data is gone. With T0 still in place, the next
// start sees the mismatch again and retries the wipe. Writing T1 first would hand the leftovers to
// the new tenant.
TEST(TenantMarker, FailedRemovalKeepsTheOldMarker) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes from read-only folders";
    PrimaryFixture f;
    touch(f.folder / "tenant.marker", "T0");
    fs::create_directories(f.folder / "alldata.tlvd" / "locked");
    touch(f.folder / "alldata.tlvd" / "locked" / "page");
    // Mode 0500 lets the folder be listed but not changed, so the page inside cannot be unlinked
    // and the recursive removal fails. The mode is restored at the end so that the folder can be
    // deleted.
    ASSERT_EQ(::chmod((f.folder / "alldata.tlvd" / "locked").c_str(), 0500), 0);
    EXPECT_FALSE(check_data_folder_tenant(f.folder, "T1"));
    EXPECT_EQ(marker(f.folder), "T0");
    ::chmod((f.folder / "alldata.tlvd" / "locked").c_str(), 0700);
}

TEST(TenantMarker, WipeIsLoggedByTheStartAndTenantReachesTheHub) {
    PrimaryFixture f;
    touch(f.folder / "tenant.marker", "T0");
    touch(f.folder / "lan-terminals.json");
    ::testing::internal::CaptureStdout();
    const auto reply = f.start(R"({"exposeLan":false,"tenantId":"T1"})");
    // Ends the capture before the checks, so their own output goes to the console again.
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reply.starts_with("resolve ")) << reply;
    EXPECT_NE(out.find("[Tenant] Veri klasörü başka bir işletmeye aitti — eski veri silindi.\n"), std::string::npos);
    EXPECT_EQ(f.hub->last_options()->tenant_id, "T1");
    EXPECT_FALSE(fs::exists(f.folder / "lan-terminals.json"));
}

// Starts with a running server whose key is generation 5, device B, the baseline for the updates
// below. The constructor uses EXPECT because a fatal assertion cannot return from a constructor.
struct IdentityFixture : PrimaryFixture {
    IdentityFixture() {
        EXPECT_TRUE(start(R"({"exposeLan":false,"deviceId":"B","generation":5})").starts_with("resolve "));
    }
    std::string update(std::string_view json) { return call("update_lan_hub", json); }
    std::optional<lan_hub::HubKey> current() {
        auto server = app.states().app.lan_server.get();
        // Held until the key has been read, since the identity is shared with the running server.
        std::lock_guard lock(server->identity->mutex);
        return server->identity->identity.current_key();
    }
    std::optional<std::string> platform() {
        auto server = app.states().app.lan_server.get();
        std::lock_guard lock(server->identity->mutex);
        return server->identity->identity.platform_device_id();
    }
    // Reads the server's separate status copy, which has to be kept in step with the identity.
    std::optional<lan_hub::HubKey> status() { return app.states().app.lan_server.get()->status_key(); }
};

// Keys are ordered by generation first and device id second. From (5, B), the keys (3, C) and (5,
// A) are older and ignored, while (5, C) and then (6, A) are taken: the higher generation wins
// although A sorts below C.
TEST(HubKeyUpdate, OlderKeysAreIgnoredButThePlatformIdIsAlwaysTaken) {
    IdentityFixture f;
    const lan_hub::HubKey five_b{5, "B"};
    EXPECT_EQ(f.current(), five_b);
    // The key is too old, yet the platform id sent with it is stored, without its padding.
    EXPECT_EQ(f.update(R"({"generation":3,"deviceId":"C","platformDeviceId":" P-1 "})"), "resolve null");
    EXPECT_EQ(f.current(), five_b);
    EXPECT_EQ(f.platform(), "P-1");
    EXPECT_EQ(f.update(R"({"generation":5,"deviceId":"A"})"), "resolve null");
    EXPECT_EQ(f.current(), five_b) << "a lower device id of the same generation is older";
    {
        // The block releases the mutex before the calls below, which lock it again from this same
        // thread.
        auto server = f.app.states().app.lan_server.get();
        std::lock_guard lock(server->identity->mutex);
        ASSERT_TRUE(server->identity->identity.record_handover(lan_hub::HubKey{5, "C"}));
    }
    EXPECT_EQ(f.update(R"({"generation":5,"deviceId":" B ","platformDeviceId":"  "})"), "resolve null");
    EXPECT_EQ(f.current(), five_b) << "the same key again is accepted";
    EXPECT_EQ(f.platform(), "P-1") << "a blank platform id changes nothing";
    // Repeating (5, B) does not clear the handover, because the recorded key (5, C) is still ahead
    // of it.
    EXPECT_TRUE(f.app.states().app.lan_server.get()->identity->identity.superseded_by()) << "(5, C) is newer";
    EXPECT_EQ(f.update(R"({"generation":5,"deviceId":"C"})"), "resolve null");
    EXPECT_FALSE(f.app.states().app.lan_server.get()->identity->identity.superseded_by()) << "an equal key clears it";
    EXPECT_EQ(f.current(), (lan_hub::HubKey{5, "C"}));
    EXPECT_EQ(f.update(R"({"generation":6,"deviceId":"A"})"), "resolve null");
    EXPECT_EQ(f.current(), (lan_hub::HubKey{6, "A"}));
    EXPECT_EQ(f.status(), (lan_hub::HubKey{6, "A"})) << "the status copy follows";
}

// A blank device id drops the whole update, platform id included, unlike an older key, which still
// delivers its platform id. With no server stored the command also resolves and does nothing.
TEST(HubKeyUpdate, BlankDeviceIdOrNoServerChangesNothing) {
    IdentityFixture f;
    EXPECT_EQ(f.update(R"({"generation":9,"deviceId":"   ","platformDeviceId":"P-9"})"), "resolve null");
    EXPECT_EQ(f.current(), (lan_hub::HubKey{5, "B"}));
    EXPECT_FALSE(f.platform());
    EXPECT_EQ(f.call("stop_services"), "resolve null");
    EXPECT_EQ(f.update(R"({"generation":9,"deviceId":"Z"})"), "resolve null");
}

// The two callers differ in the _admin role: the till gets it, a LAN peer gets the LAN role alone.
TEST(LanUserCtx, LocalCallerIsThePrimaryAdministrator) {
    EXPECT_EQ(lan_hub::lan_user_ctx(lan_hub::HubCaller::till),
              (dorvikdb::UserCtx{"primary", {"tezgaro:lan", "_admin"}}));
    EXPECT_EQ(lan_hub::lan_user_ctx(lan_hub::HubCaller::lan_peer), (dorvikdb::UserCtx{"satellite", {"tezgaro:lan"}}));
}

// The second stop finds no stored server, so it resolves without reaching the hub and the stop
// count stays at one.
TEST(PrimaryStop, TwiceInARowAndTheDefaultFullNameWhenNoneWasStored) {
    PrimaryFixture f;
    ASSERT_TRUE(f.start(R"({"exposeLan":false})").starts_with("resolve "));
    EXPECT_EQ(f.call("stop_services"), "resolve null");
    EXPECT_EQ(f.call("stop_services"), "resolve null");
    EXPECT_EQ(f.hub->stops(), 1);
    EXPECT_EQ(f.hub->running(), 0);
}

// A page reloaded while its start ran: the old page's handshake met the new page's restart of the hub and sent a
// stop, queued behind the new start, which left the hub down with nobody to start it again.
TEST(PrimaryStop, AStopSentForAnOlderStartLeavesTheNewerStartsHubRunning) {
    PrimaryFixture f;
    // The reply is "resolve " followed by JSON, so the first eight characters are skipped before
    // parsing.
    const auto start_id = [&] {
        const auto reply = f.start(R"({"exposeLan":false})");
        EXPECT_TRUE(reply.starts_with("resolve ")) << reply;
        return boost::json::value_to<uint64_t>(boost::json::parse(reply.substr(8)).at("start_id"));
    };
    const uint64_t old_page = start_id();
    // Starting again replaces the first server instead of adding one, and gives the new one its
    // own number.
    const uint64_t new_page = start_id();
    EXPECT_NE(old_page, new_page);

    // A stop that names a start is compared with the stored server's number and ignored when they
    // differ. The doubled braces are fmt's escape for the literal ones of the JSON object.
    EXPECT_EQ(f.call("stop_services", fmt::format(R"({{"startId":{}}})", old_page)), "resolve null");
    EXPECT_TRUE(f.server_stored());
    EXPECT_EQ(f.hub->running(), 1);

    // The newer start's own stop, and a deliberate stop naming no start, still stop it.
    EXPECT_EQ(f.call("stop_services", fmt::format(R"({{"startId":{}}})", new_page)), "resolve null");
    EXPECT_FALSE(f.server_stored());
    EXPECT_EQ(f.hub->running(), 0);
    // The stop above left nothing running, so a new start is needed before a stop without a number
    // can be tested.
    start_id();
    EXPECT_EQ(f.call("stop_services"), "resolve null");
    EXPECT_FALSE(f.server_stored());
    EXPECT_EQ(f.hub->running(), 0);
    // Once stopped, no start's stop brings anything back or fails.
    EXPECT_EQ(f.call("stop_services", fmt::format(R"({{"startId":{}}})", new_page)), "resolve null");
}

// A registration request emits one event and, where the Cloud worker runs, also wakes it. The
// relay role starts no workers, so there the event is the whole effect.
TEST(PrimaryRegistration, ListenerEmitsTheEventAndWakesTheCloudLinkFirst) {
    PrimaryFixture f(lan_hub::testing::ScriptedMode::cloud);
    ASSERT_TRUE(f.start(R"({"exposeLan":false})").starts_with("resolve "));
    // Called on the stored server directly, in place of a terminal asking to be registered.
    f.app.states().app.lan_server.get()->notify_registration_requested();
    EXPECT_EQ(f.hub->last_cloud()->wakes(), 1);
    EXPECT_EQ(f.registration_events, 1);

    PrimaryFixture relay(lan_hub::testing::ScriptedMode::cloud);
    ASSERT_TRUE(relay.start(R"({"exposeLan":false,"role":"satellite-relay"})").starts_with("resolve "));
    relay.app.states().app.lan_server.get()->notify_registration_requested();
    EXPECT_EQ(relay.registration_events, 1) << "without the Cloud worker only the event";
}

}  // namespace
}  // namespace tezgaro::lib::primary_service
