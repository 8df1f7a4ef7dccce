// A paired satellite checks in with its key, binding the key to the terminal id it names; the key check of
// the security layer in front has already let it through.
#pragma once

#include "lan_terminals/pairing.hpp"
#include "lan_terminals/terminal_registry.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tezgaro::lan_terminals {

// The caller holds the registry lock. Saves unless the id or the key is refused.
TerminalReply check_in(TerminalRegistry& registry, std::string_view terminal_id, std::optional<std::string_view> key,
                       std::optional<std::string_view> app_version, int64_t now);

}  // namespace tezgaro::lan_terminals
