// The terminal registry's selections: which terminals and registered satellites it keeps, finds or removes.
// Pure functions over what the registry holds; an entry that fails a rule is left out without a word, and every
// text comparison is exact, byte for byte.
#pragma once

#include "lan_terminals/records.hpp"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::lan_terminals {

// The tag that opens the LAN terminals' log lines.
inline constexpr std::string_view LAN_TAG = "[LAN]";

using DeviceIds = std::set<std::string, std::less<>>;

// A terminal id: 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_".
bool is_terminal_id(std::string_view id);
// Exactly 64 digits of "0"-"9" and "a"-"f": the stored form of a digest.
bool is_lower_hex_digest(std::string_view text);

// The ids, ascending, of the terminals whose device id is present and equal to `device_id`.
std::vector<std::string> terminal_ids_with_device(const Terminals& terminals, std::string_view device_id);

// The ids, ascending, of the terminals whose device id is absent or not in `devices`.
std::vector<std::string> terminal_ids_outside_devices(const Terminals& terminals, const DeviceIds& devices);

// Keeps, in order, the entries whose `tokenHash` is a lower-case digest and whose `deviceId` is not blank.
void keep_valid_registered_entries(std::vector<RegisteredSatellite>& entries);

// Removes every entry of that device id, or of one of those device ids.
void remove_registered_by_id(std::vector<RegisteredSatellite>& entries, std::string_view device_id);
void remove_registered_in_ids(std::vector<RegisteredSatellite>& entries, const std::vector<std::string>& device_ids);

// (tokenHash, entry) in list order; the registry's map, filled in that order, keeps the later of two entries
// with the same token hash.
std::vector<std::pair<std::string, RegisteredSatellite>> index_registered_by_device_token(
    std::vector<RegisteredSatellite> entries);

// The terminals read from the file that have a well-formed id and key hash, with a zero `pairedAt` taken from
// `lastSeen` and a blank name replaced by the id.
Terminals retain_valid_terminals(Terminals terminals);

// Listing order: `pairedAt` ascending, equal times by id.
void sort_pairs_by_time_then_text(std::vector<std::pair<std::string, TerminalRecord>>& pairs);

}  // namespace tezgaro::lan_terminals
