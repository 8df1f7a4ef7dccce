// The satellite's announcement: what it describes, and how the held handle changes, on real responders.
#include "lib/discovery/satellite_presence.hpp"
#include "commands/table/command_table.hpp"
#include "lib/discovery/tests/own_network.hpp"
#include "lib/discovery/tests/scripted_browse.hpp"
#include "network/host_name.hpp"

#include <gtest/gtest.h>

namespace tezgaro::lib::discovery {
namespace {

using testing::own_network;

struct Presence {
    Presence() : app(HeadlessOptions{}) {
        // Without the private namespace no bodies are attached, so a real announcement can't leave
        // the machine. Tests that make a `Presence` therefore call NEED_OWN_NETWORK first.
        if (!own_network) return;
        auto deps = std::make_shared<PresenceDeps>(system_presence_deps());
        // Fixed, so the announced host does not depend on the machine the tests run on.
        deps->host_label = [] { return std::string("KASA-2"); };
        deps->register_service = [this](mdns::Responder& responder, mdns::ServiceInfo info) {
            // Noted before the registration is tried, so `registered` lists refused attempts too.
            // The name has to be read here because `info` is moved away below.
            registered.push_back(info.fullname());
            if (register_error) return std::expected<void, mdns::MdnsError>(std::unexpected(*register_error));
            return responder.register_service(std::move(info));
        };
        // The bodies share this object, so a test can replace a hook after attaching and the next
        // command uses it.
        bodies_deps = deps;
        attach_discovery_bodies(bodies, std::make_shared<const DiscoveryDeps>(), deps);
    }
    std::string call(std::string_view name, std::string_view json = "{}") {
        return bridge_testing::call(bodies, app, name, json);
    }
    std::string advertise(std::string_view id) {
        // The id goes into the JSON unescaped, so test ids must contain no quote or backslash.
        return call("advertise_satellite_presence", R"({"terminalId":")" + std::string(id) + "\"}");
    }
    // The returned pointer shares ownership: a test that keeps it can still question a responder
    // after the application has replaced or dropped it.
    std::shared_ptr<mdns::Responder> held() { return app.states().app.satellite_mdns.get(); }
    // A responder whose shutdown was requested takes no registration any more; a released one is gone.
    static bool shut_down(mdns::Responder& responder) {
        auto probe = mdns::ServiceInfo::make("_probe._tcp.local.", "Yoklama", "yoklama.local.", {}, 1, {});
        // Learns the state by trying, so on a running responder the extra service really is
        // registered. Ask this after the other checks.
        return !responder.register_service(std::move(*probe)).has_value();
    }

    std::vector<std::string> registered;
    // While set, registrations fail with this error before they reach the responder.
    std::optional<mdns::MdnsError> register_error;
    std::shared_ptr<PresenceDeps> bodies_deps;
    HeadlessApp app;
    commands::CommandBodies bodies{commands::command_table()};
};

TEST(SatellitePresence, TheAnnouncementCarriesTheTerminalIdAsReceived) {
    struct Case {
        std::string_view terminal_id;
        std::string_view host_label;
        std::string_view fullname;
        std::string_view host;
        std::string_view txt;
    };
    // The label used when no host name is known. The case table keeps only a view of it, so it
    // must live as long as the table.
    const std::string fallback = network::host_label_from(std::nullopt);
    // The id is neither trimmed nor refused when empty: " t 1 " keeps its spaces in name and TXT
    // data, and "" leaves the bare prefix and "terminalId=".
    const Case cases[] = {
        {"T1", "KASA-2", "Tezgaro-Satellite-T1._tezgaro-satellite._tcp.local.", "KASA-2.local.", "terminalId=T1"},
        {" t 1 ", fallback, "Tezgaro-Satellite- t 1 ._tezgaro-satellite._tcp.local.", "tezgaro-pos.local.",
         "terminalId= t 1 "},
        {"", "KASA-2", "Tezgaro-Satellite-._tezgaro-satellite._tcp.local.", "KASA-2.local.", "terminalId="},
    };
    for (const auto& c : cases) {
        auto service = satellite_service(c.terminal_id, c.host_label);
        ASSERT_TRUE(service.has_value()) << service.error().text;
        EXPECT_EQ(service->fullname(), c.fullname);
        EXPECT_EQ(service->host().text(), c.host);
        EXPECT_EQ(service->type().text(), "_tezgaro-satellite._tcp.local.");
        EXPECT_EQ(service->port(), 0);
        EXPECT_EQ(service->txt(), std::vector<std::string>{std::string(c.txt)});
        // No address is given by hand; `addr_auto` leaves them to the responder. Port 0 goes with
        // that, as the announcement only says that the terminal is present.
        EXPECT_TRUE(service->addresses().empty());
        EXPECT_TRUE(service->addr_auto());
    }
}

TEST(SatellitePresence, ATerminalIdTooLongForALabelIsRefusedWhole) {
    // A DNS label holds at most 63 bytes and "Tezgaro-Satellite-" takes 18 of them, so 45 is the
    // longest id that fits and 46 makes 64.
    EXPECT_TRUE(satellite_service(std::string(45, 'x'), "KASA-2").has_value()) << "63 bytes with the prefix";
    const auto refused = satellite_service(std::string(46, 'x'), "KASA-2");
    ASSERT_FALSE(refused.has_value());

    // The checks above need no responder, so they come before the skip and run on every machine.
    NEED_OWN_NETWORK();
    Presence p;
    ASSERT_EQ(p.advertise("T1"), "resolve null");
    const auto before = p.held();
    EXPECT_EQ(p.advertise(std::string(46, 'x')),
              R"(reject {"code":"lan_mdns","detail":"ServiceInfo hatası: )" + refused.error().text + "\"}");
    EXPECT_EQ(p.held(), before) << "a failed advertise leaves the held handle alone";
    EXPECT_EQ(p.registered.size(), 1u) << "nothing malformed was registered";
}

