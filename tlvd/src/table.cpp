/*
 * Puts the table handles on top of the B-tree: a call checks the key or bound type against the
 * schema, runs the tree operation and wraps what comes back in a ValueRef, which pairs the bytes
 * with a hold on the page or guard they lie in. Writable tables also ask usable() before an
 * operation reaches the tree, and their destructor hands the tree's root to the transaction.
 * Ranges of both table kinds run on one RangeCore, made from the transaction or the ticket, the
 * key type and the iterator. A wrong key type trips an assertion, while use after the
 * transaction's end comes back as a misuse error.
 */
#include "table.hpp"

#include "tree_store/table_tree_base.hpp"

#include <common/try.hpp>

namespace tlvd {

namespace {

RangeBound to_range_bound(const Bound& b) {
    switch (b.kind()) {
        case Bound::Kind::Included:
            return RangeBound::included(b.bytes());
        case Bound::Kind::Excluded:
            return RangeBound::excluded(b.bytes());
        case Bound::Kind::Unbounded:
            break;
    }
    return RangeBound::unbounded();
}

void check_key(const TableSchema& schema, KeyType type) {
    TLVD_ASSERT(schema.key == type, "key of the wrong type for this table");
}

// An unbounded end has no key, so there is no type to compare and it fits every table.
void check_bound(const TableSchema& schema, const Bound& b) {
    if (b.kind() != Bound::Kind::Unbounded) check_key(schema, b.key_type());
}

// A guard that has a page buffer gives that buffer to the ValueRef directly. Otherwise the guard
// itself moves to the heap, and its bytes are asked for only after the move, because a span taken
// earlier could point into the guard's old place.
ValueRef guard_ref(ValueGuard guard) {
    if (auto buffer = guard.page_buffer()) return ValueRef(std::move(buffer), guard.value_bytes());
    auto held = std::make_shared<ValueGuard>(std::move(guard));
    const auto bytes = held->value_bytes();
    return ValueRef(std::move(held), bytes);
}

// Keeps three outcomes apart: an error passes through, an absent value becomes an empty optional,
// and a guard becomes a ValueRef.
StorageResult<std::optional<ValueRef>> to_ref(StorageResult<std::optional<ValueGuard>> r) {
    TRY(r);
    if (!*r) return std::optional<ValueRef>{};
    return std::optional<ValueRef>(guard_ref(std::move(**r)));
}

StorageResult<std::optional<RangeItem>> to_item(StorageResult<std::optional<RangeEntry>> r) {
    TRY(r);
    if (!*r) return std::optional<RangeItem>{};
    // The entry's hold on its page passes to the value; only the key takes another.
    const Bytes key = (*r)->key(), value = (*r)->value();
    // Both spans are taken before this line because the entry gives up its page here; the buffer
    // then keeps their bytes alive.
    SharedPageBuffer buffer = std::move((*r)->page).take_buffer();
    // Braced initialisers run left to right, so the key takes its copy of the buffer before the
    // value moves it away.
    return std::optional<RangeItem>(RangeItem{ValueRef(buffer, key), ValueRef(std::move(buffer), value)});
}

StorageResult<std::optional<RangeItem>> to_last(StorageResult<std::optional<std::pair<ValueGuard, ValueGuard>>> r) {
    TRY(r);
    if (!*r) return std::optional<RangeItem>{};
    return std::optional<RangeItem>(RangeItem{guard_ref(std::move((*r)->first)), guard_ref(std::move((*r)->second))});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shapes, keys and bounds

TableSchema TableSchema::str_bytes() { return {KeyType::Str, ValueType{false, "&[u8]", std::nullopt}}; }
TableSchema TableSchema::u64_bytes() { return {KeyType::U64, ValueType{false, "&[u8]", std::nullopt}}; }
// A fixed width given here is enforced by Table::insert: with 8, a value of 7 bytes trips its
// assertion. Without one, only the insert limits bound the size.
TableSchema TableSchema::str_user(std::string value_type_name, std::optional<uint32_t> fixed_width) {
    return {KeyType::Str, ValueType{true, std::move(value_type_name), fixed_width}};
}

Key::Key(uint64_t number) : type_(KeyType::U64) { write_u64(number_, 0, number); }

// For a number the span points into the Key object itself, so it must not outlive that object.
std::span<const uint8_t> Key::bytes() const {
    if (type_ == KeyType::U64) return {number_, sizeof number_};
    return as_bytes(text_);
}

// The type is kept beside the bytes, which alone could not tell check_bound whether the bound fits
// the table.
Bound::Bound(Kind kind, const Key& k) : kind_(kind), key_type_(k.type()), key_(k.bytes().begin(), k.bytes().end()) {}

std::optional<std::string_view> ValueRef::value_str() const { return decode_str(bytes_); }
std::optional<uint64_t> ValueRef::value_u64() const { return decode_u64(bytes_); }
std::optional<uint64_t> RangeEntryView::key_u64() const { return decode_u64(key); }

// ---------------------------------------------------------------------------------------------
// Ranges

TableRange::TableRange(std::unique_ptr<detail::RangeCore> core) : core_(std::move(core)) {}
TableRange::TableRange(TableRange&&) noexcept = default;
TableRange& TableRange::operator=(TableRange&&) noexcept = default;
TableRange::~TableRange() = default;

StorageResult<std::optional<RangeItem>> TableRange::next() { return to_item(core_->iter.next()); }
StorageResult<std::optional<RangeItem>> TableRange::next_back() { return to_item(core_->iter.next_back()); }
// The view takes no hold: its page and position are plain pointers, good only while the range
// stands on this entry. Use hold() for bytes needed longer.
RangeEntryView TableRange::view_of(const RangeEntryAt& at) {
    RangeEntryView view;
    view.key = at.key();
    view.value = at.value();
    view.page = at.page->buffer().get();
    view.position_ = at.page;
    return view;
}

// The argument of next_at picks the end: true takes from the front, false from the back.
StorageResult<std::optional<RangeEntryView>> TableRange::next_in_place() {
    TRY_ASSIGN(at, core_->iter.next_at(true));
    if (!at) return std::optional<RangeEntryView>{};
    return std::optional<RangeEntryView>(view_of(*at));
}
StorageResult<std::optional<RangeEntryView>> TableRange::next_back_in_place() {
    TRY_ASSIGN(at, core_->iter.next_at(false));
    if (!at) return std::optional<RangeEntryView>{};
    return std::optional<RangeEntryView>(view_of(*at));
}
// Call this before the range moves again, and only with bytes inside the entry's page, since that
// page's buffer is all the result keeps alive.
ValueRef TableRange::hold(const RangeEntryView& entry, std::span<const uint8_t> bytes) const {
    // The view's page is the position the range stands on, which has not moved since.
    return ValueRef(static_cast<const PageImpl*>(entry.position_)->buffer(), bytes);
}

// The iterator receives bare bytes, so the key type stored when the range was made is compared
// here.
StorageResult<void> TableRange::skip_to(const Key& key) {
    TLVD_ASSERT(core_->key_type == key.type(), "key of the wrong type for this table");
    return core_->iter.skip_to(key.bytes());
}

// ---------------------------------------------------------------------------------------------
// Writable tables

StorageResult<void> detail::TableCore::usable() const {
    if (!detached) return {};
    return std::unexpected(StorageError::misuse("Table used after its transaction ended"));
}

Table::Table(std::unique_ptr<detail::TableCore> core) : core_(std::move(core)) {}
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&& other) noexcept {
    if (this != &other) {
        // The temporary takes the old core, and its destructor closes that table at the end of
        // this block; assigning over core_ directly would discard the root unreported. Without the
        // self-assignment test, the table would close itself and be left with no core.
        Table dropped(std::move(*this));
        core_ = std::move(other.core_);
    }
    return *this;
}
Table::~Table() {
    // A moved-from handle has no core, and a detached one must not call into its transaction.
    if (!core_ || core_->detached) return;
    core_->txn->close_table(core_->name, core_->tree.root());
}

const std::string& Table::name() const { return core_->name; }
const TableSchema& Table::schema() const { return core_->schema; }
// A tree without a root counts as zero entries.
uint64_t Table::len() const { return core_->tree.root() ? core_->tree.root()->length : 0; }

StorageResult<std::optional<ValueRef>> Table::get(Key key) const {
    check_key(core_->schema, key.type());
    TRY(core_->usable());
    return to_ref(core_->tree.get(key.bytes()));
}

StorageResult<std::optional<ValueRef>> Table::insert(Key key, std::span<const uint8_t> value) {
    check_key(core_->schema, key.type());
    TRY(core_->usable());
    // Checked before the tree is touched, so a refused insert leaves it unchanged.
    TRY(check_insert_limits(key.bytes().size(), value.size()));
    const auto width = core_->schema.value.fixed_width;
    TLVD_ASSERT(!width || *width == value.size(), "value of the wrong width for this table");
    return to_ref(core_->tree.insert(key.bytes(), value));
}

StorageResult<std::optional<ValueRef>> Table::insert(Key key, std::string_view value) {
    return insert(key, as_bytes(value));
}

StorageResult<std::optional<ValueRef>> Table::remove(Key key) {
    check_key(core_->schema, key.type());
    TRY(core_->usable());
    return to_ref(core_->tree.remove(key.bytes()));
}

StorageResult<TableRange> Table::range(const Bound& lower, const Bound& upper) const {
    check_bound(core_->schema, lower);
    check_bound(core_->schema, upper);
    TRY(core_->usable());
    TRY_ASSIGN(it, core_->tree.range(to_range_bound(lower), to_range_bound(upper)));
    return TableRange(
        std::make_unique<detail::RangeCore>(detail::RangeCore{core_->txn, core_->schema.key, std::move(it)}));
}

StorageResult<std::optional<RangeItem>> Table::last() const {
    TRY(core_->usable());
    return to_last(core_->tree.last_entry());
}

// ---------------------------------------------------------------------------------------------
// Read-only tables

StorageResult<std::optional<ValueRef>> detail::ReadOnlyTableCore::get(Bytes key) const {
    // Takes raw bytes and checks no type; ReadOnlyTable::get does that first.
    TRY_ASSIGN(found, tree.find(key));
    if (!found) return std::optional<ValueRef>{};
    // The leaf's hold passes to the value as it is.
    return std::optional<ValueRef>(ValueRef(std::move(found->leaf).take_buffer(), found->value));
}

ReadOnlyTable::ReadOnlyTable(std::unique_ptr<detail::ReadOnlyTableCore> core) : core_(std::move(core)) {}
ReadOnlyTable::ReadOnlyTable(ReadOnlyTable&&) noexcept = default;
ReadOnlyTable& ReadOnlyTable::operator=(ReadOnlyTable&&) noexcept = default;
ReadOnlyTable::~ReadOnlyTable() = default;

const std::string& ReadOnlyTable::name() const { return core_->name; }
const TableSchema& ReadOnlyTable::schema() const { return core_->schema; }
uint64_t ReadOnlyTable::len() const { return core_->tree.root() ? core_->tree.root()->length : 0; }

StorageResult<std::optional<ValueRef>> ReadOnlyTable::get(Key key) const {
    check_key(core_->schema, key.type());
    return core_->get(key.bytes());
}

StorageResult<TableRange> ReadOnlyTable::range(const Bound& lower, const Bound& upper) const {
    check_bound(core_->schema, lower);
    check_bound(core_->schema, upper);
    TRY_ASSIGN(it, core_->tree.range(to_range_bound(lower), to_range_bound(upper)));
    // The ticket takes the place that the transaction has in a writable table's range.
    return TableRange(
        std::make_unique<detail::RangeCore>(detail::RangeCore{core_->ticket, core_->schema.key, std::move(it)}));
}

StorageResult<std::optional<RangeItem>> ReadOnlyTable::last() const { return to_last(core_->tree.last_entry()); }

}  // namespace tlvd
