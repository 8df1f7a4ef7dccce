/*
 * Checks the cloud, relay and sync commands and the serialising of starts and stops, through the
 * same command bodies the program attaches. Commands go through a PrimaryFixture and answer with
 * text, "resolve ..." or "reject ...", which is compared with the exact JSON. What a reply does
 * not show is read from the scripted hub or the stored server. The last two tests run commands on
 * several threads and look at the hub's final counters after joining them.
 */
#include "lib/primary_service/tests/primary_fixture.hpp"

#include <thread>
#include <vector>

namespace tezgaro::lib::primary_service {
namespace {

using lan_hub::testing::ScriptedMode;
using testing::PrimaryFixture;

constexpr std::string_view NOT_RUNNING =
    R"(reject {"code":"lan_server_not_running","detail":"Yerel sunucu çalışmıyor."})";

// The text is pasted in without JSON escaping, so it must hold no quote or backslash.
std::string lan_server_refusal(std::string_view text) {
    return R"(reject {"code":"lan_server","detail":")" + std::string(text) + R"("})";
}

TEST(CloudCommands, WithoutAServerTheSettersRefuseAndTheTriggersResolve) {
    PrimaryFixture f;
    EXPECT_EQ(f.call("configure_primary_cloud", R"({"config":null})"), NOT_RUNNING);
    EXPECT_EQ(f.call("set_remote_sync", "{}"), NOT_RUNNING);
    EXPECT_EQ(f.call("set_telemetry_relay", R"({"target":{"baseUrl":"https://relay.example"}})"), NOT_RUNNING);
    EXPECT_EQ(f.call("trigger_primary_cloud_check"), "resolve null");
    EXPECT_EQ(f.call("trigger_primary_cloud_heartbeat"), "resolve null");
}

TEST(CloudCommands, ConfigureRefusesInCheckOrderAndWithoutTheCloudWorker) {
    PrimaryFixture f(ScriptedMode::cloud);
    ASSERT_TRUE(f.start(R"({"exposeLan":false})").starts_with("resolve "));
    const auto config = [](std::string_view url, std::string_view token, std::string_view location) {
        return R"({"config":{"baseUrl":")" + std::string(url) + R"(","deviceToken":")" + std::string(token) +
            R"(","locationId":")" + std::string(location) + R"("}})";
    };
    // All three fields are bad here and the address is the one named; each later call repairs one
    // field, which pins the order address, token, location.
    EXPECT_EQ(f.call("configure_primary_cloud", config("ftp://x", "  ", "  ")),
              lan_server_refusal("Uzak senkron adresi http(s) olmalı."));
    EXPECT_EQ(f.call("configure_primary_cloud", config("https://bulut.example", "  ", "  ")),
              lan_server_refusal("Cihaz belirteci boş olamaz."));
    // The C++ literal "\\t" puts a backslash and a t into the JSON, which decodes to a tab: a
    // location id of whitespace counts as blank.
    EXPECT_EQ(f.call("configure_primary_cloud", config("https://bulut.example", "t", "\\t")),
              lan_server_refusal("Şube kimliği boş olamaz."));
    EXPECT_FALSE(f.hub->last_cloud()->published()) << "a refusal publishes nothing";
    EXPECT_EQ(f.call("configure_primary_cloud", R"({"config":null})"), "resolve null");
    // published() is an optional around an optional config: filled on the outside means something
    // was published, empty inside means that it was null.
    ASSERT_TRUE(f.hub->last_cloud()->published());
    EXPECT_FALSE(*f.hub->last_cloud()->published());

    // hub_options() sets start_workers for "master" alone, so the relay role has no cloud worker
    // and even a null config is refused.
    PrimaryFixture relay(ScriptedMode::cloud);
    ASSERT_TRUE(relay.start(R"({"exposeLan":false,"role":"satellite-relay"})").starts_with("resolve "));
    EXPECT_EQ(relay.call("configure_primary_cloud", R"({"config":null})"),
              lan_server_refusal("Ana kasa bulut işçisi etkin değil."));
}

TEST(CloudCommands, RelayAddressRuleKeepsThePreviousTargetOnRefusal) {
    PrimaryFixture f;
    ASSERT_TRUE(f.start(R"({"exposeLan":false})").starts_with("resolve "));
    const auto relay = [&](std::string_view url) {
        return f.call("set_telemetry_relay", R"({"target":{"baseUrl":")" + std::string(url) + R"(","tenant":"T"}})");
    };
    EXPECT_EQ(relay("http://127.0.0.1:8080/t"), "resolve null");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"http://192.168.1.10/t", "Uzak senkron adresi https olmalı."},
        {"ftp://relay.example/t", "Uzak senkron adresi http(s) olmalı."},
        {"https://kullanici@relay.example/t", "Uzak senkron adresi kimlik bilgisi taşıyamaz."},
        {"bir adres değil", "Uzak senkron adresi geçersiz."},
    };
    for (const auto& [url, text] : refused) {
        EXPECT_EQ(relay(url), lan_server_refusal(text)) << url;
        // Read from the stored server after each refusal: the target set first must still be
        // there, neither cleared nor replaced.
        EXPECT_EQ(f.app.states().app.lan_server.get()->telemetry_relay()->baseUrl, "http://127.0.0.1:8080/t") << url;
    }
    // Plain http passes for loopback hosts, by name in either letter case or as an IPv6 literal;
    // the private address that was refused above passes with https.
    for (const auto* url :
         {"http://localhost/t", "http://LocalHost:1/t", "http://[::1]:9/t", "https://192.168.1.10/"}) {
        EXPECT_EQ(relay(url), "resolve null") << url;
    }
    EXPECT_EQ(f.call("set_telemetry_relay", R"({"target":null})"), "resolve null");
    EXPECT_FALSE(f.app.states().app.lan_server.get()->telemetry_relay());
}

