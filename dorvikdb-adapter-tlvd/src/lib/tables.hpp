// The tables of one database file, their stored shapes and keys, and how store errors become DbError.
//
//   docs           "&str" -> "&[u8]"  document id          -> DocRecord
//   rev_data       "&str" -> "&[u8]"  id NUL revision     -> RevDataRecord
//   changes        "u64"  -> "&[u8]"  sequence            -> ChangeRecord
//   attachments    "&str" -> "&[u8]"  digest              -> raw bytes
//   local_docs     "&str" -> "&[u8]"  local name          -> local document JSON
//   dorvikdb_meta  "&str" -> "&[u8]"  "meta" / "security" -> MetaRecord / security object
//   metadata       "&str" -> format marker (width 0)      "format" -> zero bytes
#pragma once

#include "dorvikdb/error.hpp"
#include "rev_data_key.hpp"

#include <tlvd/db.hpp>

#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dorvikdb {

inline constexpr std::string_view DOCS_TABLE = "docs";
inline constexpr std::string_view REV_DATA_TABLE = "rev_data";
inline constexpr std::string_view CHANGES_TABLE = "changes";
inline constexpr std::string_view ATTACHMENTS_TABLE = "attachments";
inline constexpr std::string_view LOCAL_DOCS_TABLE = "local_docs";
inline constexpr std::string_view META_TABLE = "dorvikdb_meta";
inline constexpr std::string_view FORMAT_TABLE = "metadata";

inline constexpr std::string_view META_KEY = "meta";
inline constexpr std::string_view SECURITY_KEY = "security";
inline constexpr std::string_view FORMAT_KEY = "format";
// In `dorvikdb_meta` of a database laid out new: every body its rev_data holds was written by the sorted
// writer, which the write path always uses. Tables laid out over an older file's records say nothing of theirs,
// and an older version that opens the file reads past the key.
inline constexpr std::string_view BODIES_KEY = "bodies";
inline constexpr std::string_view BODIES_WRITTEN_SORTED = "written sorted";

// The user-defined value type of the format marker; an older reader that opens `metadata` as a byte table
// reports this name, which tells the user which version the file needs.
inline constexpr std::string_view FORMAT_MARKER_TYPE = "dorvikdb-format-2 (this file requires dorvikdb >= 0.5)";

tlvd::TableSchema format_marker_schema();

std::expected<tlvd::ReadOnlyTable, tlvd::TableError> open_marker_table(const tlvd::ReadTransaction& txn);
std::expected<tlvd::Table, tlvd::TableError> open_marker_table(
    tlvd::WriteTransaction& txn, std::source_location where = std::source_location::current());

// Store failures carry the store's own text, with no prefix.
DbError table_error(const tlvd::TableError& error);
DbError storage_error(const tlvd::StorageError& error);
DbError transaction_error(const tlvd::TransactionError& error);
DbError commit_error(const tlvd::CommitError& error);

// A store result with its error, of any of the four kinds above, turned into DbError.
template <class T, class E>
std::expected<T, DbError> stored(std::expected<T, E> result) {
    if (!result) return std::unexpected(DbError::database(result.error().to_string()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Table opens with the store error already turned into DbError.
std::expected<tlvd::ReadOnlyTable, DbError> open_read_str(const tlvd::ReadTransaction& txn, std::string_view name);
std::expected<tlvd::ReadOnlyTable, DbError> open_read_seq(const tlvd::ReadTransaction& txn, std::string_view name);
std::expected<tlvd::Table, DbError> open_write_str(tlvd::WriteTransaction& txn, std::string_view name,
                                                   std::source_location where = std::source_location::current());
std::expected<tlvd::Table, DbError> open_write_seq(tlvd::WriteTransaction& txn, std::string_view name,
                                                   std::source_location where = std::source_location::current());

// Opens, creating when absent, the six tables (docs, rev_data, changes, local_docs, attachments,
// dorvikdb_meta), closing each before the next; writes no entry.
std::expected<void, DbError> create_tables(tlvd::WriteTransaction& txn);

// A new file's layout: the six tables, then the format marker entry "format" with its zero-length value.
std::expected<void, DbError> create_tables_and_marker(tlvd::WriteTransaction& txn);

// The five tables a writing operation keeps open for a whole batch. Giving the set up closes them in the
// order they were opened; dorvikdb_meta is never part of it.
class WriteTables {
public:
    WriteTables(WriteTables&&) noexcept = default;
    WriteTables& operator=(WriteTables&&) noexcept = default;
    ~WriteTables() { close(); }

    tlvd::Table& docs() { return *docs_; }
    tlvd::Table& rev_data() { return *rev_data_; }
    tlvd::Table& changes() { return *changes_; }
    tlvd::Table& attachments() { return *attachments_; }
    tlvd::Table& local_docs() { return *local_docs_; }

    // Closes the five tables; the handle is empty afterwards.
    void close();

private:
    friend std::expected<WriteTables, DbError> open_write_tables(tlvd::WriteTransaction& txn);
    WriteTables() = default;

    std::optional<tlvd::Table> docs_;
    std::optional<tlvd::Table> rev_data_;
    std::optional<tlvd::Table> changes_;
    std::optional<tlvd::Table> attachments_;
    std::optional<tlvd::Table> local_docs_;
};

// Opens docs, rev_data, changes, attachments and local_docs in this order; on a failure the tables already
// opened are closed in reverse order.
std::expected<WriteTables, DbError> open_write_tables(tlvd::WriteTransaction& txn);

}  // namespace dorvikdb
