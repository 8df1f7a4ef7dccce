// Older on-disk layouts and their one-time upgrade: the policy a caller chooses, the report of an upgrade or
// dry run, and the entry points. Opening a file goes through `open_checked`, which tells a new, current,
// older, newer or foreign file apart and refuses every file it cannot use without writing a byte to it.
#pragma once

#include "dorvikdb/error.hpp"

#include <tlvd/db.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

struct UpgradePolicy {
    enum class Kind : uint8_t { Refuse, WithBackup, InPlaceNoBackup };
    Kind kind = Kind::Refuse;
    // WithBackup only; none: the path of the file with the default backup suffix.
    std::optional<std::filesystem::path> backup_path;

    static UpgradePolicy refuse() { return {}; }
    static UpgradePolicy with_backup(std::optional<std::filesystem::path> path = std::nullopt) {
        return {Kind::WithBackup, std::move(path)};
    }
    static UpgradePolicy in_place_no_backup() { return {Kind::InPlaceNoBackup, std::nullopt}; }
    friend bool operator==(const UpgradePolicy&, const UpgradePolicy&) = default;
};

// The sample lists of a report keep this many ids; their counters count every case.
inline constexpr std::size_t MAX_SAMPLES = 50;
void push_sample(std::vector<std::string>& list, std::string_view id);

// A body stored under a discarded spelling whose content differs from the kept one.
struct BodyConflict {
    std::string doc_id;
    std::string rev;
    std::string kept_rev;
    friend bool operator==(const BodyConflict&, const BodyConflict&) = default;
};

// Writer of a file, as a report names it: stored in reports; never renumber.
inline constexpr uint32_t FORMAT_DORVIKDB_0_4 = 0;
inline constexpr uint32_t FORMAT_DEVELOPMENT_BUILD = 1;
inline constexpr uint32_t FORMAT_CURRENT = 2;

struct UpgradeReport {
    std::filesystem::path path;
    std::vector<std::string> missing_attachment_docs;  // first MAX_SAMPLES
    std::vector<BodyConflict> body_conflicts;
    std::vector<std::string> changed_winner_docs;           // first MAX_SAMPLES
    std::vector<std::string> old_revision_attachment_docs;  // first MAX_SAMPLES
    std::optional<std::filesystem::path> backup;
    uint32_t format = FORMAT_CURRENT;
    std::optional<uint32_t> schema;  // formats 0 and 1 only
    uint64_t file_size = 0;
    uint64_t doc_count = 0;
    uint64_t doc_del_count = 0;
    uint64_t rekeyed_attachments = 0;
    uint64_t missing_attachment_refs = 0;
    uint64_t local_docs_converted = 0;
    uint64_t local_docs_dropped = 0;
    uint64_t local_conflicts_dropped = 0;
    uint64_t local_attachments_dropped = 0;
    uint64_t respelled_revisions = 0;
    uint64_t spelling_collisions = 0;
    uint64_t changed_winners = 0;
    uint64_t non_leaf_bodies = 0;
    uint64_t old_revision_attachment_count = 0;
    uint64_t missing_attachment_count = 0;
    bool upgraded = false;
};

// The report as a JSON object, members in ascending byte order (for tools and logs).
std::string upgrade_report_json(const UpgradeReport& report);

// Converts an older file under `policy` (Refuse is refused); a current file only gets its missing tables.
std::expected<UpgradeReport, DbError> upgrade_file(const std::filesystem::path& path, const UpgradePolicy& policy);
// What an upgrade would find and change; writes nothing and makes no backup.
std::expected<UpgradeReport, DbError> inspect_upgrade(const std::filesystem::path& path);

struct CheckedStore {
    tlvd::KvDatabase db;
    std::optional<UpgradeReport> report;  // when this open ran an upgrade
};

// Opens, creating when absent, the database file and makes it ready for the adapter: a new file gets its
// tables, marker and metadata; a current one opens (missing tables added); an older one is refused or
// upgraded under `policy` (a development-build file is always upgraded, with a backup unless told otherwise).
// `cache_bytes`: the store's page-cache budget (read cache and write buffer together); none keeps the
// store's defaults.
std::expected<CheckedStore, DbError> open_checked(const std::filesystem::path& path, const UpgradePolicy& policy,
                                                  std::optional<uint64_t> cache_bytes = std::nullopt);
// Opens an existing current database file for reading, writing no byte of it: a missing, empty, foreign,
// older (NeedsUpgrade) or newer file is refused as it is.
std::expected<tlvd::KvDatabase, DbError> open_current_read_only(const std::filesystem::path& path);

}  // namespace dorvikdb
