/*
 * Turns native state changes into named events with JSON payloads, sent through the application
 * handle.
 */
#include "lib/app_events.hpp"

namespace tezgaro::lib {

boost::json::object primary_cloud_state_payload(std::string_view state, std::optional<std::string_view> problem) {
    boost::json::object payload;
    payload["state"] = state;
    // Without a problem the member is absent, not null, so the front end can test for its
    // presence.
    if (problem) payload["unauthorizedProblem"] = *problem;
    return payload;
}

void emit_primary_cloud_state(commands::AppHandle& app, std::string_view state,
                              std::optional<std::string_view> problem) {
    app.emit(PRIMARY_CLOUD_STATE_EVENT, primary_cloud_state_payload(state, problem));
}

void emit_lan_registration_requested(commands::AppHandle& app) { app.emit(LAN_REGISTRATION_EVENT, nullptr); }

}  // namespace tezgaro::lib
