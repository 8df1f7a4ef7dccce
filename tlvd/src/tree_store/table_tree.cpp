/*
 * Maintains a directory tree that maps table names to encoded definitions, and the page lists and
 * system tables built on it. Changed table roots are first staged in memory; lookups through
 * TableDirectory lay them over the stored definitions, and a flush finalizes their checksums and
 * writes them into the directory tree. That order matters: table roots must be final before the
 * directory's own checksums are computed. Freed pages gather in a shared list under a lock and are
 * filed in chunks as page lists. The system-table routines that write their roots in place require
 * that no staged updates are pending.
 */
#include "tree_store/table_tree.hpp"

#include <common/try.hpp>

#include "tree_store/page_store/page_manager.hpp"

#include <exception>

namespace tlvd {

namespace {

// An empty tree or an unknown name gives an empty optional, not an error. A name that exists with
// another kind of table is an error from the check.
DefinitionLookup lookup(const ReadOnlyBtree& tree, std::string_view name, TableType kind) {
    if (!tree.root()) return std::optional<TableDefinition>{};
    TRY_ASSIGN(found, tree.get(as_bytes(name)));
    if (!found) return std::optional<TableDefinition>{};
    TRY_ASSIGN(def, TableDefinition::from_bytes(found->value_bytes()));
    TRY(TableDefinition::check(def, kind, name));
    return std::optional<TableDefinition>(std::move(def));
}

std::expected<void, TableError> check_types(const TableDefinition& def, TableType kind, std::string_view name,
                                            const TypeSpec& key, const TypeSpec& value) {
    return TableDefinition::check_typed(def, kind, name, key, value);
}

// Decodes the definition of each entry before comparing its kind, so one malformed definition
// fails the listing even if it belongs to the other kind.
StorageResult<std::vector<std::string>> list_entries(RangeIter range, TableType kind) {
    std::vector<std::string> names;
    auto r = for_each_entry(std::move(range), [&](const RangeEntry& entry) -> StorageResult<void> {
        TRY_ASSIGN(def, TableDefinition::from_bytes(entry.value()));
        if (def.table_type == kind) names.emplace_back(as_text(entry.key()));
        return {};
    });
    TRY(r);
    return names;
}

}  // namespace

// Ends at the first error from the range or from the callback. A callback cannot end the walk
// early with success; it has to return at once for the remaining entries, as the one in verify_all
// does.
StorageResult<void> for_each_entry(RangeIter range, const std::function<StorageResult<void>(const RangeEntry&)>& fn) {
    while (true) {
        TRY_ASSIGN(entry, range.next());
        if (!entry) return {};
        TRY(fn(*entry));
    }
}

// The index tells apart the chunks of one transaction, so a caller must not use the same id and
// index twice in a tree.
std::array<uint8_t, PAGE_LIST_KEY_SIZE> page_list_key(TransactionId id, uint64_t index) {
    std::array<uint8_t, PAGE_LIST_KEY_SIZE> key{};
    write_u64(key, PAGE_LIST_KEY_ID_OFFSET, id);
    write_u64(key, PAGE_LIST_KEY_INDEX_OFFSET, index);
    return key;
}

std::optional<std::vector<PageNumber>> decode_page_list(Bytes value) {
    if (value.size() < PAGE_LIST_PAGES_OFFSET) return std::nullopt;
    const size_t n = read_u16(value, PAGE_LIST_COUNT_OFFSET);
    // A longer value is accepted on purpose: file_page_list_chunk reserves room for the full
    // capacity even when it has fewer pages to store, and the count says how many entries are
    // valid.
    if (value.size() < page_list_entry_offset(n)) return std::nullopt;
    std::vector<PageNumber> pages;
    pages.reserve(n);
    for (size_t i = 0; i < n; ++i) pages.push_back(PageNumber::from_u64(read_u64(value, page_list_entry_offset(i))));
    return pages;
}

StorageResult<std::vector<PageNumber>> read_page_list(Bytes value) {
    auto pages = decode_page_list(value);
    if (!pages) return corrupted("Page list shorter than its count");
    return std::move(*pages);
}

// ---------------------------------------------------------------------------------------------
// Views

StorageResult<TableDirectoryView> TableDirectoryView::make(std::optional<TreeRoot> root, ReadSource source,
                                                           TransactionTicket ticket, std::shared_ptr<PageStore> mem) {
    // Kept as the result and moved from in place: a local copy trips a false uninitialised warning.
    auto tree = ReadOnlyBtree::make(root, directory_spec(), source, std::move(ticket), std::move(mem));
    TRY(tree);
    return TableDirectoryView(std::move(*tree));
}

DefinitionLookup TableDirectoryView::get_table(std::string_view name, TableType kind) const {
    return lookup(tree_, name, kind);
}

DefinitionLookup TableDirectoryView::get_table_typed(std::string_view name, TableType kind, const TypeSpec& key,
                                                     const TypeSpec& value) const {
    auto found = get_table(name, kind);
    // Errors and missing tables pass through unchanged; the types are compared only once a
    // definition of the right kind was found.
    if (!found || !*found) return found;
    TRY(check_types(**found, kind, name, key, value));
    return found;
}

StorageResult<std::vector<std::string>> TableDirectoryView::list_by_kind(TableType kind) const {
    TRY_ASSIGN(range, tree_.range(RangeBound::unbounded(), RangeBound::unbounded()));
    return list_entries(std::move(range), kind);
}

// ---------------------------------------------------------------------------------------------
// Writable directory

TableDirectory::TableDirectory(std::optional<TreeRoot> root, TransactionTicket ticket, std::shared_ptr<PageStore> mem,
                               SharedFreedPages freed, SharedPageTracker tracker, SharedMutationState state)
    : tree_(root, directory_spec(), mem, ticket, freed, tracker, state),
      ticket_(std::move(ticket)),
      mem_(std::move(mem)),
      freed_(std::move(freed)),
      tracker_(std::move(tracker)),
      state_(std::move(state)) {}

// Requires the tracker to be emptied first, through flush_and_finalize or clear_pending_updates.
// The check is skipped during exception unwinding, when neither may have run, and for a null
// tracker_, which is what moving from the pointer leaves.
TableDirectory::~TableDirectory() {
    if (std::uncaught_exceptions() > 0 || !tracker_) return;
    std::lock_guard lock(tracker_->mu);
    TLVD_ASSERT(tracker_->policy.pages().empty(), "table directory released while its page tracker holds pages");
}

// The tree shares the directory's freed list, page tracker and mutation state. Its new root is not
// noted here: the caller has to stage it or write it into the definition.
WritableBtree TableDirectory::open_tree(std::optional<TreeRoot> root, TreeSpec spec) const {
    return WritableBtree(root, spec, mem_, ticket_, freed_, tracker_, state_);
}

// Starts from the current root of tree_, so it sees definitions inserted in this transaction. It
// does not see staged roots, which is why the lookups below call apply_pending on the result.
StorageResult<TableDirectoryView> TableDirectory::view() const {
    return TableDirectoryView::make(tree_.root(), ReadSource::Latest, ticket_, mem_);
}

void TableDirectory::apply_pending(std::string_view name, TableDefinition& def) const {
    if (pending_.empty()) return;
    auto it = pending_.find(std::string(name));
    if (it == pending_.end()) return;
    def.table_root = it->second.first;
    def.table_length = it->second.second;
}

DefinitionLookup TableDirectory::get_table(std::string_view name, TableType kind) const {
    TRY_ASSIGN(v, view());
    auto found = v.get_table(name, kind);
    if (found && *found) apply_pending(name, **found);
    return found;
}

DefinitionLookup TableDirectory::get_table_typed(std::string_view name, TableType kind, const TypeSpec& key,
                                                 const TypeSpec& value) const {
    TRY_ASSIGN(v, view());
    auto found = v.get_table_typed(name, kind, key, value);
    if (found && *found) apply_pending(name, **found);
    return found;
}

std::expected<TableDefinition, TableError> TableDirectory::open_or_create(std::string_view name, TableType kind,
                                                                          const TypeSpec& key, const TypeSpec& value) {
    TRY_ASSIGN(found, get_table_typed(name, kind, key, value));
    if (found) return std::move(*found);
    // The definition goes into the tree at once, without a root, because flush_pending_updates
    // insists on finding an entry for each staged name.
    TableDefinition def = TableDefinition::make(kind, std::nullopt, 0, key, value);
    const auto bytes = def.to_bytes();
    TRY(tree_.insert(as_bytes(name), bytes));
    return def;
}

std::expected<bool, TableError> TableDirectory::delete_table(std::string_view name, TableType kind) {
    // The lookup includes a staged root, so the pages marked below are those of the table's
    // current tree and not of the one last written to the directory.
    TRY_ASSIGN(found, get_table(name, kind));
    if (!found) return false;
    {
        // The scope ends before tree_.remove, because tree_ was given the same freed list and may
        // need to add pages to it.
        std::lock_guard lock(freed_->mu);
        auto marked = mark_table_pages(*found, mem_, [&](PageNumber pn) -> StorageResult<void> {
            freed_->pages.push_back(pn);
            return {};
        });
        TRY(marked);
    }
    // A staged update left behind would make the next flush look for the removed entry and trip
    // its assertion.
    pending_.erase(std::string(name));
    TRY_ASSIGN(removed, tree_.remove(as_bytes(name)));
    return removed.has_value();
}

// A later update for the same name replaces the earlier one, so a flush writes only the last root.
void TableDirectory::stage_root_update(std::string_view name, std::optional<TreeRoot> root, uint64_t length) {
    pending_.insert_or_assign(std::string(name), std::pair{root, length});
}

StorageResult<void> TableDirectory::flush_pending_updates() {
    // The updates are taken out up front; if a step below fails, the remaining ones are gone and
    // cannot be flushed again. A moved-from map has unspecified contents, hence the explicit
    // clear.
    auto updates = std::move(pending_);
    pending_.clear();
    for (auto& [name, update] : updates) {
        auto& [new_root, new_length] = update;
        TRY_ASSIGN(stored, tree_.get(as_bytes(name)));
        TLVD_ASSERT(stored.has_value(), "a staged table is missing from its directory");
        auto def = TableDefinition::from_bytes(stored->value_bytes());
        // Lets go of the stored value before the insert below changes the tree it was read from;
        // def is already decoded.
        stored.reset();
        TRY(def);
        if (def->table_root == new_root) continue;
        std::optional<TreeRoot> root = new_root;
        // A multimap has its own routine for finalizing. A normal table is finalized only if its
        // root page is uncommitted; otherwise the checksum it already carries is kept.
        if (def->table_type == TableType::Multimap) {
            TRY_ASSIGN(fin, MultimapTable::finalize_checksums(root, def->fixed_key_size, def->fixed_value_size, mem_));
            root = fin;
        } else if (root && mem_->uncommitted(root->root)) {
            TRY_ASSIGN(sum, Btree(root, def->fixed_key_size, def->fixed_value_size, mem_).finalize_dirty(root->root));
            root->checksum = sum;
        }
        def->table_root = root;
        def->table_length = new_length;
        TRY(tree_.insert(as_bytes(name), def->to_bytes()));
    }
    return {};
}

// May be called again after closing: the second call returns early and leaves `out` untouched.
void TableDirectory::close_tracker(bool keep, std::unordered_set<PageNumber>* out) {
    std::lock_guard lock(tracker_->mu);
    if (tracker_->policy.mode() == PageTrackingPolicy::Mode::Closed) return;
    auto pages = tracker_->policy.close();
    if (keep && out) *out = std::move(pages);
}

// Staged roots are flushed first because that inserts into tree_, whose checksums are finalized
// next. Only then is the tracker closed, as both steps can still allocate pages. A failure in
// either step closes the tracker as well and discards its pages.
StorageResult<TableDirectory::Finalized> TableDirectory::flush_and_finalize() {
    auto fail_closed = [&](const StorageError& e) -> StorageResult<Finalized> {
        close_tracker(false, nullptr);
        return std::unexpected(e);
    };
    if (auto r = flush_pending_updates(); !r) return fail_closed(r.error());
    auto root = tree_.finalize_checksums();
    if (!root) return fail_closed(root.error());
    Finalized out;
    out.root = *root;
    {
        std::lock_guard lock(tracker_->mu);
        TLVD_ASSERT(tracker_->policy.mode() != PageTrackingPolicy::Mode::Closed, "Page tracker is closed");
        // Held pages are taken while the policy is still open, since close() ends it.
        out.held = tracker_->policy.take_held();
        out.allocated = tracker_->policy.close();
    }
    std::lock_guard lock(freed_->mu);
    // Collected last, so that pages freed by the flush and the finalizing are included.
    out.freed = std::move(freed_->pages);
    freed_->pages.clear();
    return out;
}

void TableDirectory::clear_pending_updates() {
    pending_.clear();
    close_tracker(false, nullptr);
}

StorageResult<bool> TableDirectory::verify_all(const std::unordered_set<PageNumber>* written) {
    // Staged roots are not in the tree yet, so the walk would check the old ones instead.
    TLVD_ASSERT(pending_.empty(), "verifying a directory with staged updates");
    if (!tree_.root()) return true;
    // The directory's own pages come first, because the definitions that lead to the other tables
    // are read from them.
    auto own = Btree(tree_.root(), std::nullopt, std::nullopt, mem_).verify(written);
    if (!own || !*own) return own;
    TRY_ASSIGN(range, tree_.range(RangeBound::unbounded(), RangeBound::unbounded()));
    bool all_ok = true;
    auto walked = for_each_entry(std::move(range), [&](const RangeEntry& entry) -> StorageResult<void> {
        // After the first failed table the rest are passed over without being decoded or verified.
        if (!all_ok) return {};
        TRY_ASSIGN(def, TableDefinition::from_bytes(entry.value()));
        TRY_ASSIGN(ok, verify_table_pages(def, mem_, written));
        all_ok = ok;
        return {};
    });
    TRY(walked);
    return all_ok;
}

// Reads tree_ without the staged updates; these change roots and lengths, not names or kinds.
StorageResult<std::vector<std::string>> TableDirectory::list_by_kind(TableType kind) const {
    TRY_ASSIGN(range, tree_.range(RangeBound::unbounded(), RangeBound::unbounded()));
    return list_entries(std::move(range), kind);
}

// ---------------------------------------------------------------------------------------------
// Page lists

StorageResult<void> file_page_list_chunk(WritableBtree& tree, TransactionId id, uint64_t& counter, FreedPageList& list,
                                         size_t capacity) {
    // Space for a full chunk is reserved before the list is locked or measured. If the tree frees
    // pages into this same list, the insert can still take the lock, and those pages are counted
    // below.
    const auto key = page_list_key(id, counter);
    TRY_ASSIGN(reserved, tree.insert_reserved(key, static_cast<uint32_t>(page_list_bytes(capacity))));
    MutBytes value = reserved.value_mut();
    {
        std::lock_guard lock(list.mu);
        // Pages are taken from the end, so removing them moves nothing. With 10 pages and a
        // capacity of 4, the chunks hold entries 6 to 9, then 2 to 5, then 0 and 1.
        const size_t take = std::min(capacity, list.pages.size());
        const size_t first = list.pages.size() - take;
        write_u16(value, PAGE_LIST_COUNT_OFFSET, 0);
        for (size_t i = 0; i < take; ++i) {
            // The count is stored in 16 bits, so the capacity must not exceed 65535.
            write_u16(value, PAGE_LIST_COUNT_OFFSET, static_cast<uint16_t>(i + 1));
            write_u64(value, page_list_entry_offset(i), list.pages[first + i].to_u64());
        }
        list.pages.resize(first);
    }
    // The caller's counter moves on after each chunk, so later calls with the same id continue
    // with new keys.
    ++counter;
    return {};
}

StorageResult<void> file_page_list(WritableBtree& tree, TransactionId id, uint64_t& counter, FreedPageList& list,
                                   size_t capacity) {
    while (true) {
        {
            // Emptiness is tested anew for each chunk, since filing one may add pages to the list.
            // The lock is dropped before the call below, which takes it itself. The capacity must
            // be at least 1, or the list would never drain.
            std::lock_guard lock(list.mu);
            if (list.pages.empty()) return {};
        }
        TRY(file_page_list_chunk(tree, id, counter, list, capacity));
    }
}

// ---------------------------------------------------------------------------------------------
// System tables

SystemTable::~SystemTable() {
    // A handle with an owner stages its root when it is destroyed. It must therefore be gone
    // before the directory is flushed, or its changes are not part of that flush.
    if (owner_ == nullptr) return;
    const auto& root = tree_.root();
    owner_->directory().stage_root_update(name_, root, root ? root->length : 0);
}

SystemTables::SystemTables(std::optional<TreeRoot> root, TransactionTicket ticket, std::shared_ptr<PageStore> mem,
                           SharedMutationState state)
    : dir_(root, std::move(ticket), std::move(mem), std::make_shared<FreedPageList>(),
           std::make_shared<PageTracker>(PageTrackingPolicy::ignore()), std::move(state)) {}

StorageResult<SystemTable> SystemTables::open_system_table(std::string_view name, const TypeSpec& key,
                                                           const TypeSpec& value) {
    auto def = dir_.open_or_create(name, TableType::Normal, key, value);
    if (!def) {
        // Storage errors pass through as they are. Other table errors, such as a type mismatch,
        // become corruption, because the result type can carry only a storage error.
        if (def.error().kind() == TableError::Kind::Storage) return std::unexpected(def.error().storage());
        return corrupted("Internal error. System table is corrupted: " + def.error().to_string());
    }
    return SystemTable(std::string(name), dir_.open_tree(def->table_root, TreeSpec::of(key, value)), *this);
}

DefinitionLookup SystemTables::get_table(std::string_view name, const TypeSpec& key, const TypeSpec& value) const {
    return dir_.get_table_typed(name, TableType::Normal, key, value);
}

// Expects the entry to exist: flush_page_lists and save_allocator_state both insert it before they
// build the table's tree.
StorageResult<void> SystemTables::write_root_in_place(std::string_view name, const TableDefinition& def) {
    return dir_.tree().with_private_freed_list(as_bytes(name), def.to_bytes());
}

StorageResult<void> SystemTables::flush_page_lists(std::string_view name, FreedPageList& list, TransactionId id,
                                                   uint64_t& counter) {
    TLVD_ASSERT(!dir_.has_pending(), "page lists flushed while root updates are pending");
    const TypeSpec& key = types::transaction_id_with_pagination();
    const TypeSpec& val = types::page_list();
    {
        const auto fresh = TableDefinition::make(TableType::Normal, std::nullopt, 0, key, val).to_bytes();
        // Makes sure the entry exists, and puts an earlier definition back if the fresh one
        // replaced it. Doing this before the list is drained means that pages these inserts free
        // into `list` are still filed, and only the in-place write remains for the end.
        TRY_ASSIGN(previous, dir_.tree().insert(as_bytes(name), fresh));
        if (previous) {
            // The old bytes are copied because they belong to `previous`, which must be released
            // before the tree is changed again.
            const std::vector<uint8_t> old(previous->value_bytes().begin(), previous->value_bytes().end());
            previous.reset();
            TRY(dir_.tree().insert(as_bytes(name), old));
        }
    }
    std::optional<TableDefinition> def;
    {
        TRY_ASSIGN(stored, dir_.tree().get(as_bytes(name)));
        TLVD_ASSERT(stored.has_value(), "reserved page-list table entry vanished");
        TRY_ASSIGN(decoded, TableDefinition::from_bytes(stored->value_bytes()));
        TLVD_ASSERT(decoded.table_type == TableType::Normal, "page-list table is not a normal table");
        def = std::move(decoded);
    }
    WritableBtree tree = dir_.open_tree(def->table_root, page_list_spec());
    // Drains the list completely before the checksums are finalized, as each chunk changes the
    // tree and possibly its root.
    TRY(file_page_list(tree, id, counter, list, SYSTEM_PAGE_LIST_CAPACITY));
    TRY_ASSIGN(root, tree.finalize_checksums());
    def->table_root = root;
    def->table_length = root ? root->length : 0;
    return write_root_in_place(name, *def);
}

namespace {

// The allocator-state tree as the page store sees it.
class AllocatorStateTree final : public AllocatorStateTableMut {
public:
    // Borrows the tree, which must outlive this adapter. save_allocator_state keeps both in one
    // scope and also empties the tree directly between attempts.
    explicit AllocatorStateTree(WritableBtree& tree) : tree_(tree) {}
    StorageResult<void> insert(const AllocatorStateKey& key, std::span<const uint8_t> value) override {
        TRY(tree_.insert(key.to_bytes(), value));
        return {};
    }
    StorageResult<void> update_in_place(const AllocatorStateKey& key, std::span<const uint8_t> value) override {
        return tree_.with_private_freed_list(key.to_bytes(), value);
    }

private:
    WritableBtree& tree_;
};

}  // namespace

StorageResult<void> SystemTables::save_allocator_state(std::string_view name, TransactionId id,
                                                       const std::function<StorageResult<void>()>& store_freed) {
    TLVD_ASSERT(!dir_.has_pending(), "allocator state saved while root updates are pending");
    const TypeSpec& key = types::allocator_state_key();
    const TypeSpec& val = types::bytes();
    {
        TRY_ASSIGN(existing, dir_.tree().get(as_bytes(name)));
        // The caller must have removed an earlier table, because the code below starts from an
        // empty tree and would lose the old root.
        TLVD_ASSERT(!existing.has_value(), "allocator state table present when saving it afresh");
    }
    auto def = TableDefinition::make(TableType::Normal, std::nullopt, 0, key, val);
    // Inserted without a root for now, so that storing the final root only has to replace an
    // existing entry.
    TRY(dir_.tree().insert(as_bytes(name), def.to_bytes()));
    WritableBtree tree = dir_.open_tree(std::nullopt, TreeSpec::of(key, val));
    AllocatorStateTree table(tree);
    PageStore& mem = *dir_.page_store();
    // Each attempt reserves the entries, lets the caller store its freed pages, and then tries to
    // fill in the state. The freed pages come in between because storing them can itself allocate
    // pages. If the save reports false, the tree is emptied and the whole sequence runs again, so
    // store_freed must tolerate repeated calls.
    while (true) {
        TRY_ASSIGN(regions, mem.reserve_allocator_state(table, id));
        TRY(store_freed());
        TRY_ASSIGN(saved, mem.try_save_allocator_state(table, regions));
        if (saved) break;
        while (true) {
            TRY_ASSIGN(last, tree.last_entry());
            if (!last) break;
            // The key is copied so that the entry can be released before remove changes the tree.
            const std::vector<uint8_t> k(last->first.value_bytes().begin(), last->first.value_bytes().end());
            last.reset();
            TRY(tree.remove(k));
        }
    }
    // Runs only after a successful save, since the in-place updates change the contents that the
    // checksums cover.
    TRY_ASSIGN(root, tree.finalize_checksums());
    def.table_root = root;
    def.table_length = root ? root->length : 0;
    return write_root_in_place(name, def);
}

}  // namespace tlvd