TEST(CloudCommands, RemoteSyncNullStopsAndARefusedTargetReportsTheAddressRule) {
    PrimaryFixture f;
    ASSERT_TRUE(f.start(R"({"exposeLan":false})").starts_with("resolve "));
    EXPECT_EQ(f.call("set_remote_sync", R"({"target":{"url":"https://bulut.example/db","token":"jwt"}})"),
              "resolve null");
    EXPECT_EQ(f.call("set_remote_sync", R"({"target":null})"), "resolve null");
    EXPECT_EQ(f.call("set_remote_sync", R"({"target":{"url":"http://bulut.example/db","token":"jwt"}})"),
              lan_server_refusal("Uzak senkron adresi https olmalı."));
}

TEST(CloudCommands, TwoTriggersWhileTheWorkerIsBusyRunTheJobOnceMore) {
    PrimaryFixture f(ScriptedMode::cloud);
    ASSERT_TRUE(f.start(R"({"exposeLan":false})").starts_with("resolve "));
    auto cloud = f.hub->last_cloud();
    // While busy, the two triggers leave one pending run, which set_busy(false) lets through: one
    // heartbeat, not two, and no check, as the two jobs are kept apart.
    cloud->set_busy(true);
    EXPECT_EQ(f.call("trigger_primary_cloud_heartbeat"), "resolve null");
    EXPECT_EQ(f.call("trigger_primary_cloud_heartbeat"), "resolve null");
    cloud->set_busy(false);
    EXPECT_EQ(cloud->heartbeat_runs(), 1);
    EXPECT_EQ(cloud->check_runs(), 0);
    EXPECT_EQ(f.call("trigger_primary_cloud_check"), "resolve null");
    EXPECT_EQ(cloud->check_runs(), 1);
}

TEST(PrimaryConcurrency, StartsStopsAndCommandsAtOnceLeaveNoServerThatNobodyHolds) {
    PrimaryFixture f(ScriptedMode::cloud);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&f, t] {
            for (int i = 0; i < 15; ++i) {
                // For each i the four threads take four different cases, so the 15 rounds hold 15
                // of each: thread 0 begins with a start, thread 1 with a stop. The threads are not
                // kept in step, so the real order varies from run to run.
                switch ((t + i) % 4) {
                    case 0:
                        f.start(R"({"exposeLan":false,"deviceId":"D)" + std::to_string(t) + R"("})");
                        break;
                    case 1:
                        f.call("stop_services");
                        break;
                    case 2:
                        f.call("update_lan_hub", R"({"generation":)" + std::to_string(i) + R"(,"deviceId":"X"})");
                        f.call("trigger_primary_cloud_check");
                        break;
                    default:
                        f.call("set_telemetry_relay", R"({"target":{"baseUrl":"https://r.example"}})");
                        f.call("configure_primary_cloud", R"({"config":null})");
                        break;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Which command came last is open, so both ends are allowed; what must hold is that a hub runs
    // exactly when a server is stored.
    EXPECT_EQ(f.hub->running(), f.server_stored() ? 1 : 0);
    f.call("stop_services");
    EXPECT_EQ(f.hub->running(), 0);
    EXPECT_EQ(f.hub->starts(), f.hub->stops());
}

TEST(PrimaryConcurrency, StopWaitsForAMuteStartInsteadOfInterleaving) {
    PrimaryFixture f(ScriptedMode::mute);
    std::string start_reply;
    std::thread starter([&] { start_reply = f.start(R"({"exposeLan":false})"); });
    while (f.hub->starts() == 0) std::this_thread::yield();
    // The hub has counted the start, so the starter is inside hub.start() and holds
    // service_mutex(); the stop has to wait for it there.
    std::string stop_reply;
    std::thread stopper([&] { stop_reply = f.call("stop_services"); });
    // Must answer before release_mute() below: if the trigger took service_mutex(), this thread
    // would wait for a start that it has yet to release.
    EXPECT_EQ(f.call("trigger_primary_cloud_check"), "resolve null") << "commands do not wait for the start";
    f.hub->release_mute();
    starter.join();
    stopper.join();
    EXPECT_EQ(start_reply, lan_server_refusal("DorvikDB sunucusu 5 saniye içinde port 5984 üzerinde yanıt vermedi."));
    EXPECT_EQ(stop_reply, "resolve null");
    EXPECT_EQ(f.hub->running(), 0);
}

}  // namespace
}  // namespace tezgaro::lib::primary_service