TEST(SatellitePresence, TheLaterAdvertiseStaysAndTheEarlierIsReleasedWithoutShutdown) {
    NEED_OWN_NETWORK();
    Presence p;
    ASSERT_EQ(p.advertise("T1"), "resolve null");
    // Keeps the first responder alive past its replacement, so that it can be asked below whether
    // it was shut down.
    const auto first = p.held();
    ASSERT_EQ(p.advertise("T2"), "resolve null");
    const auto second = p.held();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(Presence::shut_down(*first)) << "the replaced responder got no shutdown request";
    EXPECT_EQ(p.registered,
              (std::vector<std::string>{"Tezgaro-Satellite-T1._tezgaro-satellite._tcp.local.",
                                        "Tezgaro-Satellite-T2._tezgaro-satellite._tcp.local."}));
    EXPECT_EQ(p.call("stop_satellite_presence"), "resolve null");
    EXPECT_EQ(p.held(), nullptr);
    EXPECT_TRUE(Presence::shut_down(*second)) << "stop requests the held responder's shutdown";
}

TEST(SatellitePresence, FailuresLeaveTheHeldHandleInPlace) {
    NEED_OWN_NETWORK();
    Presence p;
    ASSERT_EQ(p.advertise("T1"), "resolve null");
    const auto before = p.held();
    // Fails the second step: the new responder opens but its registration is refused. The old
    // handle may only be replaced after both steps have succeeded.
    p.register_error = mdns::MdnsError{"ad çakışması"};
    EXPECT_EQ(p.advertise("T2"), R"(reject {"code":"lan_mdns","detail":"mDNS kayıt hatası: ad çakışması"})");
    EXPECT_EQ(p.held(), before);
    // Fails the first step this time. `register_error` is still set, but opening comes before
    // registering, so the reply must name the open error.
    p.bodies_deps->open_responder =
        [](boost::asio::any_io_executor) -> std::expected<mdns::Responder, mdns::MdnsError> {
        return std::unexpected(mdns::MdnsError{"5353 kullanımda"});
    };
    EXPECT_EQ(p.advertise("T2"), R"(reject {"code":"lan_mdns","detail":"mDNS hatası: 5353 kullanımda"})");
    EXPECT_EQ(p.held(), before);
    // The same pointer is not enough; the responder behind it must also still be running.
    EXPECT_FALSE(Presence::shut_down(*before));
}

TEST(SatellitePresence, StopWithNothingHeldDoesNothing) {
    HeadlessApp app(HeadlessOptions{});
    commands::CommandBodies bodies{commands::command_table()};
    // Default dependencies are enough, because with nothing held there is no responder to act on.
    // The test needs no network for the same reason, and the second stop must answer like the
    // first.
    attach_discovery_bodies(bodies, std::make_shared<const DiscoveryDeps>(), std::make_shared<const PresenceDeps>());
    EXPECT_EQ(bridge_testing::call(bodies, app, "stop_satellite_presence"), "resolve null");
    EXPECT_EQ(bridge_testing::call(bodies, app, "stop_satellite_presence"), "resolve null");
    EXPECT_EQ(app.states().app.satellite_mdns.get(), nullptr);
}

}  // namespace
}  // namespace tezgaro::lib::discovery
