// Table directories: the tree of table names to table definitions (one over the user root,
// one over the system root of a commit), the roots that closed tables stage for the commit, and
// the system tables with their page lists and the saved allocator state.
//
// Page-list key (16 bytes): transaction id u64, page-list index u64 (both little-endian).
// Page-list value: count u16, then count packed page numbers (u64 each); reserved at full size.
#pragma once

#include "error.hpp"
#include "multimap_table.hpp"
#include "tree_store/btree.hpp"
#include "tree_store/page_list_format.hpp"
#include "tree_store/btree_iters.hpp"
#include "types.hpp"

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tlvd {

inline constexpr size_t DATA_PAGE_LIST_CAPACITY = 400;
inline constexpr size_t SYSTEM_PAGE_LIST_CAPACITY = 200;
inline constexpr size_t LEGACY_PAGE_LIST_CAPACITY = 100;

std::array<uint8_t, PAGE_LIST_KEY_SIZE> page_list_key(TransactionId id, uint64_t index);
// The page numbers of a page-list value (only the counted ones); none when the value is
// shorter than its count says (a damaged file).
std::optional<std::vector<PageNumber>> decode_page_list(Bytes value);
StorageResult<std::vector<PageNumber>> read_page_list(Bytes value);

// Runs `fn` on every entry of a range, stopping at the first error.
StorageResult<void> for_each_entry(RangeIter range, const std::function<StorageResult<void>(const RangeEntry&)>& fn);

using DefinitionLookup = std::expected<std::optional<TableDefinition>, TableError>;

inline TreeSpec directory_spec() { return TreeSpec::of(types::str(), types::bytes()); }
inline TreeSpec page_list_spec() { return TreeSpec::of(types::transaction_id_with_pagination(), types::page_list()); }

// Read-only view of a directory at one root.
class TableDirectoryView {
public:
    static StorageResult<TableDirectoryView> make(std::optional<TreeRoot> root, ReadSource source,
                                                  TransactionTicket ticket, std::shared_ptr<PageStore> mem);

    DefinitionLookup get_table(std::string_view name, TableType kind) const;
    DefinitionLookup get_table_typed(std::string_view name, TableType kind, const TypeSpec& key,
                                     const TypeSpec& value) const;
    StorageResult<std::vector<std::string>> list_by_kind(TableType kind) const;
    const ReadOnlyBtree& tree() const { return tree_; }

private:
    explicit TableDirectoryView(ReadOnlyBtree tree) : tree_(std::move(tree)) {}
    ReadOnlyBtree tree_;
};

// The writable directory of one write transaction (or of verification and recovery).
class TableDirectory {
public:
    TableDirectory(std::optional<TreeRoot> root, TransactionTicket ticket, std::shared_ptr<PageStore> mem,
                   SharedFreedPages freed, SharedPageTracker tracker, SharedMutationState state);
    ~TableDirectory();
    TableDirectory(const TableDirectory&) = delete;
    TableDirectory& operator=(const TableDirectory&) = delete;

    StorageResult<TableDirectoryView> view() const;
    // Lookups see roots staged in this transaction.
    DefinitionLookup get_table(std::string_view name, TableType kind) const;
    DefinitionLookup get_table_typed(std::string_view name, TableType kind, const TypeSpec& key,
                                     const TypeSpec& value) const;
    // Finds the table or enters a new definition for it at once.
    std::expected<TableDefinition, TableError> open_or_create(std::string_view name, TableType kind,
                                                              const TypeSpec& key, const TypeSpec& value);
    std::expected<bool, TableError> delete_table(std::string_view name, TableType kind);
    void stage_root_update(std::string_view name, std::optional<TreeRoot> root, uint64_t length);
    StorageResult<void> flush_pending_updates();

    struct Finalized {
        std::optional<TreeRoot> root;
        std::unordered_set<PageNumber> allocated;
        std::vector<PageNumber> freed;
        // Every page the transaction added to the user tables and kept (whether or not it was tracking them).
        std::unordered_set<PageNumber> held;
    };
    StorageResult<Finalized> flush_and_finalize();
    void clear_pending_updates();
    // With `written`, only those pages of the tables' trees are read (see Btree::verify).
    StorageResult<bool> verify_all(const std::unordered_set<PageNumber>* written = nullptr);
    StorageResult<std::vector<std::string>> list_by_kind(TableType kind) const;

    bool has_pending() const { return !pending_.empty(); }
    WritableBtree& tree() { return tree_; }
    // A writable tree of a table in this directory: it shares the directory's lists.
    WritableBtree open_tree(std::optional<TreeRoot> root, TreeSpec spec) const;
    const SharedFreedPages& freed_pages() const { return freed_; }
    const SharedPageTracker& tracker() const { return tracker_; }
    const std::shared_ptr<PageStore>& page_store() const { return mem_; }
    const TransactionTicket& ticket() const { return ticket_; }

private:
    void apply_pending(std::string_view name, TableDefinition& def) const;
    void close_tracker(bool keep, std::unordered_set<PageNumber>* out);

    WritableBtree tree_;
    std::unordered_map<std::string, std::pair<std::optional<TreeRoot>, uint64_t>> pending_;
    TransactionTicket ticket_;
    std::shared_ptr<PageStore> mem_;
    SharedFreedPages freed_;
    SharedPageTracker tracker_;
    SharedMutationState state_;
};

// Fills page-list values into a tree, taking pages from the end of `list` until it is empty.
// The list's lock is never held across an insert: the insert may append to that same list.
// One value of up to `capacity` pages from the end of `list` (which must not be empty).
StorageResult<void> file_page_list_chunk(WritableBtree& tree, TransactionId id, uint64_t& counter, FreedPageList& list,
                                         size_t capacity);
StorageResult<void> file_page_list(WritableBtree& tree, TransactionId id, uint64_t& counter, FreedPageList& list,
                                   size_t capacity);

class SystemTables;

// One open system table; releasing it stages its root in the system directory.
class SystemTable {
public:
    SystemTable(std::string name, WritableBtree tree, SystemTables& owner)
        : name_(std::move(name)), tree_(std::move(tree)), owner_(&owner) {}
    SystemTable(SystemTable&& o) noexcept : name_(std::move(o.name_)), tree_(std::move(o.tree_)), owner_(o.owner_) {
        o.owner_ = nullptr;
    }
    SystemTable& operator=(SystemTable&&) = delete;
    ~SystemTable();

    WritableBtree& tree() { return tree_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    WritableBtree tree_;
    SystemTables* owner_;
};

// The system namespace of a write transaction.
class SystemTables {
public:
    SystemTables(std::optional<TreeRoot> root, TransactionTicket ticket, std::shared_ptr<PageStore> mem,
                 SharedMutationState state);

    TableDirectory& directory() { return dir_; }
    const SharedFreedPages& system_freed_pages() const { return dir_.freed_pages(); }

    // Gets or creates; a stored definition of other types is reported as corruption.
    StorageResult<SystemTable> open_system_table(std::string_view name, const TypeSpec& key, const TypeSpec& value);
    // Lookup without creation.
    DefinitionLookup get_table(std::string_view name, const TypeSpec& key, const TypeSpec& value) const;
    // Writes `list` into "system_pages_unreachable", storing the table's root straight into the
    // directory.
    StorageResult<void> flush_page_lists(std::string_view name, FreedPageList& list, TransactionId id,
                                         uint64_t& counter);
    // Rebuilds "allocator_state" and saves the allocators into it. `store_freed` files the
    // transaction's freed pages; it runs between reserving and saving, every pass.
    StorageResult<void> save_allocator_state(std::string_view name, TransactionId id,
                                             const std::function<StorageResult<void>()>& store_freed);

private:
    StorageResult<void> write_root_in_place(std::string_view name, const TableDefinition& def);
    TableDirectory dir_;
};

}  // namespace tlvd
