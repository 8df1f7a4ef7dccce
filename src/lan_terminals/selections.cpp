#include "lan_terminals/selections.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace tezgaro::lan_terminals {

namespace {

constexpr size_t MAX_TERMINAL_ID = 128;
constexpr size_t DIGEST_DIGITS = 64;

bool is_id_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
        c == ':' || c == '_';
}

bool is_blank(std::string_view text) { return common::trim(text).empty(); }

}  // namespace

bool is_terminal_id(std::string_view id) {
    return !id.empty() && id.size() <= MAX_TERMINAL_ID && std::ranges::all_of(id, is_id_char);
}

bool is_lower_hex_digest(std::string_view text) {
    return text.size() == DIGEST_DIGITS &&
        std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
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
        std::string key = entry.tokenHash;
        pairs.emplace_back(std::move(key), std::move(entry));
    }
    return pairs;
}

std::vector<std::pair<std::string, TerminalRecord>> retain_valid_terminals(Terminals terminals) {
    std::vector<std::pair<std::string, TerminalRecord>> kept;
    while (!terminals.empty()) {
        auto node = terminals.extract(terminals.begin());
        if (!is_terminal_id(node.key()) || !is_lower_hex_digest(node.mapped().keyHash)) continue;
        TerminalRecord& record = node.mapped();
        if (record.pairedAt == 0) record.pairedAt = record.lastSeen;
        if (is_blank(record.name)) record.name = node.key();
        kept.emplace_back(std::move(node.key()), std::move(record));
    }
    return kept;
}

void sort_pairs_by_time_then_text(std::vector<std::pair<std::string, TerminalRecord>>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (a.second.pairedAt != b.second.pairedAt) return a.second.pairedAt < b.second.pairedAt;
        return a.first < b.first;
    });
}

}  // namespace tezgaro::lan_terminals
