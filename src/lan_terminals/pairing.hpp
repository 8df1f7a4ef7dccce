// Satellite pairing: one call that pairs a registered device for the first time, checks a paired terminal in
// with its key, or gives a paired device that lost its key a new one. The decision runs whole under the
// registry lock; a device the registry does not know yet may wait a few seconds for the primary's app to bring
// a fresh registered list.
#pragma once

#include "lan_hub/pairing_attempts.hpp"
#include "lan_terminals/records.hpp"
#include "lan_terminals/shared_registry.hpp"

#include "common/async/clock.hpp"
#include "lan_hub/hub_error.hpp"

#include <dorvikdb/server/http.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lan_terminals {

// A keyless device can make the till hold no more of its body than this.
inline constexpr size_t PAIRING_BODY_LIMIT = 4'096;
inline constexpr size_t TERMINAL_NAME_MAX = 128;  // characters
using lan_hub::UNKNOWN_CLIENT;
inline constexpr std::chrono::milliseconds REGISTRATION_WAIT{8'000};
inline constexpr std::chrono::milliseconds REGISTRATION_POLL{200};

// What pairing decides on. The device token and the presented key are secrets: never logged or stored.
struct PairRequest {
    std::string terminal_id;
    std::optional<std::string> name;
    std::optional<std::string> client_key;  // the peer's address text
    std::optional<std::string> presented_key;
    std::optional<std::string> device_token;
    std::optional<std::string> app_version;
};

// A terminal route's answer before the hub's identity is added: a JSON object and its status.
struct TerminalReply {
    boost::json::object body;
    uint16_t status = 200;
};

// The body of a pairing or check-in; one that is too large (`body` none), unreadable, of the wrong form or
// not an object reads as the empty body, which then fails the terminal id rule.
PairAndCheckInBody read_pairing_body(std::optional<std::string_view> body);

// The values of a pairing request: the peer's address, the key from the headers, the body as read above.
PairRequest pair_request(std::optional<std::string> peer, const dorvikdb::server::Headers& headers,
                         std::optional<std::string_view> body);

// The decision itself; the caller holds the registry lock. Counts the attempt, saves where a terminal was
// paired, checked in or given a new key.
TerminalReply pair_and_check_in(TerminalRegistry& registry, const PairRequest& request, int64_t now);

// Takes the lock, reads the wall clock and decides.
TerminalReply lock_and_pair(const TerminalRegistryHandle& handle, const PairRequest& request);

// The whole route: decides, waits for a fresh registered list where that may help, and answers with the hub's
// identity added.
boost::asio::awaitable<dorvikdb::server::Reply> handle_pair(TerminalRegistryHandle handle, common::async::Clock clock,
                                                            PairRequest request);

// {"error", "reason"} of a hub error row with its status; a row without a reason gives "error" alone.
TerminalReply terminal_refusal(lan_hub::HubError kind);

}  // namespace tezgaro::lan_terminals
