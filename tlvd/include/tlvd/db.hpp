// The key-value store as its users see it: a database handle over one locked file, one write
// transaction at a time beside any number of read transactions, and named tables of text or
// unsigned 64-bit keys. Everything is reached through handles; the store's internals stay out of
// this header.
#pragma once

#include <tlvd/backend.hpp>
#include <tlvd/error.hpp>

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlvd {

namespace detail {
struct DatabaseCore;
struct WriteCore;
struct ReadCore;
struct TableCore;
struct ReadOnlyTableCore;
struct RangeCore;
}  // namespace detail
struct RangeEntryAt;

class KvDatabase;
class WriteTransaction;
class ReadTransaction;

// ---------------------------------------------------------------------------------------------
// Table shapes

// Key types a table can be ordered by: text keys compare byte by byte (a proper prefix first),
// u64 keys numerically. u64 keys are stored as 8 little-endian bytes.
enum class KeyType : uint8_t { Str, U64 };

// A value type as a table definition stores it.
struct ValueType {
    bool user_defined = false;
    std::string name;
    std::optional<uint32_t> fixed_width;  // none: variable width

    bool operator==(const ValueType&) const = default;
};

struct TableSchema {
    KeyType key = KeyType::Str;
    ValueType value;

    // "&str" -> "&[u8]"
    static TableSchema str_bytes();
    // "u64" -> "&[u8]"
    static TableSchema u64_bytes();
    // "&str" -> a caller-defined value type (for example an empty marker value of width 0).
    static TableSchema str_user(std::string value_type_name, std::optional<uint32_t> fixed_width);

    bool operator==(const TableSchema&) const = default;
};

// A key argument: text or an unsigned 64-bit number. It must match the table's key type.
class Key {
public:
    Key(std::string_view text) : type_(KeyType::Str), text_(text) {}  // NOLINT: implicit on purpose
    Key(const char* text) : Key(std::string_view(text)) {}            // NOLINT
    Key(const std::string& text) : Key(std::string_view(text)) {}     // NOLINT
    Key(uint64_t number);                                             // NOLINT
    template <std::integral I>
    requires(!std::same_as<I, uint64_t> && !std::same_as<I, bool> && !std::same_as<I, char>) Key(I number)
        : Key(static_cast<uint64_t>(number)) {}  // NOLINT

    KeyType type() const { return type_; }
    // The stored form of the key.
    std::span<const uint8_t> bytes() const;

private:
    KeyType type_;
    std::string_view text_;
    uint8_t number_[8] = {};
};

// One end of a key range.
class Bound {
public:
    enum class Kind : uint8_t { Included, Excluded, Unbounded };
    static Bound included(Key k) { return Bound(Kind::Included, k); }
    static Bound excluded(Key k) { return Bound(Kind::Excluded, k); }
    static Bound unbounded() { return Bound(); }

    Kind kind() const { return kind_; }
    KeyType key_type() const { return key_type_; }
    std::span<const uint8_t> bytes() const { return {key_.data(), key_.size()}; }

private:
    Bound() = default;
    Bound(Kind kind, const Key& k);
    Kind kind_ = Kind::Unbounded;
    KeyType key_type_ = KeyType::Str;
    std::vector<uint8_t> key_;
};

// ---------------------------------------------------------------------------------------------
// Values and ranges

// The bytes of a stored key or value. They stay readable while the guard lives, also after its
// transaction is gone; copy what you keep longer.
class ValueRef {
public:
    ValueRef() = default;
    ValueRef(std::shared_ptr<const void> keep, std::span<const uint8_t> bytes)
        : keep_(std::move(keep)), bytes_(bytes) {}

    std::span<const uint8_t> value_bytes() const { return bytes_; }
    // None when the bytes are not UTF-8.
    std::optional<std::string_view> value_str() const;
    // None when the bytes are not exactly 8 (little-endian u64).
    std::optional<uint64_t> value_u64() const;
    std::vector<uint8_t> to_vector() const { return {bytes_.begin(), bytes_.end()}; }

private:
    std::shared_ptr<const void> keep_;
    std::span<const uint8_t> bytes_;
};

struct RangeItem {
    ValueRef key;
    ValueRef value;
};

// An entry as the range reads it, in the range's own page (see TableRange::next_in_place).
struct RangeEntryView {
    std::span<const uint8_t> key;
    std::span<const uint8_t> value;
    // The entry's page: the same for entries of one page, while any of them is held.
    const void* page = nullptr;

    // None when the key is not exactly 8 bytes (little-endian u64).
    std::optional<uint64_t> key_u64() const;

private:
    friend class TableRange;
    const void* position_ = nullptr;  // where the range stands on the page
};

// A double-ended range in ascending key order from the front, descending from the back; the
// two ends stop when they meet.
class TableRange {
public:
    TableRange(TableRange&&) noexcept;
    TableRange& operator=(TableRange&&) noexcept;
    ~TableRange();

    StorageResult<std::optional<RangeItem>> next();
    StorageResult<std::optional<RangeItem>> next_back();
    // The same steps read in place: the entry's bytes are valid until the range steps on or goes, and hold()
    // keeps them longer. A long walk that reads most entries once then takes no count on the page per entry.
    StorageResult<std::optional<RangeEntryView>> next_in_place();
    StorageResult<std::optional<RangeEntryView>> next_back_in_place();
    // A hold on bytes of `entry`, the last one this range gave, while the range has not stepped on since.
    ValueRef hold(const RangeEntryView& entry, std::span<const uint8_t> bytes) const;
    // Moves the front on, so next() yields the first entry left whose key is not below `key`, without a search
    // from the root where the key lies near: lookups in key order walk one range instead of opening one each.
    // A key not past the front moves nothing. The key's type is the table's.
    StorageResult<void> skip_to(const Key& key);

private:
    friend class Table;
    friend class ReadOnlyTable;
    explicit TableRange(std::unique_ptr<detail::RangeCore> core);
    static RangeEntryView view_of(const RangeEntryAt& at);
    std::unique_ptr<detail::RangeCore> core_;
};

// ---------------------------------------------------------------------------------------------
// Tables

// A table opened in a write transaction. Giving it up (destruction or
// WriteTransaction::close_table) records its new root for the commit.
class Table {
public:
    Table(Table&&) noexcept;
    Table& operator=(Table&&) noexcept;
    ~Table();

    const std::string& name() const;
    const TableSchema& schema() const;
    uint64_t len() const;
    bool is_empty() const { return len() == 0; }

    StorageResult<std::optional<ValueRef>> get(Key key) const;
    // Inserts or replaces; gives the previous value. Keys or values above 3 GiB, or both
    // together above 3.75 GiB, are refused with the value-too-large error.
    StorageResult<std::optional<ValueRef>> insert(Key key, std::span<const uint8_t> value);
    StorageResult<std::optional<ValueRef>> insert(Key key, std::string_view value);
    // Gives the removed value; an absent key is no error.
    StorageResult<std::optional<ValueRef>> remove(Key key);
    // Half-open or closed ranges per the bounds.
    StorageResult<TableRange> range(const Bound& lower, const Bound& upper) const;
    StorageResult<TableRange> iter() const { return range(Bound::unbounded(), Bound::unbounded()); }
    StorageResult<std::optional<RangeItem>> last() const;

private:
    friend class WriteTransaction;
    explicit Table(std::unique_ptr<detail::TableCore> core);
    std::unique_ptr<detail::TableCore> core_;
};

// A table opened in a read transaction.
class ReadOnlyTable {
public:
    ReadOnlyTable(ReadOnlyTable&&) noexcept;
    ReadOnlyTable& operator=(ReadOnlyTable&&) noexcept;
    ~ReadOnlyTable();

    const std::string& name() const;
    const TableSchema& schema() const;
    uint64_t len() const;
    bool is_empty() const { return len() == 0; }

    StorageResult<std::optional<ValueRef>> get(Key key) const;
    StorageResult<TableRange> range(const Bound& lower, const Bound& upper) const;
    StorageResult<TableRange> iter() const { return range(Bound::unbounded(), Bound::unbounded()); }
    StorageResult<std::optional<RangeItem>> last() const;

private:
    friend class ReadTransaction;
    explicit ReadOnlyTable(std::unique_ptr<detail::ReadOnlyTableCore> core);
    std::unique_ptr<detail::ReadOnlyTableCore> core_;
};

// ---------------------------------------------------------------------------------------------
// Transactions

// The store's single write transaction. Released without commit it is rolled back: none of its
// changes persist and the write slot is free again. Table handles taken from it must be given up
// before commit.
class WriteTransaction {
public:
    WriteTransaction(WriteTransaction&&) noexcept;
    WriteTransaction& operator=(WriteTransaction&&) noexcept;
    ~WriteTransaction();

    // Opens, creating when absent, a table of the given shape.
    std::expected<Table, TableError> open_table(std::string_view name, const TableSchema& schema,
                                                std::source_location where = std::source_location::current());
    std::expected<Table, TableError> open_table_str(std::string_view name,
                                                    std::source_location where = std::source_location::current()) {
        return open_table(name, TableSchema::str_bytes(), where);
    }
    std::expected<Table, TableError> open_table_seq(std::string_view name,
                                                    std::source_location where = std::source_location::current()) {
        return open_table(name, TableSchema::u64_bytes(), where);
    }
    // Gives the table back now (the same as destroying it).
    void close_table(Table table);
    // Whether a table of that name existed; an open table cannot be deleted.
    std::expected<bool, TableError> delete_table(std::string_view name);
    StorageResult<std::vector<std::string>> list_tables() const;
    StorageResult<std::vector<std::string>> list_multimap_tables() const;
    void mark_dirty();

    // Persistent savepoints found in the file.
    StorageResult<std::vector<uint64_t>> list_persistent_savepoints();
    StorageResult<bool> delete_persistent_savepoint(uint64_t id);

    uint64_t transaction_id() const;

    // Makes every change of the transaction durable at once; after a failure nothing of it
    // persists. The transaction is finished either way.
    std::expected<void, CommitError> commit();
    // Throws every change away.
    StorageResult<void> abort();
    StorageResult<void> rollback() { return abort(); }

private:
    friend class KvDatabase;
    explicit WriteTransaction(std::shared_ptr<detail::WriteCore> core);
    detail::WriteCore& live() const;  // fatal after commit or abort
    std::shared_ptr<detail::WriteCore> core_;
};

// A stable view of the last commit at the time it began.
class ReadTransaction {
public:
    ReadTransaction(ReadTransaction&&) noexcept;
    ReadTransaction& operator=(ReadTransaction&&) noexcept;
    ~ReadTransaction();

    // A missing table gives TableError kind TableDoesNotExist.
    std::expected<ReadOnlyTable, TableError> open_table(std::string_view name, const TableSchema& schema) const;
    std::expected<ReadOnlyTable, TableError> open_table_str(std::string_view name) const {
        return open_table(name, TableSchema::str_bytes());
    }
    std::expected<ReadOnlyTable, TableError> open_table_seq(std::string_view name) const {
        return open_table(name, TableSchema::u64_bytes());
    }
    StorageResult<std::vector<std::string>> list_tables() const;
    StorageResult<std::vector<std::string>> list_multimap_tables() const;
    uint64_t transaction_id() const;

private:
    friend class KvDatabase;
    explicit ReadTransaction(std::shared_ptr<detail::ReadCore> core);
    std::shared_ptr<detail::ReadCore> core_;
};

// ---------------------------------------------------------------------------------------------
// The database handle

struct RepairProgress {
    double progress = 0.0;
    bool abort_requested = false;
};
using RepairCallback = std::function<void(RepairProgress&)>;

// What the open did to a store that was not closed cleanly.
enum class RecoveryRoad : uint8_t {
    None,          // nothing: closed cleanly
    SavedState,    // the allocator state the last commit saved
    WrittenPages,  // checked the pages the last commit wrote, and rebuilt the allocators from the branch pages
    FullWalk,      // checked every page, and rebuilt the allocators: the last commit listed nothing it wrote
    // checked the pages the last commit wrote, and rebuilt the allocators from the state of the user tables' pages
    // a recent commit saved and the pages each commit since added and dropped: reads no user table
    PageLog,
};

class KvDatabaseBuilder {
public:
    KvDatabaseBuilder();

    // Splits a total cache budget nine to one between read cache and write buffer. Left at its
    // default, the write buffer may also take the part of the read cache's budget the read cache
    // does not hold, so a large transaction writes no page out before its commit while the two
    // together stay within the total; sizes set here are kept as they are.
    KvDatabaseBuilder& set_cache_size(uint64_t total_bytes);
    KvDatabaseBuilder& set_read_cache_size(uint64_t bytes);
    KvDatabaseBuilder& set_write_buffer_size(uint64_t bytes);
    // For files this open initialises.
    KvDatabaseBuilder& set_page_size(uint64_t bytes);
    KvDatabaseBuilder& set_region_size(uint64_t bytes);
    KvDatabaseBuilder& clear_region_size() {
        region_size_.reset();
        return *this;
    }
    KvDatabaseBuilder& set_new_file_format_v3(bool v3);
    KvDatabaseBuilder& set_repair_callback(RepairCallback callback);
    // Read-only: no byte of the file is written, not even by a recovery (a file that was not closed cleanly
    // is read from its last good commit and repaired by the next read-write open); write transactions are
    // refused; create opens an existing file only. Other read-only openers may share the file, a writer not.
    KvDatabaseBuilder& set_read_only(bool read_only);

    // Opens the file read-write, creating it when missing (never truncating), locks it and
    // opens the store; an empty file becomes a new store.
    std::expected<KvDatabase, KvDatabaseError> create(const std::filesystem::path& path) const;
    // Opens an existing file without creating or initialising anything.
    std::expected<KvDatabase, KvDatabaseError> open(const std::filesystem::path& path) const;

    uint64_t page_size() const { return page_size_; }
    const std::optional<uint64_t>& region_size() const { return region_size_; }
    uint64_t read_cache_size() const { return read_cache_size_; }
    uint64_t write_buffer_size() const { return write_buffer_size_; }
    bool write_buffer_borrows_idle_read_cache() const { return write_buffer_borrows_; }
    bool new_file_format_v3() const { return new_file_format_v3_; }
    const RepairCallback& repair_callback() const { return repair_callback_; }
    bool read_only() const { return read_only_; }

private:
    uint64_t page_size_ = 4096;
    std::optional<uint64_t> region_size_;
    uint64_t read_cache_size_;
    uint64_t write_buffer_size_;
    bool write_buffer_borrows_ = true;  // until a size is set
    bool new_file_format_v3_ = false;
    RepairCallback repair_callback_;
    bool read_only_ = false;
};

// One open store file. Thread-safe: transactions may be begun from any thread. Releasing the
// handle (or close) commits a last transaction that saves the allocator state, so the next open
// needs no repair; it waits for a live write transaction to end first, so end yours before.
// Transactions and tables may outlive the handle; the file closes when the last of them goes.
class KvDatabase {
public:
    // KvDatabaseBuilder defaults, then create.
    static std::expected<KvDatabase, KvDatabaseError> create(const std::filesystem::path& path);
    static KvDatabaseBuilder builder() { return KvDatabaseBuilder(); }
    // Opens a store over any backend (tests use memory and fault-injecting ones). The backend
    // must already be exclusive to this handle.
    static std::expected<KvDatabase, KvDatabaseError> open_with_backend(std::unique_ptr<StoreBackend> backend,
                                                                        bool allow_initialize,
                                                                        const KvDatabaseBuilder& options);

    KvDatabase(KvDatabase&&) noexcept;
    KvDatabase& operator=(KvDatabase&&) noexcept;
    ~KvDatabase();

    // Blocks while another write transaction is live. Fails at once after an I/O failure.
    std::expected<WriteTransaction, TransactionError> begin_write() const;
    std::expected<ReadTransaction, TransactionError> begin_read() const;

    // Checks the checksums of every tree reachable from the last commit, that no page is named twice,
    // and that the allocator state hands out exactly the pages those trees and the page lists use (so
    // that a file it passes opens, reads and commits cleanly). Waits for the write slot like begin_write.
    StorageResult<bool> verify() const;
    RecoveryRoad recovery_road() const;
    // The close of the destructor, run now. The handle is empty afterwards.
    void close();
    bool is_open() const { return core_ != nullptr; }
    // Expires once the file is closed (its close written, its lock let go): after this handle and every
    // transaction and value still reading from it have gone, on whichever thread let go last.
    std::weak_ptr<const void> closed_watch() const;

private:
    explicit KvDatabase(std::shared_ptr<detail::DatabaseCore> core);
    std::shared_ptr<detail::DatabaseCore> core_;
};

}  // namespace tlvd
