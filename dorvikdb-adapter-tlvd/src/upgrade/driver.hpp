// The upgrade driver: refuses or converts an older file under a policy, with a verified backup, in one
// commit. Everything before that commit leaves the database file as it was.
#pragma once

#include "dorvikdb/adapter_tlvd/upgrade.hpp"

#include <tlvd/db.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace dorvikdb::upgrade {

// The cache budget of the file under upgrade and of its backup copy, instead of the store's 1 GiB.
inline constexpr uint64_t UPGRADE_CACHE_BYTES = 32u << 20;

inline constexpr std::string_view BACKUP_SUFFIX_0_4 = ".dorvikdb-0.4.bak";
inline constexpr std::string_view BACKUP_SUFFIX_DEVELOPMENT = ".dorvikdb-0.5-pre.bak";
inline constexpr std::string_view PARTIAL_SUFFIX = ".partial";

struct UpgradeRun {
    bool dry_run = false;
};

std::expected<UpgradeReport, DbError> upgrade_with_policy(const std::filesystem::path& path,
                                                          const UpgradePolicy& policy, UpgradeRun run);

// Runs on an open store of an older layout (schema 0, 1 or 2); the path names the file in texts and gives
// the default backup path. Tests hand in a store over a failing backend.
std::expected<UpgradeReport, DbError> run_upgrade(const tlvd::KvDatabase& db, const std::filesystem::path& path,
                                                  uint32_t schema, const UpgradePolicy& policy, UpgradeRun run);

// An existing store file, never created, with the upgrade's cache budget.
std::expected<tlvd::KvDatabase, DbError> open_existing_for_upgrade(const std::filesystem::path& path);

// The path's text with `suffix` appended (not a new component).
std::filesystem::path append_to_path(const std::filesystem::path& path, std::string_view suffix);

}  // namespace dorvikdb::upgrade
