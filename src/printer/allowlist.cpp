/*
 * Decides which host and port pairs may be printed to, and keeps the list behind that decision in
 * one canonical form in memory and on disk. Entries from a caller and entries from the file pass
 * through the same normalising step before they reach the shared state. The permission check works
 * on plain text and takes its list as an argument, so it needs no lock. Loading and saving rely on
 * a caller that holds the lock, while copying takes it itself.
 */
#include "printer/allowlist.hpp"

#include "common/file.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "common/text.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <system_error>

namespace tezgaro::printer {

namespace {

std::string dotted(const std::array<uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// The entry in its stored form, or none when it is dropped.
std::optional<std::string> normalize_entry(std::string_view raw) {
    const std::string_view entry = common::trim(raw);
    if (entry.empty() || entry.size() > MAX_ENTRY_BYTES) return std::nullopt;
    const size_t colon = entry.find(':');
    const auto address = parse_dotted_ipv4(entry.substr(0, colon));
    if (!address || !is_private_or_loopback(*address)) return std::nullopt;
    if (colon == std::string_view::npos) return dotted(*address);
    const auto port = parse_port_text(entry.substr(colon + 1));
    if (!port || *port == 0) return std::nullopt;
    if (*port == RAW_PRINT_PORT) return dotted(*address);
    return dotted(*address) + ":" + std::to_string(*port);
}

}  // namespace

// Text with a NUL byte is refused first, because c_str() would end there and the rest would go
// unnoticed.
std::optional<std::array<uint8_t, 4>> parse_dotted_ipv4(std::string_view text) {
    // inet_pton, unlike inet_aton, takes only four decimal parts without leading zeros.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string copy(text);
    std::array<uint8_t, 4> bytes{};
    if (inet_pton(AF_INET, copy.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

bool is_private_or_loopback(const std::array<uint8_t, 4>& a) {
    return a[0] == 10 || a[0] == 127 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

// 65535 is the largest value accepted; for 65536 from_chars reports an overflow and the result is
// empty. Zero does parse, so callers that need a usable port must reject it themselves.
std::optional<uint16_t> parse_port_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

std::vector<std::string> normalize_printer_allowlist(std::span<const std::string> entries) {
    std::vector<std::string> result;
    for (const std::string& raw : entries.first(std::min(entries.size(), MAX_ALLOWLIST_ENTRIES))) {
        auto entry = normalize_entry(raw);
        if (entry && std::ranges::find(result, *entry) == result.end()) result.push_back(std::move(*entry));
    }
    return result;
}

bool is_printer_allowed(std::string_view host, uint16_t port, std::span<const std::string> entries) {
    if (port == 0) return false;
    if (port == RAW_PRINT_PORT) {
        const auto address = parse_dotted_ipv4(host);
        if (address && (*address)[0] == 127) return true;
    }
    for (const std::string& raw : entries) {
        const std::string_view entry = common::trim(raw);
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos) {
            if (port == RAW_PRINT_PORT && entry == host) return true;
            continue;
        }
        // An unreadable port gives an empty optional, which never equals a port number, so such an
        // entry matches nothing.
        if (entry.substr(0, colon) == host && parse_port_text(entry.substr(colon + 1)) == port) return true;
    }
    return false;
}

std::string allowlist_file_text(std::span<const std::string> hosts) {
    if (hosts.empty()) return "[]";
    std::string out = "[";
    for (size_t i = 0; i < hosts.size(); ++i) {
        out.append(i == 0 ? "\n  " : ",\n  ");
        common::json::write_string(out, hosts[i]);
    }
    out.append("\n]");
    return out;
}

void load_printer_allowlist(commands::PrinterAllowlist& state, const std::filesystem::path& path) {
    // Set before reading, so a later save has a target even when there is no file yet.
    state.path = path.string();
    auto text = common::read_file(path);
    if (!text) return;
    auto entries = common::json::decode<std::vector<std::string>>(*text);
    if (!entries) return;
    state.hosts = normalize_printer_allowlist(*entries);
}

void save_printer_allowlist(commands::PrinterAllowlist& state, std::span<const std::string> hosts) {
    state.hosts = normalize_printer_allowlist(hosts);
    if (!state.path) return;
    const std::filesystem::path path(*state.path);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // A failed write leaves the old file; the list in memory is what counts until the next start.
    (void)common::write_file_atomic(path, allowlist_file_text(state.hosts));
}

// Callers get their own vector and can do slow network work without the lock. The calling thread
// must not already hold it.
std::vector<std::string> copy_allowlist(commands::PrinterAllowlist& state) {
    std::shared_lock lock(state.lock);
    return state.hosts;
}

}  // namespace tezgaro::printer
