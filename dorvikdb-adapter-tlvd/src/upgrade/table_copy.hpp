// The backup copy of an older file: every table copied entry by entry into a second store, committed,
// reopened from its file and compared with the source table by table.
#pragma once

#include "dorvikdb/error.hpp"

#include <tlvd/db.hpp>

#include <expected>
#include <filesystem>
#include <string_view>

namespace dorvikdb::upgrade {

struct LegacyTable {
    std::string_view name;
    bool u64_keys = false;
};

// The only tables an older file may hold; `metadata` is the old byte table here, not the marker.
inline constexpr LegacyTable LEGACY_TABLES[] = {{"docs", false},       {"rev_data", false},    {"changes", true},
                                                {"local_docs", false}, {"attachments", false}, {"metadata", false}};

// `copy_path` is an empty file the caller created; it is left on disk in every case.
std::expected<void, DbError> copy_and_verify_tables(const tlvd::KvDatabase& source,
                                                    const std::filesystem::path& copy_path);

std::expected<void, DbError> verify_table_copy(const tlvd::ReadTransaction& source, const tlvd::ReadTransaction& copy,
                                               const LegacyTable& table);

}  // namespace dorvikdb::upgrade
