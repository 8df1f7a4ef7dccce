/*
 * Deletes the role's entries from one data folder by walking CANONICAL_ENTRIES in order and
 * stopping at the first failure. What went before a failure stays gone, and a repeated call skips
 * those names and goes on with the rest. Each name is looked up with lstat, so the choice between
 * unlink and recursive removal rests on the entry itself and not on a link's target.
 */
#include "lib/reset/canonical_entries_private.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tezgaro::lib::reset {

namespace {

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

// The entry's removal; the system's error text when it fails.
std::expected<void, std::string> remove_entry(const std::filesystem::path& path, EntryKind kind,
                                              const struct stat& info) {
    if (kind == EntryKind::file || S_ISLNK(info.st_mode)) {
        if (::unlink(path.c_str()) != 0) return std::unexpected(system_text(errno));
        return {};
    }
    // remove_all would delete a plain file without complaint, so a non-folder under a folder's
    // name is refused here.
    if (!S_ISDIR(info.st_mode)) return std::unexpected(system_text(ENOTDIR));
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return std::unexpected(error.message());
    return {};
}

}  // namespace

std::string store_busy_text() { return system_text(EBUSY); }

std::expected<void, ResetError> remove_canonical_files(const std::filesystem::path& folder,
                                                       const RemoveOptions& options) {
    for (const auto& entry : CANONICAL_ENTRIES) {
        const auto path = folder / entry.name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        // STORE_ENTRY is the first row, so a held store is refused before any other entry has
        // gone.
        auto removed = entry.name == STORE_ENTRY && options.store_held
            ? std::expected<void, std::string>(std::unexpect, store_busy_text())
            : remove_entry(path, entry.kind, info);
        if (!removed) {
            return std::unexpected(
                ResetError{ResetErrorKind::entry_not_removed, std::string(entry.name), std::move(removed.error())});
        }
    }
    return {};
}

}  // namespace tezgaro::lib::reset
