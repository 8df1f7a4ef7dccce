// The setup hook: run once by the shell before the front end's first command.
#pragma once

#include "commands/app_handle.hpp"
#include "lib/deep_links.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tezgaro::lib {

inline constexpr std::string_view PRINTER_ALLOWLIST_FILE = "printer-allowlist.json";

// The neighbouring services the hook starts; injectable so that tests and stand-ins can take their place.
struct SetupServices {
    // Fills the write-locked list from the file and records the path whether or not the file exists.
    std::function<void(commands::PrinterAllowlist& locked, const std::filesystem::path& file)> load_printer_allowlist;
    std::function<void(commands::AppHandle& app)> start_band_gateway_unless_disabled;
};

// The services this build has: the printer allow-list loader and the wristband gateway.
SetupServices built_in_setup_services();

// Loads the allow-list, purges old quarantined stores, starts the gateway, listens for deep links and hands the
// launch links to the account hand-off, in this order. Always succeeds.
void setup_application(commands::AppHandle& app, DeepLinks& links, const SetupServices& services, int64_t now_ms);

// Milliseconds since the Unix epoch.
int64_t epoch_ms_now();

}  // namespace tezgaro::lib
