// The native half of the account hand-off: the account portal returns to the program through a deep link of
// the application's scheme; the URL is kept for the front end and announced to it.
#pragma once

#include "commands/app_handle.hpp"
#include "commands/dispatch.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::lib {

inline constexpr size_t HANDOFF_URL_LIMIT = 2048;  // bytes
inline constexpr std::string_view HANDOFF_EVENT = "account-handoff-return";

// The scheme followed by ":/handoff", alone or followed by "?" and a query; at most 2,048 bytes, without a
// fragment and without control or white-space characters.
bool is_account_handoff_url(std::string_view text);

// Each URL as the URL reader writes it back; the last that is a hand-off URL. Unreadable ones are skipped.
std::optional<std::string> pick_account_handoff_url(std::span<const std::string> urls);

// Keeps the chosen URL in the pending slot (overwriting one not yet taken) and sends the event with it. A
// delivery without a hand-off URL does nothing.
void deliver_account_handoff(commands::AppHandle& app, std::span<const std::string> urls);

// The deep-link event's payload: a JSON list of URL texts, in order; none for anything else.
std::optional<std::vector<std::string>> read_deep_link_payload(std::string_view payload);

// The deep-link listener: a payload that reads as a list goes to the hand-off; anything else is ignored.
void on_deep_link_event(commands::AppHandle& app, std::string_view payload);

// take_pending_account_handoff.
void attach_handoff_bodies(commands::CommandBodies& bodies);

}  // namespace tezgaro::lib
