// The entries of the data folder that belong to a role and go with a reset, in the order they are removed.
// Everything else in the folder (settings, the secure-storage key, the tenant marker, the quarantine) stays.
#pragma once

#include "lib/reset/reset_error_private.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <string_view>

namespace tezgaro::lib::reset {

enum class EntryKind { file, folder };

struct CanonicalEntry {
    std::string_view name;
    EntryKind kind;
};

inline constexpr std::array<CanonicalEntry, 8> CANONICAL_ENTRIES = {{
    {"alldata.tlvd", EntryKind::file},
    {"alldata.tlvd.dorvikdb-0.4.bak", EntryKind::file},
    {"lan-terminals.json", EntryKind::file},
    {"lan-kitchen.json", EntryKind::file},
    {"cloud-push.version", EntryKind::file},
    {"backend.pid", EntryKind::file},
    {"pouch-data", EntryKind::folder},
    {"backups", EntryKind::folder},
}};
inline constexpr std::string_view STORE_ENTRY = CANONICAL_ENTRIES[0].name;
inline constexpr std::string_view POUCH_FOLDER = "pouch-data";

struct RemoveOptions {
    // A stopped hub's connection still holds the store: it fails as an open file would, and nothing goes.
    bool store_held = false;
};

// Removes the entries in table order, skipping missing ones; files by unlink (a folder of such a name fails),
// folders with their whole content (a link of such a name goes itself, never what it points to). The first
// failure stops, with the entry's bare name.
std::expected<void, ResetError> remove_canonical_files(const std::filesystem::path& folder,
                                                       const RemoveOptions& options = {});

// The text a store still open gives when it is moved or removed.
std::string store_busy_text();

}  // namespace tezgaro::lib::reset
