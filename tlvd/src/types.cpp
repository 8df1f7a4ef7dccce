/*
 * Orders raw keys, converts type names and table definitions to and from their stored bytes, and
 * checks a stored definition against the types a caller asks for. Each spec under types joins a
 * name, an optional fixed width and a comparator; a definition copies the name and width but not
 * the comparator. A stored definition is first decoded, then checked for kind, alignment, names
 * and widths. Malformed records come back as errors, while the comparators assert the shape of
 * their keys, so key sizes have to be right before a comparison.
 */
#include "types.hpp"

#include <common/text.hpp>
#include <common/try.hpp>

#include "table_definition_format.hpp"
#include "tree_store/page_list_format.hpp"
#include "tree_store/page_store/allocator_format.hpp"

#include <algorithm>
#include <cstring>

namespace tlvd {

std::strong_ordering u64_key_compare(Bytes a, Bytes b) {
    TLVD_ASSERT(a.size() == 8 && b.size() == 8, "u64 key is not 8 bytes");
    return read_u64(a, 0) <=> read_u64(b, 0);
}

// Byte order over UTF-8 is code point order, so no decoding is needed to compare.
std::strong_ordering str_key_compare(Bytes a, Bytes b) { return bytewise_compare(a, b); }

// Unit keys carry no bytes, so nothing can tell two of them apart.
std::strong_ordering unit_key_compare(Bytes, Bytes) { return std::strong_ordering::equal; }

// Orders by tag first; only two Region keys go on to compare their region numbers. Two keys with
// the same other tag are equal, whatever bytes follow the tag.
std::strong_ordering allocator_state_key_compare(Bytes a, Bytes b) {
    namespace af = allocator_format;
    TLVD_ASSERT(!a.empty() && !b.empty(), "empty allocator state key");
    const uint8_t ta = a[af::STATE_KEY_TAG_OFFSET], tb = b[af::STATE_KEY_TAG_OFFSET];
    TLVD_ASSERT(ta <= af::HIGHEST_STATE_KEY_TAG && tb <= af::HIGHEST_STATE_KEY_TAG, "unknown allocator state key tag");
    if (ta != tb) return ta <=> tb;
    if (ta != static_cast<uint8_t>(af::StateKeyTag::Region)) return std::strong_ordering::equal;
    // The size is checked only for Region keys, since no other kind has its number read.
    TLVD_ASSERT(a.size() == af::STATE_KEY_SIZE && b.size() == af::STATE_KEY_SIZE, "region key is not 5 bytes");
    return read_u32(a, af::STATE_KEY_REGION_OFFSET) <=> read_u32(b, af::STATE_KEY_REGION_OFFSET);
}

// Sorts by transaction id, then by index, so the lists of one transaction sit together in index
// order. The numbers are little-endian, so a plain byte comparison would be wrong: it would put
// 256 (00 01 ...) before 1 (01 00 ...).
std::strong_ordering transaction_id_with_pagination_compare(Bytes a, Bytes b) {
    TLVD_ASSERT(a.size() == PAGE_LIST_KEY_SIZE && b.size() == PAGE_LIST_KEY_SIZE, "page list key is not 16 bytes");
    if (auto c = read_u64(a, PAGE_LIST_KEY_ID_OFFSET) <=> read_u64(b, PAGE_LIST_KEY_ID_OFFSET); c != 0) return c;
    return read_u64(a, PAGE_LIST_KEY_INDEX_OFFSET) <=> read_u64(b, PAGE_LIST_KEY_INDEX_OFFSET);
}

// The record is one classification byte and then the text, with no length of its own, so whoever
// stores it must keep track of where it ends.
std::vector<uint8_t> TypeName::to_bytes() const {
    std::vector<uint8_t> out;
    out.reserve(TYPE_NAME_TEXT_OFFSET + name.size());
    out.push_back(static_cast<uint8_t>(classification));
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

// Takes everything after the classification byte as the name, so the caller must cut the input to
// exactly one record. An empty name is accepted.
std::expected<TypeName, StorageError> TypeName::from_bytes(Bytes bytes) {
    if (bytes.size() < TYPE_NAME_TEXT_OFFSET) return corrupted("Invalid type name record");
    const uint8_t classification = bytes[TYPE_NAME_CLASSIFICATION_OFFSET];
    // Checked before the cast below, so that a damaged byte never becomes an enum value outside
    // the two known ones.
    if (classification != static_cast<uint8_t>(TypeClassification::Internal) &&
        classification != static_cast<uint8_t>(TypeClassification::UserDefined))
        return corrupted("Invalid type name record");
    const Bytes text = bytes.subspan(TYPE_NAME_TEXT_OFFSET);
    if (!is_valid_utf8(text)) return corrupted("Type name is not valid UTF-8");
    return TypeName{static_cast<TypeClassification>(classification), std::string(as_text(text))};
}

namespace types {
namespace {
// The name and width end up in stored definitions and are compared again by check_typed, so
// changing either here makes existing tables of that type fail the check. No width means variable
// length.
TypeSpec internal(const char* name, std::optional<uint32_t> width, KeyCompare cmp) {
    return {TypeName::internal(name), width, cmp};
}
}  // namespace

const TypeSpec& u64() {
    // Built once on the first call, so the returned reference stays good for the rest of the
    // program; the other specs work the same way.
    static const TypeSpec t = internal("u64", 8, u64_key_compare);
    return t;
}
const TypeSpec& str() {
    static const TypeSpec t = internal("&str", std::nullopt, str_key_compare);
    return t;
}
const TypeSpec& bytes() {
    // Strings and raw bytes share the bytewise order and differ only in the stored name.
    static const TypeSpec t = internal("&[u8]", std::nullopt, str_key_compare);
    return t;
}
const TypeSpec& unit() {
    // Width 0 is a fixed width, not a missing one: it is stored with its flag set and does not
    // match a variable-width type.
    static const TypeSpec t = internal("()", 0, unit_key_compare);
    return t;
}
const TypeSpec& savepoint_id() {
    static const TypeSpec t = internal("tlvd::SavepointId", 8, u64_key_compare);
    return t;
}
const TypeSpec& serialized_savepoint() {
    // Without a comparator this type has no key order, so it can serve only as a value.
    static const TypeSpec t = internal("tlvd::SerializedSavepoint", std::nullopt, nullptr);
    return t;
}
const TypeSpec& allocator_state_key() {
    static const TypeSpec t =
        internal("tlvd::AllocatorStateKey", allocator_format::STATE_KEY_SIZE, allocator_state_key_compare);
    return t;
}
const TypeSpec& transaction_id_with_pagination() {
    static const TypeSpec t =
        internal("tlvd::TransactionIdWithPagination", PAGE_LIST_KEY_SIZE, transaction_id_with_pagination_compare);
    return t;
}
const TypeSpec& page_list() {
    // A value type too, so it has no comparator; its length varies with the number of pages.
    static const TypeSpec t = internal("tlvd::PageList", std::nullopt, nullptr);
    return t;
}
}  // namespace types

// Gives none for a wrong length, where u64_key_compare would assert.
std::optional<uint64_t> decode_u64(Bytes b) {
    if (b.size() != 8) return std::nullopt;
    return read_u64(b, 0);
}

bool is_valid_utf8(Bytes b) { return common::is_valid_utf8(as_text(b)); }

// The returned view does not own its text, so the bytes behind it must outlive it.
std::optional<std::string_view> decode_str(Bytes b) {
    if (!is_valid_utf8(b)) return std::nullopt;
    return as_text(b);
}

TableDefinition TableDefinition::make(TableType kind, std::optional<TreeRoot> root, uint64_t length,
                                      const TypeSpec& key, const TypeSpec& value) {
    // The two ones are the key and value alignments, the only ones that check accepts.
    return {kind, length, root, key.fixed_width, value.fixed_width, 1, 1, key.type_name, value.type_name};
}

// Writes a fixed part followed by the key and value type names. Only the key name's length is
// stored, because the value name runs to the end. For a u64 key and a &str value the names take 4
// and 5 bytes, so the stored length is 4 and the record is DEF_FIXED_PART + 9 bytes long.
std::vector<uint8_t> TableDefinition::to_bytes() const {
    const auto key_name = key_type.to_bytes();
    const auto value_name = value_type.to_bytes();
    // Zero filling matters: a missing root or width is shown by its flag staying 0, and its field
    // stays zero too.
    std::vector<uint8_t> out(DEF_FIXED_PART + key_name.size() + value_name.size(), 0);
    std::span<uint8_t> b(out);
    b[DEF_KIND_OFFSET] = static_cast<uint8_t>(table_type);
    write_u64(b, DEF_LENGTH_OFFSET, table_length);
    if (table_root) {
        b[DEF_HAS_ROOT_OFFSET] = 1;
        table_root->to_bytes(b.subspan<DEF_ROOT_OFFSET, TreeRoot::SERIALIZED_SIZE>());
    }
    if (fixed_key_size) {
        b[DEF_HAS_KEY_WIDTH_OFFSET] = 1;
        write_u32(b, DEF_KEY_WIDTH_OFFSET, *fixed_key_size);
    }
    if (fixed_value_size) {
        b[DEF_HAS_VALUE_WIDTH_OFFSET] = 1;
        write_u32(b, DEF_VALUE_WIDTH_OFFSET, *fixed_value_size);
    }
    write_u32(b, DEF_KEY_ALIGNMENT_OFFSET, key_alignment);
    write_u32(b, DEF_VALUE_ALIGNMENT_OFFSET, value_alignment);
    write_u32(b, DEF_KEY_NAME_LENGTH_OFFSET, static_cast<uint32_t>(key_name.size()));
    std::copy(key_name.begin(), key_name.end(), out.begin() + DEF_FIXED_PART);
    std::copy(value_name.begin(), value_name.end(),
              out.begin() + static_cast<ptrdiff_t>(DEF_FIXED_PART + key_name.size()));
    return out;
}

std::expected<TableDefinition, StorageError> TableDefinition::from_bytes(Bytes b) {
    if (b.empty()) return corrupted("Empty table definition");
    const uint8_t kind = b[DEF_KIND_OFFSET];
    // The kind is examined before the length, so a record of an older format gets this message
    // even when it is shorter than the fixed part.
    if (kind == DEF_OLDER_KIND_NORMAL || kind == DEF_OLDER_KIND_MULTIMAP)
        return corrupted("Table definition of an older file format");
    if (kind != static_cast<uint8_t>(TableType::Normal) && kind != static_cast<uint8_t>(TableType::Multimap))
        return corrupted("Unknown table kind in table definition");
    // Every read at a fixed offset below relies on this check, and so does the subtraction that
    // bounds the key name.
    if (b.size() < DEF_FIXED_PART) return corrupted("Table definition too short");
    TableDefinition d;
    d.table_type = static_cast<TableType>(kind);
    d.table_length = read_u64(b, DEF_LENGTH_OFFSET);
    // Any flag other than 0 counts as present, although to_bytes writes only 1.
    if (b[DEF_HAS_ROOT_OFFSET] != 0)
        d.table_root = TreeRoot::from_bytes(b.subspan<DEF_ROOT_OFFSET, TreeRoot::SERIALIZED_SIZE>());
    if (b[DEF_HAS_KEY_WIDTH_OFFSET] != 0) d.fixed_key_size = read_u32(b, DEF_KEY_WIDTH_OFFSET);
    if (b[DEF_HAS_VALUE_WIDTH_OFFSET] != 0) d.fixed_value_size = read_u32(b, DEF_VALUE_WIDTH_OFFSET);
    d.key_alignment = read_u32(b, DEF_KEY_ALIGNMENT_OFFSET);
    d.value_alignment = read_u32(b, DEF_VALUE_ALIGNMENT_OFFSET);
    const uint64_t k = read_u32(b, DEF_KEY_NAME_LENGTH_OFFSET);
    // The length comes from the file, so it is held against the bytes that remain before it is
    // used to slice. With 9 bytes left and a length of 4, the key name takes 4 and the value name
    // 5. A length that uses up everything passes here, but the empty value name then fails to
    // decode.
    if (k > b.size() - DEF_FIXED_PART) return corrupted("Table definition too short");
    TRY_ASSIGN(key_name, TypeName::from_bytes(b.subspan(DEF_FIXED_PART, k)));
    TRY_ASSIGN(value_name, TypeName::from_bytes(b.subspan(DEF_FIXED_PART + k)));
    d.key_type = std::move(key_name);
    d.value_type = std::move(value_name);
    return d;
}

namespace {
// Keeps a missing width missing instead of turning it into 0, which is a real width.
std::optional<uint64_t> widen(std::optional<uint32_t> w) { return w ? std::optional<uint64_t>(*w) : std::nullopt; }
}  // namespace

// Looks at the kind first, so opening a table as the wrong kind is reported as that and not as a
// mismatch of types. The error tells what the stored table is: a multimap opened as normal gives
// is_multimap.
std::expected<void, TableError> TableDefinition::check(const TableDefinition& stored, TableType kind,
                                                       std::string_view table_name) {
    if (stored.table_type != kind) {
        if (stored.table_type == TableType::Multimap)
            return std::unexpected(TableError::is_multimap(std::string(table_name)));
        return std::unexpected(TableError::is_not_multimap(std::string(table_name)));
    }
    // A stored alignment other than 1 is refused whatever the types are, even for callers that do
    // not name them.
    if (stored.key_alignment != 1)
        return std::unexpected(
            TableError::definition_mismatch(stored.key_type.name, stored.key_alignment, widen(stored.fixed_key_size)));
    if (stored.value_alignment != 1)
        return std::unexpected(TableError::definition_mismatch(stored.value_type.name, stored.value_alignment,
                                                               widen(stored.fixed_value_size)));
    return {};
}

// Adds the types to what check covers. Names come before widths, so a width error means that the
// type has the right name but another size, such as a stored u64 of width 4 where 8 is expected.
std::expected<void, TableError> TableDefinition::check_typed(const TableDefinition& stored, TableType kind,
                                                             std::string_view table_name, const TypeSpec& key,
                                                             const TypeSpec& value) {
    TRY(check(stored, kind, table_name));
    if (stored.key_type != key.type_name || stored.value_type != value.type_name)
        return std::unexpected(
            TableError::type_mismatch(std::string(table_name), stored.key_type.name, stored.value_type.name));
    // Both sides are optional, so a fixed width against a variable one is a mismatch as well.
    if (stored.fixed_key_size != key.fixed_width)
        return std::unexpected(
            TableError::definition_mismatch(key.type_name.name, stored.key_alignment, widen(stored.fixed_key_size)));
    if (stored.fixed_value_size != value.fixed_width)
        return std::unexpected(TableError::definition_mismatch(value.type_name.name, stored.value_alignment,
                                                               widen(stored.fixed_value_size)));
    return {};
}

// The types given here must stay the same as in check_allocator_state, or a newly made table would
// fail its own check; the other three pairs below are bound in the same way.
TableDefinition SystemTableDefinition::new_allocator_state_table(std::optional<TreeRoot> root, uint64_t len) {
    return TableDefinition::make(TableType::Normal, root, len, types::allocator_state_key(), types::bytes());
}
TableDefinition SystemTableDefinition::new_savepoints_table(std::optional<TreeRoot> root, uint64_t len) {
    return TableDefinition::make(TableType::Normal, root, len, types::savepoint_id(), types::serialized_savepoint());
}
TableDefinition SystemTableDefinition::new_next_savepoint_table(std::optional<TreeRoot> root, uint64_t len) {
    // The savepoint id is the value here, under a unit key, whereas the savepoints table uses it
    // as the key.
    return TableDefinition::make(TableType::Normal, root, len, types::unit(), types::savepoint_id());
}
TableDefinition SystemTableDefinition::new_page_list_table(std::optional<TreeRoot> root, uint64_t len) {
    return TableDefinition::make(TableType::Normal, root, len, types::transaction_id_with_pagination(),
                                 types::page_list());
}

std::expected<void, TableError> SystemTableDefinition::check_allocator_state(const TableDefinition& d,
                                                                             std::string_view name) {
    // System tables are checked as normal tables, so a stored multimap of the same name is refused
    // before its types are compared.
    return TableDefinition::check_typed(d, TableType::Normal, name, types::allocator_state_key(), types::bytes());
}
std::expected<void, TableError> SystemTableDefinition::check_savepoint_ids(const TableDefinition& d,
                                                                           std::string_view name) {
    return TableDefinition::check_typed(d, TableType::Normal, name, types::savepoint_id(),
                                        types::serialized_savepoint());
}
std::expected<void, TableError> SystemTableDefinition::check_next_savepoint_id(const TableDefinition& d,
                                                                               std::string_view name) {
    return TableDefinition::check_typed(d, TableType::Normal, name, types::unit(), types::savepoint_id());
}
std::expected<void, TableError> SystemTableDefinition::check_page_list(const TableDefinition& d,
                                                                       std::string_view name) {
    return TableDefinition::check_typed(d, TableType::Normal, name, types::transaction_id_with_pagination(),
                                        types::page_list());
}

}  // namespace tlvd
