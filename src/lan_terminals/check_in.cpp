/*
 * Records that a paired terminal is alive: the id's form is checked first, then stale records are
 * pruned, and only a record that survives has its key compared and its last-seen time renewed.
 */
#include "lan_terminals/check_in_private.hpp"

#include "common/hex.hpp"
#include "lan_terminals/pairing_fields.hpp"
#include "lan_terminals/selections.hpp"

namespace tezgaro::lan_terminals {

TerminalReply check_in(TerminalRegistry& registry, std::string_view terminal_id, std::optional<std::string_view> key,
                       std::optional<std::string_view> app_version, int64_t now) {
    using lan_hub::HubError;
    if (!is_terminal_id(terminal_id)) return terminal_refusal(HubError::TerminalIdInvalid);
    registry.prune_stale(now);
    const auto found = registry.terminals().find(terminal_id);
    if (found == registry.terminals().end()) {
        // The prune may have removed it; that change is kept.
        registry.save();
        return terminal_refusal(HubError::TerminalNotPaired);
    }
    TerminalRecord& record = found->second;
    // The registry keeps only the key's digest, so the presented key is hashed before comparing.
    if (!key || key->empty() || common::sha256_hex(*key) != record.keyHash)
        return terminal_refusal(HubError::TerminalKeyInvalid);
    record.lastSeen = now;
    // A version that cleans to nothing leaves the stored one in place.
    if (auto version = clean_app_version(app_version)) record.appVersion = std::move(*version);
    registry.save();
    return {};
}

}  // namespace tezgaro::lan_terminals
