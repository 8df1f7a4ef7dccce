/*
 * Turns a pairing request into a check-in, a new key for a known device, a first pairing or a
 * refusal. `pair_request` gathers the values, `handle_pair` has them judged by
 * `pair_and_check_in`, and a device that is not registered may wait for a newer list and be judged
 * once more. All of this works on one registry behind the handle's mutex. The lock is taken anew
 * for each step and never held across a `co_await`, so the registry may change between steps.
 */
#include "lan_terminals/pairing.hpp"

#include "common/hex.hpp"
#include "common/log.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "lan_terminals/pairing_fields.hpp"
#include "lan_terminals/selections.hpp"

#include <boost/json/value.hpp>

#include <mutex>

namespace tezgaro::lan_terminals {

namespace {

using lan_hub::HubError;

// The reply carries the key in plain text: the new one after a pairing or re-keying, the presented
// one after a check-in. `tenantId` is left out while the registry has none.
TerminalReply key_reply(const TerminalRegistry& registry, std::string_view key) {
    TerminalReply outcome;
    outcome.body["pairingKey"] = key;
    if (registry.tenant_id()) outcome.body["tenantId"] = *registry.tenant_id();
    return outcome;
}

// The first TERMINAL_NAME_MAX characters of the trimmed name; none when nothing is left.
std::optional<std::string> given_name(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    const std::string_view trimmed = common::trim(*name);
    if (trimmed.empty()) return std::nullopt;
    size_t end = 0;
    // Steps over whole UTF-8 sequences, so the cut never falls inside a character: 130 two-byte
    // letters are cut to 128, with `end` at 256. A sequence length of 0 still moves on by one byte
    // and counts as a character.
    for (size_t characters = 0; end < trimmed.size() && characters < TERMINAL_NAME_MAX; ++characters)
        end += std::max<size_t>(1, common::utf8_sequence_length(trimmed, end));
    return std::string(trimmed.substr(0, end));
}

// Blank text counts as no key. The result is a view into `key`, so the request must outlive it.
std::optional<std::string_view> usable_key(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    const std::string_view trimmed = common::trim(*key);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// What a check-in or re-keying may change besides the key: the name and app version, each only when given.
void refresh(TerminalRecord& record, const PairRequest& request, int64_t now) {
    record.lastSeen = now;
    if (auto name = given_name(request.name)) record.name = std::move(*name);
    if (auto version = clean_app_version(request.app_version)) record.appVersion = std::move(*version);
}

std::optional<std::string> new_key() {
    auto key = generate_terminal_key();
    if (key) return std::move(*key);
    common::log_error(LAN_TAG, "Terminal anahtarı üretilemedi: {}", key.error().message);
    return std::nullopt;
}

// Replaces the key of an existing record. The new key is made before the record is touched, so a
// failure leaves the old digest valid. `at` throws for an unknown id, so the caller must have kept
// this record from the prune.
TerminalReply rekey(TerminalRegistry& registry, const PairRequest& request, int64_t now) {
    const std::optional<std::string> key = new_key();
    if (!key) return terminal_refusal(HubError::TerminalKeyUnavailable);
    TerminalRecord& record = registry.terminals().at(request.terminal_id);
    record.keyHash = common::sha256_hex(*key);
    refresh(record, request, now);
    // Comes after `refresh`, so the entry carries the new name; `pairedAt` is still the time of
    // the first pairing.
    registry.newly_paired().push_back({request.terminal_id, record.name, record.pairedAt});
    registry.save();
    return key_reply(registry, *key);
}

TerminalReply pair_first(TerminalRegistry& registry, const PairRequest& request, const RegisteredSatellite& match,
                         int64_t now) {
    // One device holds one terminal record: pairing under a new id ends the old pairing.
    for (const std::string& id : terminal_ids_with_device(registry.terminals(), match.deviceId))
        registry.terminals().erase(id);
    const std::optional<std::string> key = new_key();
    if (!key) return terminal_refusal(HubError::TerminalKeyUnavailable);
    // Without a usable name the terminal is called by its id.
    TerminalRecord record{.keyHash = common::sha256_hex(*key),
                          .lastSeen = now,
                          .pairedAt = now,
                          .name = given_name(request.name).value_or(request.terminal_id),
                          .deviceId = match.deviceId,
                          .appVersion = clean_app_version(request.app_version)};
    // Must come before the insert, which moves `record` and its name away.
    registry.newly_paired().push_back({request.terminal_id, record.name, now});
    registry.terminals().insert_or_assign(request.terminal_id, std::move(record));
    registry.save();
    return key_reply(registry, *key);
}

// A `TerminalReply` doesn't keep its `HubError`, so the refusal is recognised by the status and
// error name of its row. A request without a usable device token is not worth a wait.
bool asks_for_registered_list(const TerminalReply& outcome, const PairRequest& request) {
    const auto& row = lan_hub::hub_error_row(HubError::SatelliteNotRegistered);
    const auto* error = outcome.body.if_contains("error");
    return outcome.status == row.http_status && error != nullptr && error->is_string() &&
        error->get_string() == row.name && usable_key(request.device_token).has_value();
}

// Asks the primary's app for a fresh registered list, then looks for it every REGISTRATION_POLL until
// REGISTRATION_WAIT is over, holding neither the lock nor a thread meanwhile.
boost::asio::awaitable<TerminalReply> wait_for_registered_list(const TerminalRegistryHandle& handle,
                                                               common::async::Clock clock, const PairRequest& request,
                                                               TerminalReply refused) {
    uint64_t version = 0;
    {
        std::lock_guard lock(handle.mutex());
        const TerminalRegistry& registry = handle.registry();
        // Read under the same lock and before the listener is called, so a list that arrives right
        // after the request already counts as a change.
        version = registry.registered_version();
        const RegistrationListener& listener = registry.registration_listener();
        // The listener only posts its request; it must not take this lock. Nobody listening: no list will come.
        if (!listener || !*listener || !(*listener)()) co_return refused;
    }
    const auto deadline = clock.now() + REGISTRATION_WAIT;
    // With 8000 ms and a poll every 200 ms there are at most about 40 looks. The deadline is
    // tested before the sleep, so the last look can fall slightly after it.
    while (clock.now() < deadline) {
        co_await clock.sleep_for(REGISTRATION_POLL);
        bool moved = false;
        {
            std::lock_guard lock(handle.mutex());
            moved = handle.registry().registered_version() != version;
        }
        // The inner block has released the lock by now, as `lock_and_pair` takes it itself. The
        // first change of version ends the wait, whether or not the new list holds this device,
        // and the second decision counts as another pairing attempt.
        if (moved) co_return lock_and_pair(handle, request);
    }
    co_return refused;
}

}  // namespace

TerminalReply terminal_refusal(HubError kind) {
    const auto& row = lan_hub::hub_error_row(kind);
    TerminalReply reply{.status = row.http_status};
    reply.body["error"] = row.name;
    if (!row.reason.empty()) reply.body["reason"] = row.reason;
    return reply;
}

PairAndCheckInBody read_pairing_body(std::optional<std::string_view> body) {
    // A body of exactly 4096 bytes is still read.
    if (!body || body->size() > PAIRING_BODY_LIMIT) return {};
    // The record also reads from an array, which a request body must not be.
    const size_t start = body->find_first_not_of(" \t\n\r");
    if (start == std::string_view::npos || (*body)[start] != '{') return {};
    auto decoded = common::json::decode<PairAndCheckInBody>(*body);
    if (!decoded) return {};
    return std::move(*decoded);
}

PairRequest pair_request(std::optional<std::string> peer, const dorvikdb::server::Headers& headers,
                         std::optional<std::string_view> body) {
    PairAndCheckInBody fields = read_pairing_body(body);
    // The key is copied into a string because `read_pairing_key` returns a view into `headers`,
    // and the request lives on in a coroutine that may wait for seconds.
    return {.terminal_id = std::move(fields.terminalId),
            .name = std::move(fields.name),
            .client_key = std::move(peer),
            .presented_key = read_pairing_key(headers).transform([](std::string_view key) { return std::string(key); }),
            .device_token = std::move(fields.deviceToken),
            .app_version = std::move(fields.appVersion)};
}

TerminalReply pair_and_check_in(TerminalRegistry& registry, const PairRequest& request, int64_t now) {
    // Comes before every other check, so malformed ids and wrong keys use up attempts too.
    if (!registry.pairing_attempts().admit(lan_hub::pairing_client_key(request.client_key), now))
        return terminal_refusal(HubError::PairingRateLimited);
    const std::string& id = request.terminal_id;
    if (!is_terminal_id(id)) return terminal_refusal(HubError::TerminalIdInvalid);
    const std::optional<RegisteredSatellite> match = registry.find_registered(request.device_token);
    const std::optional<std::string_view> key = usable_key(request.presented_key);

    // Judged on the record as it was before the prune, so a stale record can still be re-keyed.
    bool verified = false;
    bool rekeying = false;
    if (const auto found = registry.terminals().find(id); found != registry.terminals().end()) {
        verified = key && common::sha256_hex(*key) == found->second.keyHash;
        // Re-keying needs a registered device that already owns this record and has no valid key.
        // If the record belongs to D1, a wrong key with D1's token gets a new key, while D2's
        // token leads to the refusal below.
        rekeying = !verified && match && found->second.deviceId == match->deviceId;
    }
    // Only a record about to be re-keyed is spared. A stale record with a valid key can still go,
    // and its device then has to pass as a first pairing.
    registry.prune_stale(now, rekeying ? std::optional<std::string_view>(id) : std::nullopt);
    if (rekeying) return rekey(registry, request, now);

    // Looked up again because the prune may have erased the record found above.
    if (const auto found = registry.terminals().find(id); found != registry.terminals().end()) {
        // The id belongs to a record that this caller could claim neither by key nor by device.
        if (!verified) return terminal_refusal(HubError::TerminalIdTaken);
        refresh(found->second, request, now);
        registry.save();
        // `key` is set here, since `verified` can't be true without it.
        return key_reply(registry, *key);
    }
    if (!match) return terminal_refusal(HubError::SatelliteNotRegistered);
    return pair_first(registry, request, *match, now);
}

TerminalReply lock_and_pair(const TerminalRegistryHandle& handle, const PairRequest& request) {
    std::lock_guard lock(handle.mutex());
    // The time is read after the lock is taken, so time spent waiting for the lock is included.
    return pair_and_check_in(handle.registry(), request, handle.now());
}

boost::asio::awaitable<dorvikdb::server::Reply> handle_pair(TerminalRegistryHandle handle, common::async::Clock clock,
                                                            PairRequest request) {
    TerminalReply outcome = lock_and_pair(handle, request);
    if (asks_for_registered_list(outcome, request))
        outcome = co_await wait_for_registered_list(handle, clock, request, std::move(outcome));
    boost::json::value body(std::move(outcome.body));
    {
        // A lock of its own, since none was held during the wait. Refusals get the hub's fields as
        // well.
        std::lock_guard lock(handle.mutex());
        handle.registry().add_hub_fields(body);
    }
    co_return dorvikdb::server::json_reply(outcome.status, body);
}

}  // namespace tezgaro::lan_terminals
