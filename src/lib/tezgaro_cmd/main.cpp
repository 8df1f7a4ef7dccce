// tezgaro-cmd: runs commands of the front-end bridge on a headless application, in the order given, and prints
// each reply and event as one line. Exit status 0 when every call was answered, 2 on a usage error.
#include "backend/program.hpp"
#include "build_settings.hpp"
#include "lib/assembly.hpp"
#include "lib/deep_links.hpp"
#include "lib/headless_app.hpp"
#include "lib/tezgaro_cmd/call_loop.hpp"
#include "lib/tezgaro_cmd/cmd_arguments.hpp"
#include "lib/tezgaro_cmd/jsonl_loop.hpp"
#include "lib/setup.hpp"
#include "printer/printer_commands.hpp"

#include "lan_hub/testing/scripted_hub.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

FILE* protocol_output() {
    std::fflush(stdout);
    const int protocol = ::dup(STDOUT_FILENO);
    if (protocol < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
    return ::fdopen(protocol, "w");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tezgaro::lib;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    tezgaro_cmd::CmdOptions options;
    auto steps = tezgaro_cmd::parse_cmd_arguments(args, &options);
    std::optional<tezgaro::lan_hub::testing::ScriptedMode> fake_hub;
    if (steps && options.fake_hub) {
        fake_hub = tezgaro::lan_hub::testing::scripted_mode_named(*options.fake_hub);
        if (!fake_hub) {
            steps = std::unexpected("unknown --fake-hub mode " + *options.fake_hub + " (one of " +
                                    std::string(tezgaro::lan_hub::testing::SCRIPTED_MODES) + ")");
        }
    }
    if (!steps) {
        std::fprintf(stderr, "tezgaro-cmd: %s\n%.*s\n", steps.error().c_str(),
                     static_cast<int>(tezgaro_cmd::USAGE.size()), tezgaro_cmd::USAGE.data());
        return 2;
    }
    // In JSON-lines mode the output is a protocol: it keeps the original standard output, and the program's own
    // log lines go to the standard error instead.
    FILE* out = options.jsonl ? protocol_output() : stdout;
    if (out == nullptr) {
        std::fprintf(stderr, "tezgaro-cmd: the standard output cannot be set apart\n");
        return 1;
    }
    std::mutex output;
    const tezgaro_cmd::PrintLine print = [&output, out](std::string_view line) {
        std::lock_guard lock(output);
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    };
    common::http::ClientOptions outside_client;
    outside_client.connect_to = options.connect_to;
    outside_client.ca_file = options.ca_file;
    const auto bodies =
        make_command_bodies(fake_hub ? tezgaro::lan_hub::testing::ScriptedHub::make(*fake_hub)->backend()
                                     : tezgaro::backend::lan_hub_backend(tezgaro::backend::program_hub_deps()),
                            std::move(outside_client));
    const bool jsonl = options.jsonl;
    // The window's runtime, so a hub it starts serves as the till's does.
    HeadlessApp app(HeadlessOptions{.on_event =
                                        [&print, jsonl](std::string_view event, const boost::json::value& payload) {
                                            print(jsonl ? tezgaro_cmd::jsonl_event_line(event, payload)
                                                        : tezgaro_cmd::event_line(event, payload));
                                        },
                                    .connection_loops = common::async::usable_cores()});
    // The shell's set-up step: the whole hook with --setup, else as far as the commands need it.
    std::optional<DeepLinks> links;
    if (options.setup) {
        links.emplace(std::string(tezgaro::build_settings::DEEP_LINK_SCHEME), std::vector<std::string>{"tezgaro-cmd"});
        setup_application(app, *links, built_in_setup_services(), epoch_ms_now());
    } else {
        tezgaro::printer::load_printer_allowlist_at_start(app);
    }
    // What the hook and the commands started stops before the application goes, as in the program's clean stop:
    // the gateway, and the hub with its store closed while the application's runtime still runs.
    struct StopServices {
        HeadlessApp& app;
        ~StopServices() { stop_program_services(app); }
    } stop_services{app};
    if (jsonl) {
        AppContext context = make_app_context();
        auto& update = context.facilities;
        if (options.update_feed) update.update_endpoint = *options.update_feed;
        if (options.update_pubkey) update.update_pubkey = *options.update_pubkey;
        if (options.ca_file) update.update_ca_file = *options.ca_file;
        tezgaro_cmd::HeadlessFacilityHost host(app);
        host.set_updater(make_updater(
            context, options.install_root ? std::optional<std::filesystem::path>(*options.install_root) : std::nullopt,
            app));
        tezgaro_cmd::run_jsonl(std::cin, {.bodies = bodies, .app = app, .context = context, .host = host}, print);
        return 0;
    }
    tezgaro_cmd::run_steps(*steps, bodies, app, print);
    return 0;
}
