// Key and value types of the store, their on-disk type names, and the table
// definition record kept in the table directories.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstring>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "tree_store/page_store/base.hpp"

namespace tlvd {

using Bytes = std::span<const uint8_t>;
using MutBytes = std::span<uint8_t>;

inline Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
inline std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Orders two stored keys of one key type.
using KeyCompare = std::strong_ordering (*)(Bytes, Bytes);

// Byte order, shorter first on a common prefix. The first eight bytes are compared as one
// big-endian word, which settles most comparisons of distinct keys without a call.
inline std::strong_ordering bytewise_compare(Bytes a, Bytes b) {
    const size_t n = std::min(a.size(), b.size());
    if (n >= sizeof(uint64_t)) {
        uint64_t x, y;
        std::memcpy(&x, a.data(), sizeof x);
        std::memcpy(&y, b.data(), sizeof y);
        if constexpr (std::endian::native == std::endian::little) {
            x = std::byteswap(x);
            y = std::byteswap(y);
        }
        if (x != y) return x < y ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (n != 0) {
        const int c = std::memcmp(a.data(), b.data(), n);
        if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.size() <=> b.size();
}

std::strong_ordering u64_key_compare(Bytes a, Bytes b);
std::strong_ordering str_key_compare(Bytes a, Bytes b);
std::strong_ordering unit_key_compare(Bytes a, Bytes b);
std::strong_ordering allocator_state_key_compare(Bytes a, Bytes b);
// Shared by the page-list keys and the freed-page keys of the older format.
std::strong_ordering transaction_id_with_pagination_compare(Bytes a, Bytes b);

// Stored in the file; never renumber.
enum class TypeClassification : uint8_t { Internal = 1, UserDefined = 2 };

struct TypeName {
    TypeClassification classification = TypeClassification::Internal;
    std::string name;

    static TypeName internal(std::string n) { return {TypeClassification::Internal, std::move(n)}; }
    static TypeName user_defined(std::string n) { return {TypeClassification::UserDefined, std::move(n)}; }
    std::vector<uint8_t> to_bytes() const;
    static std::expected<TypeName, StorageError> from_bytes(Bytes bytes);
    bool operator==(const TypeName&) const = default;
};

// What a tree needs to know about one key or value type.
struct TypeSpec {
    TypeName type_name;
    std::optional<uint32_t> fixed_width;  // absent: variable width
    KeyCompare compare = nullptr;         // null for value-only types
};

namespace types {
const TypeSpec& u64();
const TypeSpec& str();
const TypeSpec& bytes();
const TypeSpec& unit();
const TypeSpec& savepoint_id();
const TypeSpec& serialized_savepoint();
const TypeSpec& allocator_state_key();
const TypeSpec& transaction_id_with_pagination();
const TypeSpec& page_list();
}  // namespace types

// The parameters every page reader, builder and mutation takes.
struct TreeSpec {
    std::optional<uint32_t> key_width;
    std::optional<uint32_t> value_width;
    KeyCompare compare = str_key_compare;

    static TreeSpec of(const TypeSpec& key, const TypeSpec& value) {
        return {key.fixed_width, value.fixed_width, key.compare};
    }
};

// Decoding a stored u64 (values and keys of fixed width 8).
std::optional<uint64_t> decode_u64(Bytes b);
// Text values must be valid UTF-8.
std::optional<std::string_view> decode_str(Bytes b);
bool is_valid_utf8(Bytes b);

// Stored in the file; never renumber (1 and 2 were the older format's kinds).
enum class TableType : uint8_t { Normal = 3, Multimap = 4 };

struct TableDefinition {
    TableType table_type = TableType::Normal;
    uint64_t table_length = 0;
    std::optional<TreeRoot> table_root;
    std::optional<uint32_t> fixed_key_size;
    std::optional<uint32_t> fixed_value_size;
    uint32_t key_alignment = 1;
    uint32_t value_alignment = 1;
    TypeName key_type;
    TypeName value_type;

    static TableDefinition make(TableType kind, std::optional<TreeRoot> root, uint64_t length, const TypeSpec& key,
                                const TypeSpec& value);

    std::vector<uint8_t> to_bytes() const;
    static std::expected<TableDefinition, StorageError> from_bytes(Bytes bytes);

    TypeName key_type_name() const { return key_type; }
    TypeName value_type_name() const { return value_type; }

    // Kind and alignment check shared by every typed open.
    static std::expected<void, TableError> check(const TableDefinition& stored, TableType kind,
                                                 std::string_view table_name);
    // The check above plus the stored type names and fixed widths.
    static std::expected<void, TableError> check_typed(const TableDefinition& stored, TableType kind,
                                                       std::string_view table_name, const TypeSpec& key,
                                                       const TypeSpec& value);
    bool operator==(const TableDefinition&) const = default;
};

// Keys of "user_pages_state": the region number, and this one for the id of the commit whose state it is.
inline constexpr uint64_t USER_PAGES_STATE_COMMIT_KEY = ~uint64_t{0};
// In "user_pages_log", a commit's lists of pages added count their chunks from 0, its lists of pages dropped
// from this index.
inline constexpr uint64_t USER_PAGES_DROPPED_INDEX = uint64_t{1} << 63;

// Definitions of the store's own tables.
struct SystemTableDefinition {
    static constexpr std::string_view ALLOCATOR_STATE = "allocator_state";
    static constexpr std::string_view PERSISTENT_SAVEPOINTS = "persistent_savepoints";
    static constexpr std::string_view NEXT_SAVEPOINT_ID = "next_savepoint_id";
    static constexpr std::string_view DATA_PAGES_ALLOCATED = "data_pages_allocated";
    static constexpr std::string_view DATA_PAGES_UNREACHABLE = "data_pages_unreachable";
    static constexpr std::string_view SYSTEM_PAGES_UNREACHABLE = "system_pages_unreachable";
    // The pages the commit of the slot wrote, under its transaction id: a recovery checks only these.
    static constexpr std::string_view COMMIT_WRITTEN_PAGES = "commit_written_pages";
    // The allocator state of the user tables' pages alone after one commit, and the pages each later commit
    // added to and dropped from the user tables: with the system trees, what a recovery rebuilds the allocator
    // from without walking the user tables. The log's newest entry names the last commit that logged; a commit
    // that did not (an older version of this library, a repair) breaks the chain and the recovery walks the
    // user tables.
    static constexpr std::string_view USER_PAGES_STATE = "user_pages_state";
    static constexpr std::string_view USER_PAGES_LOG = "user_pages_log";

    static TableDefinition new_allocator_state_table(std::optional<TreeRoot> root, uint64_t len);
    static TableDefinition new_savepoints_table(std::optional<TreeRoot> root, uint64_t len);
    static TableDefinition new_next_savepoint_table(std::optional<TreeRoot> root, uint64_t len);
    static TableDefinition new_page_list_table(std::optional<TreeRoot> root, uint64_t len);

    static std::expected<void, TableError> check_allocator_state(const TableDefinition& d, std::string_view name);
    static std::expected<void, TableError> check_savepoint_ids(const TableDefinition& d, std::string_view name);
    static std::expected<void, TableError> check_next_savepoint_id(const TableDefinition& d, std::string_view name);
    static std::expected<void, TableError> check_page_list(const TableDefinition& d, std::string_view name);
};

}  // namespace tlvd
