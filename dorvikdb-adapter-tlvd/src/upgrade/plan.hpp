// The upgrade planned in memory: every record and key change, worked out while the old file is only read,
// then applied in one write transaction. The per-record conversions each fill their part.
#pragma once

#include "dorvikdb/adapter_tlvd/upgrade.hpp"
#include "dorvikdb/rev_tree.hpp"
#include "records.hpp"

#include <tlvd/db.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvikdb::upgrade {

// The id prefix of local documents, kept apart from the others in both layouts.
inline constexpr std::string_view LOCAL_PREFIX = "_local/";

using KeyBytes = std::pair<std::string, std::string>;

// A "_local/" document of `docs` leaving it: its traces go, its live winner becomes a local document.
struct LocalDocMove {
    std::optional<uint64_t> seq;
    std::string doc_key;
    std::vector<std::string> rev_data_keys;
    std::optional<KeyBytes> local_doc;  // name, stored bytes; none: dropped
};

struct LocalDocConversion {
    std::vector<LocalDocMove> moves;
    std::set<std::string> skip_rev_data_keys;
};

// One body re-keyed under its canonical spelling: the bytes of `old_key` end up under `new_key`.
struct BodyKeyChange {
    std::string old_key;
    std::string new_key;
    std::vector<std::string> remove_keys;  // never `new_key`
};

struct RevBodyConversion {
    std::vector<BodyKeyChange> key_changes;  // ascending `new_key`
    std::set<std::string> collided_keys;     // id NUL canonical revision
};

struct UpgradePlan {
    UpgradeReport report;
    MetaRecord meta;
    std::vector<KeyBytes> meta_entries;
    std::vector<std::pair<std::string, std::string>> attachment_renames;  // old key, new key
    std::vector<LocalDocMove> local_moves;
    std::vector<KeyBytes> doc_records;
    std::vector<BodyKeyChange> rev_data_renames;
};

// The tables of the old file; an absent one is empty.
struct LegacyTables {
    std::optional<tlvd::ReadOnlyTable> docs;
    std::optional<tlvd::ReadOnlyTable> rev_data;
    std::optional<tlvd::ReadOnlyTable> changes;
    std::optional<tlvd::ReadOnlyTable> local_docs;
    std::optional<tlvd::ReadOnlyTable> attachments;
};

// Who wrote the file, for the texts that tell the user what to repair it with.
struct Writer {
    bool dev_build = false;
};

std::expected<UpgradePlan, DbError> convert_records(const tlvd::KvDatabase& db, const std::filesystem::path& path,
                                                    uint32_t schema, Writer writer);

std::expected<LocalDocConversion, DbError> convert_local_documents(const std::filesystem::path& path, Writer writer,
                                                                   const LegacyTables& tables, UpgradeReport& report);

std::expected<RevBodyConversion, DbError> convert_rev_bodies(const std::filesystem::path& path,
                                                             const LegacyTables& tables,
                                                             const std::set<std::string>& skip_keys,
                                                             UpgradeReport& report);

// ---- spellings of revisions ------------------------------------------------------------------------------

// Leaf and deleted flags by spelling (generation "-" hash as stored).
using RevisionFlagsMap = std::map<std::string, std::pair<bool, bool>>;

struct SpellingRank {
    bool is_leaf = false;
    bool live_leaf = false;
    bool known = false;
    std::string text;
    friend auto operator<=>(const SpellingRank&, const SpellingRank&) = default;
};

// The same text unless the part after the first "-" is a 32-digit hash with capitals.
std::string respell_rev(std::string_view rev);
SpellingRank spelling_rank(const RevisionFlagsMap& flags, std::string_view spelling);
// The greatest rank; among equal ranks the later one. `spellings` is not empty.
std::string best_spelling(const std::vector<std::string>& spellings, const RevisionFlagsMap& flags);

// None when every hash is already canonical; otherwise the tree in canonical spelling, collided revisions
// merged and their deleted flag taken from the best spelling.
std::optional<RevTree> canonicalize_rev_tree(const RevTree& tree, std::string_view doc_id,
                                             std::set<std::string>& collided_keys, UpgradeReport& report);

// ---- refusals --------------------------------------------------------------------------------------------

// "cannot upgrade <path>: <what> cannot be decoded (<error>). Nothing was changed. ..."
DbError cannot_upgrade_record_error(const std::filesystem::path& path, std::string_view what, std::string_view error);
DbError record_undecodable_error(const std::filesystem::path& path, std::string_view doc_id, const DbError& error);

}  // namespace dorvikdb::upgrade
