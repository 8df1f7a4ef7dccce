// A headless application whose primary service runs on the scripted hub, with a fixed host and address, a port
// that is always free and a responder that cannot open.
#pragma once

#include "commands/table/command_table.hpp"
#include "commands/tests/bridge_support.hpp"
#include "lan_hub/testing/scripted_hub.hpp"
#include "lib/primary_service/service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace tezgaro::lib::primary_service::testing {

inline const std::string FAKE_SECRET = std::string(64, 'a');

struct PrimaryFixture {
    explicit PrimaryFixture(lan_hub::testing::ScriptedMode mode = lan_hub::testing::ScriptedMode::ok,
                            std::string host = "KASA-1")
        : folder(std::filesystem::temp_directory_path() /
                 ("tezgaro-primary-" + std::to_string(::getpid()) + "-" + std::to_string(next_id()))),
          hub(lan_hub::testing::ScriptedHub::make(mode)),
          app(HeadlessOptions{.data_folder = folder, .on_event = [this](std::string_view event, const auto&) {
                                  if (event == "lan-registration-requested") ++registration_events;
                              }}) {
        std::filesystem::create_directories(folder);
        auto deps = std::make_shared<PrimaryServiceDeps>();
        deps->hub = hub->backend();
        deps->terminal_secret = [] { return FAKE_SECRET; };
        deps->app_version = "1.2.3";
        // The wait ends without real time passing: three refused connects in a row with two empty
        // sleeps between them.
        deps->port_wait = {.accepts = [](uint16_t, auto) { return false; }, .sleep = [](auto) {}};
        deps->host_label = [host] { return host; };
        deps->local_ipv4 = [] { return std::string("198.18.0.1"); };
        // A start with exposeLan true therefore ends in a lan_mdns rejection once the hub has
        // started, while its server is already stored.
        deps->open_responder = [](boost::asio::any_io_executor) -> std::expected<mdns::Responder, mdns::MdnsError> {
            return std::unexpected(mdns::MdnsError{"soket açılamadı"});
        };
        attach_primary_service_bodies(bodies, std::move(deps));
    }
    ~PrimaryFixture() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the test process.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string call(std::string_view name, std::string_view json = "{}") {
        return bridge_testing::call(bodies, app, name, json);
    }
    std::string start(std::string_view options) { return call("start_primary_service", fmt_options(options)); }
    // start() takes the options object alone; {"exposeLan":false} becomes
    // {"options":{"exposeLan":false}}, the argument form the command expects.
    static std::string fmt_options(std::string_view options) { return "{\"options\":" + std::string(options) + "}"; }

    bool server_stored() { return app.states().app.lan_server.get() != nullptr; }
    // Either field counts, so a half-cleared announcement still shows up.
    bool announced() {
        return app.states().app.primary_mdns.get() != nullptr || app.states().app.mdns_fullname.get().has_value();
    }

    static int next_id() {
        static std::atomic<int> id{0};
        return ++id;
    }

    std::filesystem::path folder;
    std::shared_ptr<lan_hub::testing::ScriptedHub> hub;
    // Declared before app, so it is still alive when app is destroyed: the event callback writes
    // to it through the captured this.
    std::atomic<int> registration_events{0};
    HeadlessApp app;
    commands::CommandBodies bodies{commands::command_table()};
};

}  // namespace tezgaro::lib::primary_service::testing
