/*
 * Runs the start-up steps in order: load the printer allowlist, purge the quarantine, start the
 * band gateway, then take deep links. Without a data folder the first two are skipped and the rest
 * still runs. The services come in as functions, so a caller can replace them.
 */
#include "lib/setup.hpp"

#include "band/gateway.hpp"
#include "lib/handoff.hpp"
#include "lib/quarantine.hpp"
#include "printer/allowlist.hpp"

#include <chrono>

namespace tezgaro::lib {

SetupServices built_in_setup_services() {
    return SetupServices{printer::load_printer_allowlist, wristband::start_band_gateway_unless_disabled};
}

int64_t epoch_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void setup_application(commands::AppHandle& app, DeepLinks& links, const SetupServices& services, int64_t now_ms) {
    if (auto folder = app.app_data_dir()) {
        auto& allowlist = *app.states().printer_allowlist.allowlist;
        // Held for the whole load, until the end of this block.
        std::unique_lock lock(allowlist.lock);
        services.load_printer_allowlist(allowlist, *folder / PRINTER_ALLOWLIST_FILE);
    }
    if (auto folder = app.app_data_dir()) purge_quarantine(*folder, now_ms);
    services.start_band_gateway_unless_disabled(app);
    // The listener keeps a reference to app, which must outlive it.
    links.listen([&app](std::string_view payload) { on_deep_link_event(app, payload); });
    if (auto launch = links.current(); launch && !launch->empty()) deliver_account_handoff(app, *launch);
}

}  // namespace tezgaro::lib
