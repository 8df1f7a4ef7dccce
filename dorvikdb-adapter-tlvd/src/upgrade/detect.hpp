// Which layout a store file holds. Detection only reads; the path appears in texts only.
#pragma once

#include "records.hpp"

#include <tlvd/db.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace dorvikdb::upgrade {

// The highest metadata schema this version reads.
inline constexpr uint32_t SUPPORTED_SCHEMA_VERSION = 2;

// The seven tables of a current file, the marker table last.
inline constexpr std::string_view CURRENT_FORMAT_TABLES[] = {"docs",        "rev_data",      "changes", "local_docs",
                                                             "attachments", "dorvikdb_meta", "metadata"};

struct DetectedFormat {
    enum class Kind : uint8_t { New, Current, Legacy };
    Kind kind = Kind::New;
    MetaRecord meta;              // Current
    bool missing_tables = false;  // Current
    uint32_t schema = 0;          // Legacy: 0, 1 or 2

    static DetectedFormat fresh() { return {}; }
    static DetectedFormat current(MetaRecord meta, bool missing_tables) {
        return {Kind::Current, std::move(meta), missing_tables, 0};
    }
    static DetectedFormat legacy(uint32_t schema) { return {Kind::Legacy, {}, false, schema}; }
};

struct LayoutOptions {
    bool fresh_meta = false;  // a new file: store a fresh metadata record too
};
// One write transaction: whatever of the seven tables is missing, the marker entry and, when asked, fresh
// metadata.
std::expected<void, DbError> lay_out_tables(const tlvd::KvDatabase& db, LayoutOptions options);

std::expected<DetectedFormat, DbError> detect_format(const tlvd::KvDatabase& db, const std::filesystem::path& path);

}  // namespace dorvikdb::upgrade
