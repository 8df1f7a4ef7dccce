// The front end's file access: text files in the local data folder's `backups` and nowhere else. Every path is
// made canonical before it is checked, so ".." and symbolic links cannot lead out of the folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tezgaro::lib {

inline constexpr std::string_view BACKUPS_FOLDER = "backups";

// The canonical path of `requested` (relative to `root`, or absolute) when it is `root` or lies below it.
std::expected<std::filesystem::path, std::string> resolve_in_folder(const std::filesystem::path& root,
                                                                    std::string_view requested);

std::expected<bool, std::string> backup_exists(const std::filesystem::path& root, std::string_view requested);
std::expected<std::string, std::string> read_backup_text(const std::filesystem::path& root, std::string_view requested);
// Makes the missing folders below `root` (the front end writes `days/...` before it made `days`) and replaces
// the file atomically.
std::expected<void, std::string> write_backup_text(const std::filesystem::path& root, std::string_view requested,
                                                   std::string_view contents);

}  // namespace tezgaro::lib
