/*
 * Opens and lays out a database file's tables, and turns store errors into DbError. Every function
 * works inside a transaction the caller owns and none commits, so a new layout takes effect only
 * once the caller commits. Laying out closes each table as it goes, while a batch write gets its
 * tables as one set that stays open until it is closed or destroyed.
 */
#include "tables.hpp"

#include <common/try.hpp>

#include <utility>

namespace dorvikdb {

// Both marker opens take their schema from here, so reader and writer agree on type name and
// width.
tlvd::TableSchema format_marker_schema() { return tlvd::TableSchema::str_user(std::string(FORMAT_MARKER_TYPE), 0); }

// Keeps the raw TableError, so a caller can still tell one kind of failure from another before
// converting it.
std::expected<tlvd::ReadOnlyTable, tlvd::TableError> open_marker_table(const tlvd::ReadTransaction& txn) {
    return txn.open_table(FORMAT_TABLE, format_marker_schema());
}

std::expected<tlvd::Table, tlvd::TableError> open_marker_table(tlvd::WriteTransaction& txn,
                                                               std::source_location where) {
    return txn.open_table(FORMAT_TABLE, format_marker_schema(), where);
}

// These four conversions all give a database error: the store's error type is lost and only its
// text remains.
DbError table_error(const tlvd::TableError& error) { return DbError::database(error.to_string()); }
DbError storage_error(const tlvd::StorageError& error) { return DbError::database(error.to_string()); }
DbError transaction_error(const tlvd::TransactionError& error) { return DbError::database(error.to_string()); }
DbError commit_error(const tlvd::CommitError& error) { return DbError::database(error.to_string()); }

std::expected<tlvd::ReadOnlyTable, DbError> open_read_str(const tlvd::ReadTransaction& txn, std::string_view name) {
    return stored(txn.open_table_str(name));
}

std::expected<tlvd::ReadOnlyTable, DbError> open_read_seq(const tlvd::ReadTransaction& txn, std::string_view name) {
    return stored(txn.open_table_seq(name));
}

// The default `where` is evaluated at the call site, so the store is given the caller's location,
// not this wrapper's.
std::expected<tlvd::Table, DbError> open_write_str(tlvd::WriteTransaction& txn, std::string_view name,
                                                   std::source_location where) {
    return stored(txn.open_table_str(name, where));
}

std::expected<tlvd::Table, DbError> open_write_seq(tlvd::WriteTransaction& txn, std::string_view name,
                                                   std::source_location where) {
    return stored(txn.open_table_seq(name, where));
}

std::expected<void, DbError> create_tables(tlvd::WriteTransaction& txn) {
    for (const std::string_view name :
         {DOCS_TABLE, REV_DATA_TABLE, CHANGES_TABLE, LOCAL_DOCS_TABLE, ATTACHMENTS_TABLE, META_TABLE}) {
        // The changes table is keyed by sequence number and the others by string, so the name
        // picks the open call.
        TRY_ASSIGN(table, stored(name == CHANGES_TABLE ? txn.open_table_seq(name) : txn.open_table_str(name)));
        txn.close_table(std::move(table));
    }
    return {};
}

std::expected<void, DbError> create_tables_and_marker(tlvd::WriteTransaction& txn) {
    if (auto created = create_tables(txn); !created) return created;
    TRY_ASSIGN(marker, stored(open_marker_table(txn)));
    TRY(stored(marker.insert(tlvd::Key(FORMAT_KEY), std::string_view())));
    return {};
}

// Resetting an empty slot does nothing, so the destructor may run this again. The accessors must
// not be used afterwards, as they dereference the slots unchecked.
void WriteTables::close() {
    docs_.reset();
    rev_data_.reset();
    changes_.reset();
    attachments_.reset();
    local_docs_.reset();
}

std::expected<WriteTables, DbError> open_write_tables(tlvd::WriteTransaction& txn) {
    WriteTables tables;
    // Reverse order of opening, for a failure part-way.
    auto give_up = [&](const tlvd::TableError& error) {
        // Without these resets the destructor of `tables` would close in opening order. If changes
        // fails to open, rev_data closes, then docs; the other resets find empty slots.
        tables.local_docs_.reset();
        tables.attachments_.reset();
        tables.changes_.reset();
        tables.rev_data_.reset();
        tables.docs_.reset();
        return std::unexpected(table_error(error));
    };
    struct Slot {
        std::optional<tlvd::Table>* table;
        std::string_view name;
    };
    for (const Slot slot : {Slot{&tables.docs_, DOCS_TABLE}, Slot{&tables.rev_data_, REV_DATA_TABLE},
                            Slot{&tables.changes_, CHANGES_TABLE}, Slot{&tables.attachments_, ATTACHMENTS_TABLE},
                            Slot{&tables.local_docs_, LOCAL_DOCS_TABLE}}) {
        auto table = slot.name == CHANGES_TABLE ? txn.open_table_seq(slot.name) : txn.open_table_str(slot.name);
        if (!table) return give_up(table.error());
        slot.table->emplace(std::move(*table));
    }
    return tables;
}

}  // namespace dorvikdb
