// tezgaro-hubd: the primary till's LAN hub without a desktop: the hub on DIR's `alldata.tlvd`, until SIGTERM.
//   tezgaro-hubd --data DIR [--port P] [--bind HOST] [--secret-file F] [--tenant ID] [--organization ID]
//                [--device-id ID] [--platform-device-id ID] [--generation N] [--app-version V] [--workers]
// Without --secret-file a fresh secret is written to DIR/hub-secret (mode 0600), where the till's app or a
// test reads it; the secret is never printed.
#include "backend/program.hpp"
#include "commands/states.hpp"
#include "printer/allowlist.hpp"
#include "hubd_options.hpp"

#include <common/memory.hpp>

#include <csignal>
#include <cstdio>
#include <fmt/core.h>

namespace {

using tezgaro::hubd::HubdOptions;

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
