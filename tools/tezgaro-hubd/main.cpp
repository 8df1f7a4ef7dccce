// tezgaro-hubd: the primary till's LAN hub without a desktop: the hub on DIR's `alldata.tlvd`, until SIGTERM.
//   tezgaro-hubd --data DIR [--port P] [--bind HOST] [--secret-file F] [--tenant ID] [--organization ID]
//                [--device-id ID] [--platform-device-id ID] [--generation N] [--app-version V] [--workers]
//                [--remote-sync-file F] [--cloud-config-file F] [--telemetry-relay-file F]
// With --remote-sync-file the cloud target in F ({"url", "token"}) is installed once the hub runs; with
// --cloud-config-file the cloud link's settings in F ({"baseUrl", "deviceToken", "locationId", "appVersion",
// "canSync"}) go to the Cloud worker of --workers; with --telemetry-relay-file satellites' telemetry is forwarded
// to the target in F ({"baseUrl", "tenant"?, "location"?, "device"?}). A refusal ends the program with its text. Each
// state of the cloud link is printed as "[tezgaro-hubd] primary-cloud-state {...}". Without --secret-file a fresh
// secret is written to DIR/hub-secret (mode 0600), where the till's app or a test reads it; the secret is never
// printed.
#include "backend/alldata_store.hpp"
#include "backend/program.hpp"
#include "backend/remote/remote_sync_target.hpp"
#include "lan_telemetry/relay_target.hpp"
#include "primary_workers/cloud/control_config.hpp"
#include "commands/states.hpp"
#include "printer/allowlist.hpp"
#include "hubd_options.hpp"

#include <common/async/runtime.hpp>
#include <common/file.hpp>
#include <common/json.hpp>
#include <common/memory.hpp>

#include <csignal>
#include <cstdio>
#include <fmt/core.h>

namespace {

using tezgaro::hubd::HubdOptions;

// The record in `file`, read with `read` and handed to `apply` on the running hub; the refusal's text otherwise.
// Neither a token nor the file's text is shown.
template <class Read, class Apply>
std::expected<void, std::string> apply_file(const std::filesystem::path& file, Read read, Apply apply) {
    auto text = common::read_file(file);
    if (!text) return std::unexpected(text.error().text());
    auto json = common::json::parse(*text);
    if (!json) return std::unexpected(file.string() + ": not JSON");
    auto record = read(*json);
    if (!record) return std::unexpected(file.string() + ": " + record.error().text());
    auto applied = apply(std::move(*record));
    if (!applied) return std::unexpected(applied.error().text());
    return {};
}

// The front end's event as a line: {"state"} and, for a refused token, "unauthorizedProblem".
void print_cloud_state(std::string_view state, std::optional<std::string_view> problem) {
    std::string line = "[tezgaro-hubd] primary-cloud-state {\"state\":";
    common::json::write_string(line, state);
    if (problem) {
        line += ",\"unauthorizedProblem\":";
        common::json::write_string(line, *problem);
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Each step that may refuse after the start, in order; the first refusal stops the hub.
std::expected<void, std::string> after_start(tezgaro::lan_hub::LanServer& server, const HubdOptions& options) {
    if (options.remote_sync_file) {
        auto installed = apply_file(*options.remote_sync_file, tezgaro::backend::read_remote_sync_target,
                                    [&](auto target) { return server.set_remote_sync(std::move(target)); });
        if (!installed) return installed;
    }
    if (options.telemetry_relay_file) {
        auto installed = apply_file(*options.telemetry_relay_file, tezgaro::lan_telemetry::read_telemetry_relay_target,
                                    [&](auto target) { return server.set_telemetry_relay(std::move(target)); });
        if (!installed) return installed;
    }
    if (options.cloud_config_file) {
        return apply_file(*options.cloud_config_file, tezgaro::primary_workers::cloud::read_cloud_control_config,
                          [&](auto config) { return server.configure_cloud(std::move(config)); });
    }
    return {};
}

// The program's one runtime, the application's size: the hub's connections and its workers run there.
constexpr std::size_t RUNTIME_THREADS = 2;

int serve_until_signal(HubdOptions options) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before any thread starts, so every thread leaves them to sigwait below.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // First: it outlives the hub. Its connections on every core the process may use.
    common::async::Runtime runtime(
        common::async::RuntimeOptions{.threads = RUNTIME_THREADS, .connection_loops = common::async::usable_cores()});
    options.start.runtime = {.executor = runtime.executor(),
                             .blocking_pool = &runtime.blocking_pool(),
                             .connection_executors = runtime.connection_executors()};
    tezgaro::lan_hub::LanServer server;
    // The printers obey the list the till keeps in the same folder.
    server.printer_allowlist = std::make_shared<tezgaro::commands::PrinterAllowlist>();
    tezgaro::printer::load_printer_allowlist(*server.printer_allowlist,
                                             options.data / tezgaro::printer::ALLOWLIST_FILE_NAME);
    server.cloud_state_sink = print_cloud_state;
    auto started = tezgaro::backend::start_lan_hub(server, options.data, options.port, options.start,
                                                   tezgaro::backend::program_hub_deps());
    if (!started) {
        fmt::print(stderr, "{}\n", started.error().text());
        return 1;
    }
    if (auto ready = after_start(server, options); !ready) {
        fmt::print(stderr, "{}\n", ready.error());
        tezgaro::backend::stop_lan_hub(server);
        tezgaro::backend::close_released_stores();
        return 1;
    }
    fmt::print("[tezgaro-hubd] hazır http://{}:{}\n", options.start.bind_host,
               tezgaro::backend::lan_hub_port(server).value_or(options.port));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    tezgaro::backend::stop_lan_hub(server);
    // With the runtime still running, so that the store's last holders can end: the program never ends with
    // its store half closed.
    tezgaro::backend::close_released_stores();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    common::keep_freed_memory(tezgaro::backend::hub_malloc_arenas(common::async::usable_cores()));
    auto options = tezgaro::hubd::parse_hubd_options(argc, argv);
    if (!options) {
        fmt::print(stderr, "[tezgaro-hubd] {}\n{}", options.error(), tezgaro::hubd::HUBD_USAGE);
        return 2;
    }
    return serve_until_signal(std::move(*options));
}
