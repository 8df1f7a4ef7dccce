/*
 * Tests how a primary service start runs from its JSON options to its reply, along with two
 * helpers it depends on: the instance name and the wait for a released port. The start tests send
 * command JSON through a fixture whose hub is scripted, then compare the reply text with the
 * options the hub received and with the server held in the application state. The port tests run
 * the wait on a virtual clock, apart from one that uses a real loopback listener. A start first
 * stops a running server, then resolves the data folder, starts the hub and, when LAN exposure is
 * asked for, announces it over mDNS, so a failure leaves a different state behind depending on the
 * step it hits.
 */
#include "lib/primary_service/instance_name_private.hpp"
#include "commands/table/command_table.hpp"
#include "lib/primary_service/port_wait.hpp"
#include "lib/primary_service/tests/primary_fixture.hpp"

#include "mdns_address/address_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <vector>

namespace tezgaro::lib::primary_service {
namespace {

using lan_hub::testing::ScriptedMode;
using testing::PrimaryFixture;

// The device id loses its separators, is lower-cased and gives its last eight characters. An id
// with nothing left after that counts as missing, and the first label of the host name takes its
// place.
TEST(InstanceName, SuffixFromDeviceIdElseHostLabelElseNode) {
    struct Case {
        std::optional<std::string> device_id;
        std::string host;
        std::string expected;
    };
    // "AB-12:cd-34:EF-56" becomes ab12cd34ef56 and ends as cd34ef56, while "x1" is short enough to
    // stay whole. Host labels keep their hyphens but lose underscores and non-ASCII letters, so
    // "Çay" gives "ay". They are cut at 16 characters: mutfakbilgisayari2 has 18 and ends as
    // mutfakbilgisayar.
    const std::vector<Case> cases = {
        {"AB-12:cd-34:EF-56", "KASA-1.local.", "Tezgaro-POS-Master-cd34ef56"},
        {"x1", "KASA-1.local.", "Tezgaro-POS-Master-x1"},
        {std::nullopt, "KASA-1.local.", "Tezgaro-POS-Master-kasa-1"},
        {"::--::", "KASA-1.local.", "Tezgaro-POS-Master-kasa-1"},
        {std::nullopt, "Mutfak_Bilgisayari_2.local.", "Tezgaro-POS-Master-mutfakbilgisayar"},
        {std::nullopt, "tezgaro-pos.local.", "Tezgaro-POS-Master-tezgaro-pos"},
        {std::nullopt, "____.local.", "Tezgaro-POS-Master-node"},
        {std::nullopt, "Çay.local.", "Tezgaro-POS-Master-ay"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(primary_instance_name(c.device_id, c.host), c.expected) << c.host;
    }
}

// Scripted connects on a virtual clock: the sleep moves time on, and so does a connect nobody answers.
struct ScriptedPort {
    explicit ScriptedPort(std::vector<bool> answers, bool unanswered = false)
        : answers(std::move(answers)), unanswered(unanswered) {}
    // The hooks capture this object by pointer, so it must outlive the wait that uses them.
    PortWaitHooks hooks() {
        return {.accepts =
                    [this](uint16_t, std::chrono::milliseconds limit) {
                        // Counted before the answer is looked up, hence the index connects - 1.
                        ++connects;
                        if (unanswered) {
                            clock.advance(limit);
                            return false;
                        }
                        // Once the script runs out the port counts as still held, so an empty
                        // script describes a program that never lets go.
                        return connects <= answers.size() ? answers[connects - 1] : true;
                    },
                .sleep = [this](common::async::Clock::duration d) { clock.advance(d); },
                .clock = clock};
    }
    std::vector<bool> answers;  // true: something still accepted
    bool unanswered = false;    // every connect runs into its limit
    size_t connects = 0;
    common::async::Clock clock = common::async::Clock::manual();
};

// The wait has two ways to end: three refusals in a row, or the time limit. Virtual time lets the
// test check the exact duration of both.
TEST(PortWait, StopsAtTheThirdRefusalInARowAndAtMostAfterThreeSeconds) {
    ScriptedPort free_at_once({false, false, false});
    const auto start = free_at_once.clock.now();
    wait_for_port_release(5984, free_at_once.hooks());
    EXPECT_EQ(free_at_once.connects, 3u);
    // Connects happen at 0, 100 and 200 ms. The third refusal ends the wait without another sleep,
    // so two pauses of 100 ms are all that passes.
    EXPECT_EQ(free_at_once.clock.now() - start, std::chrono::milliseconds(200));

    // A success in between starts the count again.
    ScriptedPort flapping({false, false, true, false, false, false});
    // The count reaches two, falls back to zero at the accepted connect and needs three more
    // refusals: 2 + 1 + 3 = 6 connects.
    wait_for_port_release(5984, flapping.hooks());
    EXPECT_EQ(flapping.connects, 6u);

    // Something keeps listening: the wait gives up at the first look past 3 whole seconds.
    ScriptedPort held({});
    const auto held_start = held.clock.now();
    wait_for_port_release(5984, held.hooks());
    EXPECT_EQ(held.clock.now() - held_start, std::chrono::milliseconds(3000));
    // Accepted connects take no virtual time, so they fall at 0, 100 and so on up to 2900 ms. The
    // sleep after the thirtieth brings the clock to 3000 ms and ends the wait.
    EXPECT_EQ(held.connects, 30u);

    // Connects nobody answers count as refusals once their limit has passed.
    ScriptedPort mute({}, true);
    const auto mute_start = mute.clock.now();
    wait_for_port_release(5984, mute.hooks());
    EXPECT_EQ(mute.connects, 3u);
    // Unlike an immediate refusal, a silent connect uses up its whole limit, so three limits are
    // added to the two pauses.
    EXPECT_EQ(mute.clock.now() - mute_start, 3 * PORT_CONNECT_LIMIT + 2 * std::chrono::milliseconds(100));
}

// A listener whose queue is full drops the connects: a blocking connect would wait for minutes, holding the
// lock every stop needs.
TEST(PortWait, AProgramHoldingThePortWithoutAcceptingCannotHoldTheStart) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, which makes the kernel choose a free one. getsockname reads it back
    // after the bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The smallest backlog keeps the number of connects needed to fill the queue low. Nothing
    // calls accept, so completed connections stay in the queue.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t port = ntohs(address.sin_port);
    // Fill the queue: connects are taken until the first one the listener has no room for.
    const auto loopback = boost::asio::ip::address_v4::loopback();
    // The bound of eight ends the loop on a system that keeps taking connects. The assertion below
    // then stops the test, because without a full queue the wait would not meet an unanswered
    // connect.
    int queued = 0;
    while (queued < 8 && mdns_address::tcp_connects_within(loopback, port, PORT_CONNECT_LIMIT)) ++queued;
    ASSERT_LT(queued, 8) << "the listener's queue never filled";

    // Runs on its own thread so that the test can put a time limit on it.
    auto wait = std::async(std::launch::async, [port] { wait_for_port_release(port, system_port_wait()); });
    EXPECT_EQ(wait.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the wait hung on a connect nobody answers";
    // The listener must stay open until the wait has ended: closing it earlier would turn dropped
    // connects into refusals and test something else.
    wait.wait();
    ::close(listener);
}

// Without LAN exposure the hub binds to loopback and no mDNS announcement is made, yet the reply
// still carries the instance name and host name. A missing role is reported as master.
TEST(PrimaryStart, LoopbackReplyInOrderAndNothingAnnounced) {
    PrimaryFixture f;
    const auto reply = f.start(R"({"exposeLan":false,"deviceId":"AB-12:cd-34:EF-56"})");
    // The start's number differs per process run; what comes before it is the fixed reply.
    EXPECT_TRUE(reply.starts_with(
        R"(resolve {"ip":"127.0.0.1","port":5984,"name":"Tezgaro-POS-Master-cd34ef56","host_name":"KASA-1.local.",)"
        R"("backend":"dorvikdb","lan_exposed":false,"role":"master","start_id":)"))
        << reply;
    EXPECT_TRUE(f.server_stored());
    EXPECT_FALSE(f.announced());
    const auto options = f.hub->last_options();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->bind_host, "127.0.0.1");
    EXPECT_EQ(options->device_id, "AB-12:cd-34:EF-56");
    EXPECT_EQ(options->app_version, "1.2.3");
    // The hub's workers share the application's one runtime.
    EXPECT_TRUE(options->runtime.executor == f.app.executor());
    // Compares addresses: the hub must get the application's own pool, not another one set up
    // alike.
    EXPECT_EQ(options->runtime.blocking_pool, &f.app.blocking_pool());
}

// A pairing key needs at least 16 bytes to become the hub's secret. A shorter or missing key does
// not fail the start, it selects the terminal secret.
TEST(PrimaryStart, PairingKeyOfFifteenBytesFallsBackToTheTerminalSecret) {
    struct Case {
        std::string options;
        std::string hub_key;
    };
    // "Çay-anahtarı12" is 14 characters but 16 bytes: bytes count, not characters.
    const std::vector<Case> cases = {
        {R"({"exposeLan":false,"pairingKey":"123456789012345"})", testing::FAKE_SECRET},
        {R"({"exposeLan":false,"pairingKey":"1234567890123456"})", "1234567890123456"},
        {R"({"exposeLan":false,"pairingKey":"Çay-anahtarı12"})", "Çay-anahtarı12"},
        {R"({"exposeLan":false,"pairingKey":" 23456789012345 "})", " 23456789012345 "},
        {R"({"exposeLan":false})", testing::FAKE_SECRET},
    };
    for (const auto& c : cases) {
        // A new fixture for each row, so last_options cannot come from an earlier start. The key
        // padded with spaces is 16 bytes as sent and 14 without them, so its row shows that the
        // key is used untrimmed.
        PrimaryFixture f;
        ASSERT_TRUE(f.start(c.options).starts_with("resolve ")) << c.options;
        EXPECT_EQ(f.hub->last_options()->terminal_secret, c.hub_key) << c.options;
    }
}

// The reply echoes the role as sent, while the hub's workers and device ids depend on exact role
// values.
TEST(PrimaryStart, RoleDecidesWorkersAndWhetherDeviceIdsReachTheHub) {
    struct Case {
        std::string role_member;
        std::string echoed;
        bool workers;
        bool device_ids;
    };
    // "Master" differs from "master" in case alone and loses the workers, but its device ids still
    // reach the hub. The relay role loses both.
    const std::vector<Case> cases = {
        {"", "master", true, true},
        {R"("role":"Master",)", "Master", false, true},
        {R"("role":"satellite-relay",)", "satellite-relay", false, false},
    };
    for (const auto& c : cases) {
        PrimaryFixture f;
        // role_member brings its own trailing comma, so an empty one still leaves valid JSON. The
        // ids are padded to check that they are trimmed before use.
        const auto reply = f.start(R"({)" + c.role_member +
                                   R"("exposeLan":false,"deviceId":" AB-12:cd-34:EF-56 ","platformDeviceId":" P-1 "})");
        // Expected for the relay too: its device id names the instance even though the hub does
        // not get it.
        EXPECT_NE(reply.find(R"("name":"Tezgaro-POS-Master-cd34ef56")"), std::string::npos) << reply;
        EXPECT_NE(reply.find(R"("role":")" + c.echoed + R"(",)"), std::string::npos) << reply;
        const auto options = f.hub->last_options();
        EXPECT_EQ(options->start_workers, c.workers) << c.echoed;
        EXPECT_EQ(options->device_id.has_value(), c.device_ids) << c.echoed;
        if (c.device_ids) {
            EXPECT_EQ(options->device_id, "AB-12:cd-34:EF-56");
            EXPECT_EQ(options->platform_device_id, "P-1");
        }
    }
}

// Ids made of spaces count as absent. If they were used as they are, the folder would be marked as
// belonging to a blank tenant.
TEST(PrimaryStart, BlankTenantMakesNoMarkerAndPassesNoTenant) {
    PrimaryFixture f;
    ASSERT_TRUE(f.start(R"({"exposeLan":false,"tenantId":"   ","organizationId":" "})").starts_with("resolve "));
    EXPECT_FALSE(std::filesystem::exists(f.folder / "tenant.marker"));
    EXPECT_FALSE(f.hub->last_options()->tenant_id);
    EXPECT_FALSE(f.hub->last_options()->organization_id);
}

// A failed hub start leaves no server behind. A failed announcement comes after the hub is up, so
// the start is rejected while the server stays stored and running.
TEST(PrimaryStart, EachFailureRowLeavesTheStateItNames) {
    struct Case {
        ScriptedMode mode;
        std::string options;
        std::string reply;
        bool server_after;
    };
    // The second row asks for LAN exposure and still reports the store error, since the hub start
    // fails before the announcement is reached. The last row has a working hub and fails at the
    // mDNS socket.
    const std::vector<Case> cases = {
        {ScriptedMode::previous_holder, R"({"exposeLan":false})",
         R"(reject {"code":"lan_server","detail":"Önceki LAN sunucusu veritabanını 15 sn içinde bırakmadı."})", false},
        {ScriptedMode::store_open, R"({"exposeLan":true})",
         R"(reject {"code":"lan_server","detail":"DorvikDB Tlvd veritabanı açılamadı: kilitli"})", false},
        {ScriptedMode::port_not_responding, R"({"exposeLan":false})",
         R"(reject {"code":"lan_server","detail":"DorvikDB sunucusu 5 saniye içinde port 5984 üzerinde yanıt vermedi."})",
         false},
        {ScriptedMode::ok, R"({"exposeLan":true})",
         R"(reject {"code":"lan_mdns","detail":"mDNS hatası: soket açılamadı"})", true},
    };
    for (const auto& c : cases) {
        PrimaryFixture f(c.mode);
        EXPECT_EQ(f.start(c.options), c.reply);
        EXPECT_EQ(f.server_stored(), c.server_after) << c.reply;
        EXPECT_FALSE(f.announced());
        EXPECT_EQ(f.hub->running(), c.server_after ? 1 : 0) << "a server runs that no AppState field holds";
        // A stop must succeed from both outcomes, including the one where no server was stored.
        EXPECT_EQ(f.call("stop_services"), "resolve null");
        EXPECT_EQ(f.hub->running(), 0);
        EXPECT_FALSE(f.server_stored());
    }
}

TEST(PrimaryStart, UnusableHostLabelIsRefusedAsServiceDescription) {
    // A host label of 64 bytes cannot be an mDNS label; the server keeps running.
    PrimaryFixture f(ScriptedMode::ok, std::string(64, 'k'));
    // These bodies replace the fixture's own so that a real mDNS responder is opened, but they
    // share its hub and application. That is why the fixture's state checks still apply.
    auto deps = std::make_shared<PrimaryServiceDeps>();
    commands::CommandBodies bodies{commands::command_table()};
    deps->hub = f.hub->backend();
    deps->terminal_secret = [] { return testing::FAKE_SECRET; };
    // Every connect is refused and the sleep does nothing, so the port wait ends after three looks
    // without using real time.
    deps->port_wait = {.accepts = [](uint16_t, auto) { return false; }, .sleep = [](auto) {}};
    deps->host_label = [] { return std::string(64, 'k'); };
    deps->local_ipv4 = [] { return std::string("127.0.0.1"); };
    deps->open_responder = [](boost::asio::any_io_executor executor) { return mdns::Responder::open(executor); };
    attach_primary_service_bodies(bodies, deps);
    const auto reply =
        bridge_testing::call(bodies, f.app, "start_primary_service", R"({"options":{"exposeLan":true}})");
    // This text means that the socket itself could not be opened, so the host label was never
    // judged. A DNS label holds at most 63 bytes, and that check is the one under test.
    if (reply.find("mDNS hatası") != std::string::npos) GTEST_SKIP() << "no mDNS socket here: " << reply;
    EXPECT_TRUE(reply.starts_with(R"(reject {"code":"lan_mdns","detail":"ServiceInfo hatası: )")) << reply;
    EXPECT_TRUE(f.server_stored());
    EXPECT_FALSE(f.announced());
    bridge_testing::call(bodies, f.app, "stop_services");
}

// The application as it is, except that its data folder cannot be resolved.
class NoFolderApp final : public commands::AppHandle {
public:
    // Keeps a reference, so the wrapped application must outlive this object.
    explicit NoFolderApp(commands::AppHandle& inner) : inner_(inner) {}
    void emit(std::string_view event, const boost::json::value& payload) override { inner_.emit(event, payload); }
    // Passing on the same states lets a start through this handle find the server that was started
    // through the other one.
    commands::ManagedStates& states() override { return inner_.states(); }
    std::expected<std::filesystem::path, commands::DataFolderError> app_data_dir() override {
        return std::unexpected(commands::DataFolderError{"klasör yok"});
    }
    std::expected<std::filesystem::path, commands::DataFolderError> app_local_data_dir() override {
        return app_data_dir();
    }
    std::expected<void, std::string> open_url(std::string_view url) override { return inner_.open_url(url); }
    boost::asio::any_io_executor executor() override { return inner_.executor(); }
    common::async::BlockingPool& blocking_pool() override { return inner_.blocking_pool(); }

private:
    commands::AppHandle& inner_;
};

// The first start leaves a server running. The second goes through the handle without a folder,
// stops that server and then fails, so the hub's start count stays at one.
TEST(PrimaryStart, AppDataFolderFailureStopsBeforeTheHub) {
    PrimaryFixture f;
    ASSERT_TRUE(f.start(R"({"exposeLan":false})").starts_with("resolve "));
    NoFolderApp app(f.app);
    EXPECT_EQ(bridge_testing::call(f.bodies, app, "start_primary_service", R"({"options":{"exposeLan":false}})"),
              R"(reject {"code":"app_data","detail":"klasör yok"})");
    EXPECT_EQ(f.hub->starts(), 1);
    EXPECT_FALSE(f.server_stored()) << "the running server was stopped first";
    EXPECT_EQ(f.hub->running(), 0);
}

}  // namespace
}  // namespace tezgaro::lib::primary_service
