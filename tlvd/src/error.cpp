/*
 * Builds the error values of the store and turns them into text, and ends the process on internal
 * errors. Each named constructor starts from a default object, sets kind_ and fills just the
 * fields which that kind's text needs, so kind_ decides which of the other fields mean anything.
 * The table, database and transaction errors can also wrap a StorageError under Kind::Storage, and
 * to_string then passes the inner text through with no prefix of its own.
 */
#include "error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tlvd {

// Doesn't return: the message and the source position go to stderr, then the process aborts
// without unwinding, so destructors don't run.
void fatal(std::string_view what, std::source_location where) {
    // A string_view need not end in a zero byte, so its length is passed as the precision, which
    // printf requires to be an int.
    std::fprintf(stderr, "tlvd internal error: %.*s (%s:%u)\n", static_cast<int>(what.size()), what.data(),
                 where.file_name(), static_cast<unsigned>(where.line()));
    // abort() isn't required to flush streams, so the message could be lost if stderr had been
    // given a buffer.
    std::fflush(stderr);
    std::abort();
}

// strerror may reuse its buffer on a later call, so the text is stored in the error right away.
IoError IoError::from_errno(int err) { return {err, std::strerror(err)}; }
// The code and text are fixed here and errno isn't consulted; the text is this store's own
// wording, not the system's for EBADMSG.
IoError IoError::invalid_data() { return {EBADMSG, "invalid data"}; }
IoError IoError::unexpected_eof() { return {EIO, "failed to fill whole buffer"}; }

SourcePosition SourcePosition::from(std::source_location loc) {
    return {loc.file_name(), static_cast<uint32_t>(loc.line()), static_cast<uint32_t>(loc.column())};
}

std::string SourcePosition::to_string() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

StorageError StorageError::corrupted(std::string message) {
    StorageError e;
    e.kind_ = Kind::Corrupted;
    e.message_ = std::move(message);
    return e;
}

// Keeps only the rejected length in bytes; the limit in the message comes from MAX_VALUE_GIB when
// the text is built.
StorageError StorageError::value_too_large(uint64_t length) {
    StorageError e;
    e.kind_ = Kind::ValueTooLarge;
    e.length_ = length;
    return e;
}

StorageError StorageError::io(IoError err) {
    StorageError e;
    e.kind_ = Kind::Io;
    e.io_ = std::move(err);
    return e;
}

// Carries no detail of the earlier failure, so its text can only ask for the database to be closed
// and opened again.
StorageError StorageError::previous_io() {
    StorageError e;
    e.kind_ = Kind::PreviousIo;
    return e;
}

StorageError StorageError::lock_poisoned(std::source_location where) {
    StorageError e;
    e.kind_ = Kind::LockPoisoned;
    e.position_ = SourcePosition::from(where);
    return e;
}

StorageError StorageError::misuse(std::string what) {
    StorageError e;
    e.kind_ = Kind::Misuse;
    e.message_ = std::move(what);
    return e;
}

std::string StorageError::to_string() const {
    switch (kind_) {
        case Kind::Corrupted:
            return "DB corrupted: " + message_;
        case Kind::ValueTooLarge:
            return "The value (length=" + std::to_string(length_) + ") being inserted exceeds the maximum of " +
                std::to_string(MAX_VALUE_GIB) + "GiB";
        case Kind::Io:
            return "I/O error: " + io_.text;
        case Kind::PreviousIo:
            return "Previous I/O error occurred. Please close and re-open the database.";
        case Kind::LockPoisoned:
            return "Poisoned internal lock: " + position_.to_string();
        case Kind::Misuse:
            return "Caller error: " + message_;
    }
    // Reached only if kind_ holds none of the values above. A new kind needs its own case, or its
    // text will be empty.
    return {};
}

TableError::TableError(StorageError err) : kind_(Kind::Storage), storage_(std::move(err)) {}

TableError TableError::type_mismatch(std::string table, std::string key_type, std::string value_type) {
    TableError e;
    e.kind_ = Kind::TableTypeMismatch;
    e.name_ = std::move(table);
    e.key_type_ = std::move(key_type);
    e.value_type_ = std::move(value_type);
    return e;
}

TableError TableError::is_multimap(std::string table) {
    TableError e;
    e.kind_ = Kind::TableIsMultimap;
    e.name_ = std::move(table);
    return e;
}

