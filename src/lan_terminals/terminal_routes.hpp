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

namespace tezgaro::lan_terminals {

// The registry operations behind the list and the revoke; the caller holds the registry lock.
// Hands every newly-paired notice out once: the list that reports it empties it.
TerminalReply list_terminals(TerminalRegistry& registry, int64_t now);
// Saves also when no record was removed.
TerminalReply revoke(TerminalRegistry& registry, std::string_view terminal_id, int64_t now);
// PUT of the registered list: a JSON array of satellite objects, applied whole, or refused with no change.
TerminalReply set_registered_satellites(const TerminalRegistryHandle& handle, std::string_view body);

// The handlers this folder gives the hub's route table. Pairing and check-in read at most PAIRING_BODY_LIMIT
// bytes of body (their rows' limit) and answer a longer one themselves.
struct TerminalHandlers {
    dorvikdb::server::Handler registered_satellites;  // PUT of the registered list
    dorvikdb::server::Handler pair;
    dorvikdb::server::Handler check_in;
    dorvikdb::server::Handler list;    // GET of the terminals
    dorvikdb::server::Handler revoke;  // DELETE of one, by the "terminal_id" parameter
};

// `clock` times the wait of a pairing call for a fresh registered list.
TerminalHandlers terminal_handlers(TerminalRegistryHandle handle,
                                   common::async::Clock clock = common::async::Clock::steady());

}  // namespace tezgaro::lan_terminals
