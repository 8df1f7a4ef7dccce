// The inside of read and write transactions: the user and system namespaces of the single
// write transaction, its page bookkeeping, its commit, abort and rollback; the snapshot of a
// read transaction.
#pragma once

#include "error.hpp"
#include "transaction_tracker.hpp"
#include "tree_store/btree.hpp"
#include "tree_store/page_store/savepoint.hpp"
#include "tree_store/table_tree.hpp"

#include <tlvd/db.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tlvd {

class PageStore;

// Set once a commit failed: the in-memory state may no longer match the file, so the handle
// refuses new writes and its close leaves the file for recovery.
using SharedFailureFlag = std::shared_ptr<std::atomic<bool>>;

struct TypePair {
    TypeSpec key;
    TypeSpec value;
};
TypePair type_pair(const TableSchema& schema);

namespace detail {

struct TableCore;

struct WriteCore {
    // Declared first so that the write slot is released last, after everything below.
    std::shared_ptr<const TicketState> ticket_state;
    TransactionTicket ticket;
    std::shared_ptr<TransactionTracker> tracker;
    std::shared_ptr<PageStore> mem;
    SharedFailureFlag failed;
    SharedMutationState mutation_state = std::make_shared<MutationState>();
    TransactionId transaction_id = 0;

    // The page lists and the allocation tracker the trees share, set at creation; each carries
    // its own lock.
    SharedFreedPages freed_pages = std::make_shared<FreedPageList>();  // frees of the user tables
    SharedPageTracker allocated_pages;
    SharedFreedPages post_commit_frees = std::make_shared<FreedPageList>();
    SharedFreedPages legacy_freed_pages = std::make_shared<FreedPageList>();

    // Lock order: tables_mu, system_mu, freed_tree_mu, savepoints_mu; then the shared lists' and
    // tracker's own locks (FreedPageList::mu before PageTracker::mu); then the transaction
    // tracker's and the page store's.
    // The commit nests freed_tree_mu and savepoints_mu inside system_mu; tables_mu is never held
    // with another of the four today.
    std::mutex tables_mu;  // guards user_dir, open_tables, live_tables
    std::optional<TableDirectory> user_dir;
    std::map<std::string, SourcePosition, std::less<>> open_tables;
    std::map<std::string, TableCore*, std::less<>> live_tables;

    std::mutex system_mu;  // guards system
    std::optional<SystemTables> system;

    std::mutex freed_tree_mu;  // guards freed_tree
    std::optional<WritableBtree> freed_tree;

    std::mutex savepoints_mu;  // guards deleted_savepoints, created_savepoints
    std::vector<std::pair<SavepointId, TransactionId>> deleted_savepoints;
    std::set<SavepointId> created_savepoints;

    // Touched only by the transaction's owner: its commit, abort and settings.
    bool completed = false;
    bool two_phase_commit = false;
    bool quick_repair = false;

    static StorageResult<std::shared_ptr<WriteCore>> make(std::shared_ptr<const TicketState> ticket,
                                                          std::shared_ptr<TransactionTracker> tracker,
                                                          std::shared_ptr<PageStore> mem, SharedFailureFlag failed);
    WriteCore() = default;
    WriteCore(const WriteCore&) = delete;
    ~WriteCore();

    void mark_dirty();
    // For the transactions of the store's users and its close, not the open's own check: takes the state of the
    // user tables' pages that the commit saves, when the log has grown enough since the last one.
    void take_user_page_state_if_due();
    std::expected<std::unique_ptr<TableCore>, TableError> open_table(std::shared_ptr<WriteCore> self,
                                                                     std::string_view name, const TableSchema& schema,
                                                                     SourcePosition where);
    void close_table(const std::string& name, const std::optional<TreeRoot>& root);
    std::expected<bool, TableError> delete_table(std::string_view name);

    std::expected<void, CommitError> commit();
    StorageResult<void> abort();
    StorageResult<void> rollback();

    // Persistent savepoints.
    StorageResult<std::optional<SavepointId>> read_next_savepoint_id();
    StorageResult<std::vector<SavepointId>> list_persistent_savepoints();
    StorageResult<std::optional<SavepointRecord>> get_persistent_savepoint(SavepointId id);
    StorageResult<bool> delete_persistent_savepoint(SavepointId id);
    // The open-time check of the page-list tables.
    StorageResult<bool> page_lists_consistent();

private:
    StorageResult<SystemTable> open_savepoints_table();
    StorageResult<void> store_data_freed_pages(std::vector<PageNumber> pages);
    StorageResult<void> store_allocated_pages(const std::unordered_set<PageNumber>& pages);
    StorageResult<void> store_written_pages();
    StorageResult<void> store_user_page_log(const std::unordered_set<PageNumber>& added,
                                            const std::vector<PageNumber>& dropped);
    StorageResult<void> durable_commit(std::optional<TreeRoot> user_root);
    StorageResult<void> process_freed_pages(TransactionId free_until);
    StorageResult<void> release_page_list_table(std::string_view name, TransactionId free_until);
    StorageResult<void> store_freed_pages(uint64_t& legacy_counter, uint64_t& system_counter, bool defer);
    void detach_open_tables();
    void free_pages(const std::vector<PageNumber>& pages);
};

struct ReadCore {
    std::shared_ptr<const TicketState> ticket_state;
    TransactionTicket ticket;
    std::shared_ptr<PageStore> mem;
    std::optional<TableDirectoryView> dir;
    TransactionId transaction_id = 0;

    static StorageResult<std::shared_ptr<ReadCore>> make(std::shared_ptr<const TicketState> ticket,
                                                         std::shared_ptr<PageStore> mem);
};

}  // namespace detail
}  // namespace tlvd