TableError TableError::is_not_multimap(std::string table) {
    TableError e;
    e.kind_ = Kind::TableIsNotMultimap;
    e.name_ = std::move(table);
    return e;
}

// Here name_ holds a type name, not a table name. An empty width is a valid input and is printed
// as None.
TableError TableError::definition_mismatch(std::string type_name, uint64_t alignment, std::optional<uint64_t> width) {
    TableError e;
    e.kind_ = Kind::DefinitionMismatch;
    e.name_ = std::move(type_name);
    e.alignment_ = alignment;
    e.width_ = width;
    return e;
}

TableError TableError::does_not_exist(std::string table) {
    TableError e;
    e.kind_ = Kind::TableDoesNotExist;
    e.name_ = std::move(table);
    return e;
}

TableError TableError::already_exists(std::string table) {
    TableError e;
    e.kind_ = Kind::TableAlreadyExists;
    e.name_ = std::move(table);
    return e;
}

// opened_at is the place of the earlier open that still holds the table, not of the call that
// failed.
TableError TableError::already_open(std::string table, SourcePosition opened_at) {
    TableError e;
    e.kind_ = Kind::TableAlreadyOpen;
    e.name_ = std::move(table);
    e.position_ = std::move(opened_at);
    return e;
}

std::string TableError::to_string() const {
    switch (kind_) {
        case Kind::TableTypeMismatch:
            return name_ + " is of type Table<" + key_type_ + ", " + value_type_ + ">";
        case Kind::TableIsMultimap:
            return name_ + " is a multimap table";
        case Kind::TableIsNotMultimap:
            return name_ + " is not a multimap table";
        case Kind::DefinitionMismatch:
            // For a type T stored with width 8 and alignment 1 the text ends in "(width=Some(8),
            // alignment=1)".
            return "Current definition of " + name_ + " does not match stored definition (width=" +
                (width_ ? "Some(" + std::to_string(*width_) + ")" : std::string("None")) +
                ", alignment=" + std::to_string(alignment_) + ")";
        case Kind::TableDoesNotExist:
            return "Table '" + name_ + "' does not exist";
        case Kind::TableAlreadyExists:
            return "Table '" + name_ + "' already exists";
        case Kind::TableAlreadyOpen:
            return "Table '" + name_ + "' already opened at: " + position_.to_string();
        case Kind::Storage:
            return storage_.to_string();
    }
    return {};
}

KvDatabaseError::KvDatabaseError(StorageError err) : kind_(Kind::Storage), storage_(std::move(err)) {}

KvDatabaseError KvDatabaseError::already_open() {
    KvDatabaseError e;
    e.kind_ = Kind::AlreadyOpen;
    return e;
}

KvDatabaseError KvDatabaseError::repair_aborted() {
    KvDatabaseError e;
    e.kind_ = Kind::RepairAborted;
    return e;
}

KvDatabaseError KvDatabaseError::upgrade_required(uint8_t found_version) {
    KvDatabaseError e;
    e.kind_ = Kind::UpgradeRequired;
    e.version_ = found_version;
    return e;
}

std::string KvDatabaseError::to_string() const {
    switch (kind_) {
        case Kind::AlreadyOpen:
            return "Database already open. Cannot acquire lock.";
        case Kind::RepairAborted:
            return "Database repair aborted.";
        case Kind::UpgradeRequired:
            // to_string promotes the uint8_t to int, so version 1 prints as the digit 1 and not as
            // a control character.
            return "Manual upgrade required. Expected file format version 2, but file is version " +
                std::to_string(version_);
        case Kind::Storage:
            return storage_.to_string();
    }
    return {};
}

TransactionError::TransactionError(StorageError err) : kind_(Kind::Storage), storage_(std::move(err)) {}

TransactionError TransactionError::transaction_in_use() {
    TransactionError e;
    e.kind_ = Kind::TransactionInUse;
    return e;
}

// For callers that can return only a StorageError. A wrapped error comes back as a copy with its
// kind intact; the in-use case becomes Corrupted and reads "DB corrupted: Transaction still in
// use".
StorageError TransactionError::into_storage() const {
    if (kind_ == Kind::Storage) return storage_;
    return StorageError::corrupted(to_string());
}

std::string TransactionError::to_string() const {
    if (kind_ == Kind::TransactionInUse) return "Transaction still in use";
    return storage_.to_string();
}

}  // namespace tlvd
