// tezgaro-pos as the shell's tests build it: a context builder that fails on request and takes the update feed,
// key and CA file from the environment, a `test` facility, granted to this build's window only, that sends the
// application events from a thread of the runtime's kind, with TEZGARO_TEST_HOLD_START naming a file, a hub
// whose start holds its command until that file exists, and with TEZGARO_TEST_PAGE_STARTS_PRIMARY a page in place
// of the shipped one that starts the primary service as soon as it loads (for the cases about a running command);
// TEZGARO_TEST_CONNECT_TO (comma-separated HOST:PORT:ADDRESS:PORT entries) and TEZGARO_TEST_OUTSIDE_CAINFO send the
// outside services' connections (inPOS, Google) to a test's fake under its CA, as tezgaro-cmd's --connect-to and
// --cainfo do.
#include "common/http_client.hpp"
#include "lib/app_events.hpp"
#include "lib/assembly.hpp"
#include "shell/shell.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace tezgaro;

lib::AppContext test_context() {
    if (std::getenv("TEZGARO_TEST_CONTEXT_THROWS") != nullptr) throw std::runtime_error("asset table missing");
    auto context = lib::make_app_context();
    // The update feed, its key and the CA it is checked against, in place of the build's.
    if (const char* feed = std::getenv("TEZGARO_TEST_UPDATE_FEED")) context.facilities.update_endpoint = feed;
    if (const char* key = std::getenv("TEZGARO_TEST_UPDATE_PUBKEY")) context.facilities.update_pubkey = key;
    if (const char* ca = std::getenv("TEZGARO_TEST_UPDATE_CAINFO")) context.facilities.update_ca_file = ca;
    if (std::getenv("TEZGARO_TEST_PAGE_STARTS_PRIMARY") != nullptr) {
        context.assets.insert_or_assign(
            "/index.html",
            lib::make_asset("<!doctype html><title>Tezgaro POS</title><script src=\"/test-start.js\"></script>",
                            "text/html"));
        context.assets.insert_or_assign(
            "/test-start.js",
            lib::make_asset(
                "window.__TEZGARO_IPC__.invoke('start_primary_service', { options: { exposeLan: false } });",
                "text/javascript"));
    }
    context.capabilities.push_back({"test", "cloud_state", lib::GrantScope::none});
    context.capabilities.push_back({"test", "lan_registration", lib::GrantScope::none});
    return context;
}

// Sends from another thread, as the cloud link and the hub do.
lib::ExtraFacility test_facility(commands::AppHandle& handle) {
    return lib::ExtraFacility{
        "test",
        [&handle](std::string_view operation,
                  const boost::json::value& args) -> std::expected<boost::json::value, std::string> {
            const auto* object = args.if_object();
            std::optional<std::string> state, problem;
            if (object != nullptr) {
                if (const auto* s = object->if_contains("state"); s && s->is_string())
                    state = std::string(s->get_string());
                if (const auto* p = object->if_contains("problem"); p && p->is_string())
                    problem = std::string(p->get_string());
            }
            std::thread sender([&] {
                if (operation == "cloud_state") {
                    lib::emit_primary_cloud_state(handle, state.value_or("idle"), problem);
                } else {
                    lib::emit_lan_registration_requested(handle);
                }
            });
            sender.join();
            return boost::json::value(nullptr);
        }};
}

// The outside services' client hooks from the environment; the host lists and certificate checks stay the build's.
common::http::ClientOptions outside_client() {
    common::http::ClientOptions options;
    if (const char* entries = std::getenv("TEZGARO_TEST_CONNECT_TO")) {
        std::string_view rest(entries);
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto entry = rest.substr(0, comma);
            if (!entry.empty()) options.connect_to.emplace_back(entry);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }
    if (const char* ca = std::getenv("TEZGARO_TEST_OUTSIDE_CAINFO")) options.ca_file = ca;
    return options;
}

// A start that is still running when the window closes: it says so on standard output, waits for the release
// file and then reads what its command holds, which must still be there.
commands::CommandBodies test_bodies() {
    const char* hold = std::getenv("TEZGARO_TEST_HOLD_START");
    if (hold == nullptr) return lib::make_command_bodies(outside_client());
    lan_hub::LanHubBackend hub{
        .start = [release = std::string(hold)](
                     lan_hub::LanServer&, const std::filesystem::path&, uint16_t port,
                     const lan_hub::LanHubStartOptions&) -> std::expected<void, lan_hub::LanHubStartError> {
            std::printf("[test] hub start held\n");
            std::fflush(stdout);
            std::error_code ignored;
            while (!std::filesystem::exists(release, ignored)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::printf("[test] hub start released by %s\n", release.c_str());
            std::fflush(stdout);
            return std::unexpected(lan_hub::LanHubStartError{lan_hub::LanHubStartError::PortNotResponding{port}});
        },
        .stop = [](lan_hub::LanServer&) {}};
    return lib::make_command_bodies(std::move(hub));
}

}  // namespace

int main(int argc, char** argv) {
    return shell::run(
        argc, argv,
        shell::RunOptions{.build_context = test_context, .make_bodies = test_bodies, .extra_facility = test_facility});
}
