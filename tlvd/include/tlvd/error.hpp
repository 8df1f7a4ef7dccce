// Shared interface: the error values of the key-value store, used by every layer of tlvd.
// Errors are values; a broken internal invariant of the store is fatal (tlvd::fatal).
#pragma once

#include <tlvd/backend.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tlvd {

// Ends the program with a message naming the broken invariant. Only for state the store
// produced itself; data read from the file must give StorageError::corrupted instead.
[[noreturn]] void fatal(std::string_view what, std::source_location where = std::source_location::current());

#define TLVD_ASSERT(cond, what)     \
    do {                            \
        if (!(cond)) [[unlikely]] { \
            ::tlvd::fatal(what);    \
        }                           \
    } while (false)

struct SourcePosition {
    std::string file;
    uint32_t line = 0;
    uint32_t column = 0;

    static SourcePosition from(std::source_location loc);
    std::string to_string() const;  // file:line:column
    bool operator==(const SourcePosition&) const = default;
};

inline constexpr uint64_t MAX_VALUE_GIB = 3;

class StorageError {
public:
    // Misuse: the caller used a handle the store no longer serves (a table after its transaction
    // ended); the file and the disk are fine.
    enum class Kind : uint8_t { Corrupted, ValueTooLarge, Io, PreviousIo, LockPoisoned, Misuse };

    static StorageError corrupted(std::string message);
    static StorageError value_too_large(uint64_t length);
    static StorageError io(IoError err);
    static StorageError previous_io();
    static StorageError lock_poisoned(std::source_location where = std::source_location::current());
    static StorageError misuse(std::string what);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }       // Corrupted, Misuse
    uint64_t length() const { return length_; }                   // ValueTooLarge
    const IoError& io_error() const { return io_; }               // Io
    const SourcePosition& position() const { return position_; }  // LockPoisoned

    std::string to_string() const;
    bool operator==(const StorageError&) const = default;

private:
    Kind kind_ = Kind::Corrupted;
    std::string message_;
    uint64_t length_ = 0;
    IoError io_;
    SourcePosition position_;
};

class TableError {
public:
    enum class Kind : uint8_t {
        TableTypeMismatch,
        TableIsMultimap,
        TableIsNotMultimap,
        DefinitionMismatch,
        TableDoesNotExist,
        TableAlreadyExists,
        TableAlreadyOpen,
        Storage,
    };

    static TableError type_mismatch(std::string table, std::string key_type, std::string value_type);
    static TableError is_multimap(std::string table);
    static TableError is_not_multimap(std::string table);
    static TableError definition_mismatch(std::string type_name, uint64_t alignment, std::optional<uint64_t> width);
    static TableError does_not_exist(std::string table);
    static TableError already_exists(std::string table);
    static TableError already_open(std::string table, SourcePosition opened_at);
    TableError(StorageError err);  // NOLINT: wrapping is implicit on purpose

    Kind kind() const { return kind_; }
    const std::string& table() const { return name_; }
    const StorageError& storage() const { return storage_; }
    std::string to_string() const;
    bool operator==(const TableError&) const = default;

private:
    TableError() = default;
    Kind kind_ = Kind::Storage;
    std::string name_;  // table name, or the type name for DefinitionMismatch
    std::string key_type_;
    std::string value_type_;
    uint64_t alignment_ = 0;
    std::optional<uint64_t> width_;
    SourcePosition position_;
    StorageError storage_;
};

class KvDatabaseError {
public:
    enum class Kind : uint8_t { AlreadyOpen, RepairAborted, UpgradeRequired, Storage };

    static KvDatabaseError already_open();
    static KvDatabaseError repair_aborted();
    static KvDatabaseError upgrade_required(uint8_t found_version);
    KvDatabaseError(StorageError err);  // NOLINT

    Kind kind() const { return kind_; }
    uint8_t found_version() const { return version_; }
    const StorageError& storage() const { return storage_; }
    std::string to_string() const;
    bool operator==(const KvDatabaseError&) const = default;

private:
    KvDatabaseError() = default;
    Kind kind_ = Kind::Storage;
    uint8_t version_ = 0;
    StorageError storage_;
};

class TransactionError {
public:
    enum class Kind : uint8_t { Storage, TransactionInUse };
    TransactionError(StorageError err);  // NOLINT
    static TransactionError transaction_in_use();

    Kind kind() const { return kind_; }
    const StorageError& storage() const { return storage_; }
    StorageError into_storage() const;
    std::string to_string() const;
    bool operator==(const TransactionError&) const = default;

private:
    TransactionError() = default;
    Kind kind_ = Kind::Storage;
    StorageError storage_;
};

class CommitError {
public:
    CommitError(StorageError err) : storage_(std::move(err)) {}  // NOLINT
    const StorageError& storage() const { return storage_; }
    std::string to_string() const { return storage_.to_string(); }
    bool operator==(const CommitError&) const = default;

private:
    StorageError storage_;
};

template <class T>
using StorageResult = std::expected<T, StorageError>;

// Corruption found while decoding bytes read from the file.
inline std::unexpected<StorageError> corrupted(std::string message) {
    return std::unexpected(StorageError::corrupted(std::move(message)));
}

}  // namespace tlvd
