/*
 * Filters, indexes and orders the records the terminal registry works on. When the registry file
 * is loaded, retain_valid_terminals drops malformed terminals and fills gaps in the rest. A new
 * satellite list is first filtered, then indexed by token hash, and then the terminals outside its
 * devices are picked out. The id lists follow the map's key order, and
 * TerminalRegistry::set_registered needs that order for its binary search.
 */
#include "lan_terminals/selections.hpp"

#include "common/text.hpp"
#include "lan_hub/lan_id.hpp"

#include <algorithm>

namespace tezgaro::lan_terminals {

namespace {

constexpr size_t DIGEST_DIGITS = 64;

bool is_blank(std::string_view text) { return common::trim(text).empty(); }

}  // namespace

bool is_terminal_id(std::string_view id) { return lan_hub::is_lan_id(id); }

// Every digit is looked at, with no early exit and no branch per digit: a digest's digits are random, so a
// compare chain per byte mispredicts about every other time, and a loop of fixed length is vectorised.
bool is_lower_hex_digest(std::string_view text) {
    // The length is settled first because the loop below reads exactly 64 bytes.
    if (text.size() != DIGEST_DIGITS) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    unsigned ok = 1;
    for (size_t i = 0; i < DIGEST_DIGITS; ++i) {
        const unsigned c = bytes[i];
        // Unsigned subtraction makes one comparison test both ends of a range: "/" is 47, and 47 -
        // 48 wraps to a huge number, so it fails "< 10". An upper-case "A" (65) gives 17 and a
        // wrapped value, fails both tests and clears `ok` for good.
        ok &= static_cast<unsigned>(c - '0' < 10u) | static_cast<unsigned>(c - 'a' < 6u);
    }
    return ok != 0;
}

std::vector<std::string> terminal_ids_with_device(const Terminals& terminals, std::string_view device_id) {
    std::vector<std::string> ids;
    for (const auto& [id, record] : terminals)
        if (record.deviceId && *record.deviceId == device_id) ids.push_back(id);
    return ids;
}

std::vector<std::string> terminal_ids_outside_devices(const Terminals& terminals, const DeviceIds& devices) {
    std::vector<std::string> ids;
    for (const auto& [id, record] : terminals)
        if (!record.deviceId || !devices.contains(*record.deviceId)) ids.push_back(id);
    return ids;
}

void keep_valid_registered_entries(std::vector<RegisteredSatellite>& entries) {
    std::erase_if(entries, [](const RegisteredSatellite& entry) {
        return !is_lower_hex_digest(entry.tokenHash) || is_blank(entry.deviceId);
    });
}

void remove_registered_by_id(std::vector<RegisteredSatellite>& entries, std::string_view device_id) {
    std::erase_if(entries, [&](const RegisteredSatellite& entry) { return entry.deviceId == device_id; });
}

void remove_registered_in_ids(std::vector<RegisteredSatellite>& entries, const std::vector<std::string>& device_ids) {
    std::erase_if(entries, [&](const RegisteredSatellite& entry) {
        return std::ranges::find(device_ids, entry.deviceId) != device_ids.end();
    });
}

std::vector<std::pair<std::string, RegisteredSatellite>> index_registered_by_device_token(
    std::vector<RegisteredSatellite> entries) {
    std::vector<std::pair<std::string, RegisteredSatellite>> pairs;
    pairs.reserve(entries.size());
    for (RegisteredSatellite& entry : entries) {
        // The hash is copied, not moved, because the entry keeps its own `tokenHash` beside the
        // key.
        std::string key = entry.tokenHash;
        pairs.emplace_back(std::move(key), std::move(entry));
    }
    return pairs;
}

// Filtered in place: the file's map is the registry's map, without a second copy of every node.
Terminals retain_valid_terminals(Terminals terminals) {
    for (auto it = terminals.begin(); it != terminals.end();) {
        if (!is_terminal_id(it->first) || !is_lower_hex_digest(it->second.keyHash)) {
            // Erasing invalidates `it`, so the loop goes on from the iterator erase returns and
            // skips the increment.
            it = terminals.erase(it);
            continue;
        }
        TerminalRecord& record = it->second;
        // A file without `pairedAt` reads as 0; with `lastSeen` 5000 the record then counts as
        // paired at 5000.
        if (record.pairedAt == 0) record.pairedAt = record.lastSeen;
        if (is_blank(record.name)) record.name = it->first;
        ++it;
    }
    return terminals;
}

void sort_pairs_by_time_then_text(std::vector<std::pair<std::string, TerminalRecord>>& pairs) {
    // Times 200 "a", 100 "c", 100 "b" come out as b, c, a.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (a.second.pairedAt != b.second.pairedAt) return a.second.pairedAt < b.second.pairedAt;
        return a.first < b.first;
    });
}

}  // namespace tezgaro::lan_terminals
