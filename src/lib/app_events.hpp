// The application-wide events the native side sends to the front end, and their payloads.
#pragma once

#include "commands/app_handle.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string_view>

namespace tezgaro::lib {

inline constexpr std::string_view PRIMARY_CLOUD_STATE_EVENT = "primary-cloud-state";
inline constexpr std::string_view LAN_REGISTRATION_EVENT = "lan-registration-requested";

// {"state", "unauthorizedProblem"} in this order; the problem only when there is one.
boost::json::object primary_cloud_state_payload(std::string_view state, std::optional<std::string_view> problem);

// The cloud link's state sink: sending never fails the caller. Callable from any thread.
void emit_primary_cloud_state(commands::AppHandle& app, std::string_view state,
                              std::optional<std::string_view> problem);

// The LAN hub's registration listener: one event with a null payload per call. Callable from any thread.
void emit_lan_registration_requested(commands::AppHandle& app);

}  // namespace tezgaro::lib
