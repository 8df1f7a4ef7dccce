/*
 * Builds the command table's bodies at start-up and stops the services behind them at exit. The
 * make_command_bodies overloads only fill in defaults, the program's own hub or plain client
 * options, and end in the one that takes both. That one lets each feature attach its bodies to the
 * same table. The stop function works on the application handle and on process-wide state, not on
 * the table.
 */
#include "lib/assembly.hpp"

#include "lib/app_events.hpp"

#include "backend/mod.hpp"
#include "backend/program.hpp"
#include "band/gateway.hpp"
#include "build_settings.hpp"
#include "calendar/reservations.hpp"
#include "commands/table/command_table.hpp"
#include "inpos/commands.hpp"
#include "lan_firewall/firewall_commands.hpp"
#include "lib/caller_id/callback.hpp"
#include "lib/caller_id/library.hpp"
#include "lib/constant_commands_private.hpp"
#include "lib/discovery/discovery_commands.hpp"
#include "lib/discovery/satellite_presence.hpp"
#include "lib/handoff.hpp"
#include "lib/links.hpp"
#include "lib/network_commands_private.hpp"
#include "lib/primary_service/service.hpp"
#include "lib/reset/reset.hpp"
#include "lib/secure_key/secure_key.hpp"
#include "lib/terminal_secret.hpp"
#include "mobile_update/mobile_update.hpp"
#include "printer/printer_commands.hpp"

namespace tezgaro::lib {

commands::CommandBodies make_command_bodies() {
    return make_command_bodies(backend::lan_hub_backend(backend::program_hub_deps()));
}

commands::CommandBodies make_command_bodies(lan_hub::LanHubBackend hub) {
    return make_command_bodies(std::move(hub), common::http::ClientOptions{});
}

commands::CommandBodies make_command_bodies(common::http::ClientOptions outside_client) {
    return make_command_bodies(backend::lan_hub_backend(backend::program_hub_deps()), std::move(outside_client));
}

// Takes the hub by value because two users need it: the reset body gets it first, and the primary
// service takes it over by move. The attach calls must keep that order, or the reset would be
// handed a moved-from hub.
commands::CommandBodies make_command_bodies(lan_hub::LanHubBackend hub, common::http::ClientOptions outside_client) {
    commands::CommandBodies bodies{commands::command_table()};
    attach_constant_bodies(bodies);
    attach_link_bodies(bodies);
    attach_handoff_bodies(bodies);
    attach_network_bodies(bodies);
    attach_terminal_secret_bodies(bodies, process_terminal_secret());
    printer::attach_printer_bodies(bodies);
    lan_firewall::attach_lan_firewall_bodies(bodies);
    caller_id::attach_caller_id_bodies(bodies);
    secure_key::attach_secure_key_body(bodies);
    reset::attach_reset_body(bodies, hub);
    discovery::attach_discovery_bodies(bodies);
    // The inPOS and calendar bodies each get a copy of these options, so a test's client hooks
    // reach both outside services.
    const inpos::OutsideServiceOptions outside{.client = std::move(outside_client)};
    inpos::attach_inpos_bodies(bodies, std::make_shared<const inpos::OutsideServiceOptions>(outside));
    calendar::attach_calendar_bodies(
        bodies, std::make_shared<const calendar::CalendarOptions>(calendar::CalendarOptions{.service = outside}));
    mobile_update::attach_mobile_update_bodies(bodies);
    // The secret is asked for inside the lambda, so a failure to get it throws when the service
    // needs it and does not keep the table from being built.
    auto primary_deps = primary_service::system_primary_service_deps(
        std::move(hub), [] { return process_terminal_secret().value_or_throw(); },
        std::string(build_settings::APP_VERSION));
    // Set before the dependencies are moved into a shared const object, after which they can no
    // longer be changed.
    primary_deps.cloud_state_event = emit_primary_cloud_state;
    primary_service::attach_primary_service_bodies(
        bodies, std::make_shared<const primary_service::PrimaryServiceDeps>(std::move(primary_deps)));
    return bodies;
}

void stop_program_services(commands::AppHandle& app) {
    // First: the caller-ID library calls on a thread of its own, at any time, and the application is going.
    caller_id::revoke_event_handle(app);
    // The hub has to stop before the stores are closed at the end, since a running hub would still
    // hold its store.
    primary_service::stop_services(app, [](lan_hub::LanServer& server) { backend::stop_lan_hub(server); });
    discovery::stop_satellite_presence(app);
    wristband::stop_band_gateway();
    // While the runtime still runs, so that what still holds the store can end: the program (or the copy a
    // restart starts) must never find the store half closed.
    backend::close_released_stores();
}

}  // namespace tezgaro::lib
