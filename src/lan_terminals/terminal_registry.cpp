/*
 * Keeps the paired terminals and the registered satellites in memory, checks terminal keys against
 * them and writes the whole state back to one file. A key check first prunes stale terminals, then
 * tries the short list of keys that passed before, and only then computes a SHA-256 digest and
 * compares it with every terminal. A new satellite list also decides which terminals may stay, so
 * set_registered changes both maps and the pending notices before its single save. Pointers to
 * records point into the terminal map and hold only until that record is erased.
 */
#include "lan_terminals/terminal_registry.hpp"

#include "common/hex.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "lan_terminals/selections.hpp"

#include <boost/json/value.hpp>

#include <algorithm>

namespace tezgaro::lan_terminals {

namespace {

Registered index_registered(std::vector<RegisteredSatellite> entries) {
    Registered registered;
    // Assigning over an existing key is what makes the later of two entries with one token hash
    // win; a plain insert would keep the earlier.
    for (auto& [token_hash, entry] : index_registered_by_device_token(std::move(entries)))
        registered.insert_or_assign(std::move(token_hash), std::move(entry));
    return registered;
}

}  // namespace

TerminalRegistry TerminalRegistry::load(std::optional<std::filesystem::path> path, common::FileSystem* fs) {
    TerminalRegistry registry;
    if (!path) return registry;
    // The file is attached before it is read, so a registry that starts empty because nothing
    // could be read still saves to that path.
    registry.file_.emplace(std::move(*path), fs);
    std::optional<Persisted> content = registry.file_->load<Persisted>();
    if (!content) return registry;
    registry.terminals_ = retain_valid_terminals(std::move(content->terminals));
    if (content->registered) registry.registered_ = index_registered(std::move(*content->registered));
    return registry;
}

Persisted TerminalRegistry::persisted() const {
    Persisted content{.terminals = terminals_};
    // The list is created even when the map is empty, which keeps "empty" apart from "absent".
    // Entries are written in token hash order, not in the order they were received.
    if (registered_) {
        content.registered.emplace();
        content.registered->reserve(registered_->size());
        for (const auto& [token_hash, entry] : *registered_) content.registered->push_back(entry);
    }
    return content;
}

void TerminalRegistry::save() {
    if (!file_) return;
    auto written = file_->save(persisted());
    if (!written) common::log_error(LAN_TAG, "Terminal kayıtları yazılamadı: {}", written.error().text());
}

void TerminalRegistry::save_in_background(std::shared_ptr<lan_hub::RegistrySaver> saver) {
    if (file_) file_->save_through(std::move(saver), std::string(LAN_TAG), "Terminal kayıtları yazılamadı");
}

bool TerminalRegistry::prune_stale(int64_t now, std::optional<std::string_view> except) {
    const size_t before = terminals_.size();
    std::erase_if(terminals_, [&](const auto& entry) {
        if (except && entry.first == *except) return false;
        // The comparison is strict: a terminal last seen exactly 604,800,000 ms ago stays, and one
        // millisecond more drops it.
        return common::elapsed_ms(now, entry.second.lastSeen) > STALE_AFTER_MS;
    });
    return terminals_.size() != before;
}

// A keyed hash of 128 bits under a secret made in memory cannot be forged for another text, so a hit stands for
// the same key as surely as its digest would; the terminal must still hold the key hash the digest matched.
TerminalRecord* TerminalRegistry::passed_before(std::string_view key) {
    if (!passed_secret_ || passed_keys_.empty()) return nullptr;
    const auto tag = common::siphash128(*passed_secret_, key);
    for (auto it = passed_keys_.begin(); it != passed_keys_.end(); ++it) {
        // A tag occurs at most once in the list: authenticate adds a key only after this lookup
        // found no entry for it or erased the one it found. The first match therefore settles the
        // answer.
        if (it->tag != tag) continue;
        const auto found = terminals_.find(it->terminal_id);
        // Both checks are needed: a terminal that was removed, or paired again under another key,
        // must not be reached through its old key.
        if (found != terminals_.end() && found->second.keyHash == it->key_hash) return &found->second;
        passed_keys_.erase(it);  // the terminal went or took another key
        return nullptr;
    }
    return nullptr;
}

void TerminalRegistry::remember_passed(std::string_view key, const std::string& terminal_id,
                                       const std::string& key_hash) {
    // The secret is made once and then kept, since the stored tags can only be compared with tags
    // made under the same secret.
    if (!passed_secret_) passed_secret_ = common::random_sip_key();
    // Making room before the push keeps the list at 64 entries or fewer; a key pushed out costs
    // one digest at its next use and is then remembered again.
    if (passed_keys_.size() >= PASSED_KEYS_KEPT) passed_keys_.erase(passed_keys_.begin());
    passed_keys_.push_back({common::siphash128(*passed_secret_, key), terminal_id, key_hash});
}

bool TerminalRegistry::authenticate(std::string_view key, int64_t now) {
    if (key.empty()) return false;
    // Pruning comes before the lookup, so a stale terminal cannot renew itself with its own key,
    // and `match` cannot be left pointing at an erased record.
    const bool pruned = prune_stale(now);
    TerminalRecord* match = passed_before(key);
    if (match == nullptr) {
        // The digest has 64 digits, so a stored hash equal to it has them too.
        const std::string digest = common::sha256_hex(key);
        const std::string* matched_id = nullptr;
        // The loop does not stop at a hit; if two terminals held the same key hash, the one with
        // the greater id would be taken.
        for (auto& [id, record] : terminals_) {
            if (record.keyHash == digest) {
                match = &record;
                matched_id = &id;
            }
        }
        if (match != nullptr) remember_passed(key, *matched_id, digest);
    }
    if (match == nullptr) {
        // A refused key can still have caused a prune, and that change has to reach the file.
        if (pruned) save();
        return false;
    }
    // The old value is kept for the interval test: a move of 59,999 ms stays in memory until some
    // other save, one of 60,000 ms is written at once.
    const int64_t previous = match->lastSeen;
    match->lastSeen = now;
    if (pruned || common::elapsed_ms(now, previous) >= LAST_SEEN_SAVE_INTERVAL_MS) save();
    return true;
}

std::optional<RegisteredSatellite> TerminalRegistry::find_registered(
    std::optional<std::string_view> device_token) const {
    if (!device_token) return std::nullopt;
    // The token is trimmed before hashing, because a single stray space would give a different
    // digest.
    const std::string_view token = common::trim(*device_token);
    if (token.empty() || !registered_) return std::nullopt;
    const auto found = registered_->find(common::sha256_hex(token));
    if (found == registered_->end()) return std::nullopt;
    return found->second;
}

void TerminalRegistry::set_registered(std::vector<RegisteredSatellite> entries) {
    keep_valid_registered_entries(entries);
    Registered registered = index_registered(std::move(entries));
    DeviceIds devices;
    // The devices come from the indexed map, not from the list, so an entry replaced by a later
    // one with the same token hash does not keep its device's terminals.
    for (const auto& [token_hash, entry] : registered) devices.insert(entry.deviceId);
    // Terminals without a device id go too, and an empty list removes every terminal.
    const std::vector<std::string> removed = terminal_ids_outside_devices(terminals_, devices);
    for (const std::string& id : removed) terminals_.erase(id);
    // Notices of removed terminals go as well, so the app is not told of a pairing that no longer
    // exists. The binary search works because `removed` is ascending.
    std::erase_if(newly_paired_, [&](const NewlyPairedTerminal& notice) {
        return std::ranges::binary_search(removed, notice.terminalId);
    });
    registered_ = std::move(registered);
    // The version rises with every call, even when the new list equals the old one.
    ++registered_version_;
    save();
}

void TerminalRegistry::add_hub_fields(boost::json::value& reply) const {
    boost::json::object* object = reply.if_object();
    // A reply that is not a JSON object is left as it is.
    if (object == nullptr) return;
    if (hub_fields_) {
        (*object)["hubGeneration"] = hub_fields_->generation;
        (*object)["hubDeviceId"] = hub_fields_->device_id;
    }
    if (tenant_id_ && !tenant_id_->empty()) (*object)["tenantId"] = *tenant_id_;
}

}  // namespace tezgaro::lan_terminals
