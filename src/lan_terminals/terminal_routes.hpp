// The hub's terminal routes: pairing, a satellite's check-in, and what the primary's own app does with the
// registry (list the terminals, revoke one, hand down the satellites registered for the site). Who may call
// which is settled by the security layer in front; the handlers check no access of their own.
#pragma once

#include "common/async/clock.hpp"
#include "lan_terminals/pairing.hpp"
#include "lan_terminals/shared_registry.hpp"

#include <dorvikdb/server/router.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tezgaro::lan_terminals {

// The registry operations behind the list and the revoke; the caller holds the registry lock.
// Hands every newly-paired notice out once: the list that reports it empties it.
TerminalReply list_terminals(TerminalRegistry& registry, int64_t now);
// Saves also when no record was removed.
TerminalReply revoke(TerminalRegistry& registry, std::string_view terminal_id, int64_t now);
// PUT of the registered list: a JSON array of satellite objects, applied whole, or refused with no change.
TerminalReply set_registered_satellites(const TerminalRegistryHandle& handle, std::string_view body);

// The rows for the hub's route table. Pairing and check-in read at most PAIRING_BODY_LIMIT bytes of body;
// `clock` times the wait of a pairing call for a fresh registered list.
std::vector<dorvikdb::server::Route> terminal_routes(TerminalRegistryHandle handle,
                                                     common::async::Clock clock = common::async::Clock::steady());

}  // namespace tezgaro::lan_terminals
