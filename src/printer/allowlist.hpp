// The printer allow-list: which printer addresses may be printed to or probed, its normalised entries and its
// file. An entry is a private or loopback IPv4 address in dotted decimal, alone (port 9100) or with ":port".
#pragma once

#include "commands/states.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::printer {

inline constexpr uint16_t RAW_PRINT_PORT = 9100;
inline constexpr size_t MAX_ALLOWLIST_ENTRIES = 64;  // entries looked at; the rest are ignored
inline constexpr size_t MAX_ENTRY_BYTES = 64;        // after trimming
inline constexpr std::string_view ALLOWLIST_FILE_NAME = "printer-allowlist.json";

// The address as four bytes: strict dotted decimal only (no shorthand, no hex or octal, no leading zeros).
std::optional<std::array<uint8_t, 4>> parse_dotted_ipv4(std::string_view text);
// 10/8, 127/8, 172.16/12 or 192.168/16.
bool is_private_or_loopback(const std::array<uint8_t, 4>& address);
// An unsigned 16-bit decimal number: one leading "+" allowed, then digits only, no overflow.
std::optional<uint16_t> parse_port_text(std::string_view text);

std::vector<std::string> normalize_printer_allowlist(std::span<const std::string> entries);

// The host text is compared with the entries byte for byte, as the caller gave it.
bool is_printer_allowed(std::string_view host, uint16_t port, std::span<const std::string> entries);

// The file's bytes: a pretty JSON array with two-space indentation, "[]" when empty.
std::string allowlist_file_text(std::span<const std::string> hosts);

// Fills the list from the file (kept as it is when the file is unreadable or not an array of texts) and sets
// the path either way. The caller holds the write lock.
void load_printer_allowlist(commands::PrinterAllowlist& state, const std::filesystem::path& path);
// Normalises and replaces the list, then writes the file when there is a path; file failures are ignored.
// The caller holds the write lock.
void save_printer_allowlist(commands::PrinterAllowlist& state, std::span<const std::string> hosts);

// A copy of the list, the read lock held only while copying.
std::vector<std::string> copy_allowlist(commands::PrinterAllowlist& state);

}  // namespace tezgaro::printer
