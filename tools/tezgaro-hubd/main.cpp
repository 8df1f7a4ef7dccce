// tezgaro-hubd: the primary till's LAN hub without a desktop: the hub on DIR's `alldata.tlvd`, until SIGTERM.
//   tezgaro-hubd --data DIR [--port P] [--bind HOST] [--secret-file F] [--tenant ID] [--organization ID]
//                [--device-id ID] [--platform-device-id ID] [--generation N] [--app-version V] [--workers]
//                [--remote-sync-file F]
// With --remote-sync-file the cloud target in F ({"url", "token"}) is installed once the hub runs; a refusal
// ends the program with its text.
// Without --secret-file a fresh secret is written to DIR/hub-secret (mode 0600), where the till's app or a
// test reads it; the secret is never printed.
#include "backend/program.hpp"
#include "backend/remote/remote_sync_target.hpp"
#include "commands/states.hpp"
#include "printer/allowlist.hpp"
#include "hubd_options.hpp"

#include <common/file.hpp>
#include <common/json.hpp>
#include <common/memory.hpp>

#include <csignal>
#include <cstdio>
#include <fmt/core.h>

namespace {

using tezgaro::hubd::HubdOptions;

// The target in `file`, installed on the running hub; the refusal's text otherwise. The token is never shown.
std::expected<void, std::string> install_remote_sync(tezgaro::lan_hub::LanServer& server,
                                                     const std::filesystem::path& file) {
    auto text = common::read_file(file);
    if (!text) return std::unexpected(text.error().text());
    auto json = common::json::parse(*text);
    if (!json) return std::unexpected(file.string() + ": not JSON");
    auto target = tezgaro::backend::read_remote_sync_target(*json);
    if (!target) return std::unexpected(file.string() + ": " + target.error().text());
    auto installed = server.set_remote_sync(std::move(*target));
    if (!installed) return std::unexpected(installed.error().text());
    return {};
}

int serve_until_signal(const HubdOptions& options) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before any thread starts, so every thread leaves them to sigwait below.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tezgaro::lan_hub::LanServer server;
    // The printers obey the list the till keeps in the same folder.
    server.printer_allowlist = std::make_shared<tezgaro::commands::PrinterAllowlist>();
    tezgaro::printer::load_printer_allowlist(*server.printer_allowlist,
                                             options.data / tezgaro::printer::ALLOWLIST_FILE_NAME);
    auto started = tezgaro::backend::start_lan_hub(server, options.data, options.port, options.start,
                                                   tezgaro::backend::program_hub_deps());
    if (!started) {
        fmt::print(stderr, "{}\n", started.error().text());
        return 1;
    }
    if (options.remote_sync_file) {
        if (auto installed = install_remote_sync(server, *options.remote_sync_file); !installed) {
            fmt::print(stderr, "{}\n", installed.error());
            tezgaro::backend::stop_lan_hub(server);
            return 1;
        }
    }
    fmt::print("[tezgaro-hubd] hazır http://{}:{}\n", options.start.bind_host,
               tezgaro::backend::lan_hub_port(server).value_or(options.port));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    tezgaro::backend::stop_lan_hub(server);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    common::keep_freed_memory();
    auto options = tezgaro::hubd::parse_hubd_options(argc, argv);
    if (!options) {
        fmt::print(stderr, "[tezgaro-hubd] {}\n{}", options.error(), tezgaro::hubd::HUBD_USAGE);
        return 2;
    }
    return serve_until_signal(*options);
}
