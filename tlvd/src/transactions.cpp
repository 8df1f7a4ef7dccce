/*
 * Runs a write transaction from its ticket to commit or rollback, and sets up the directory view
 * of a read transaction. Table changes gather in the user directory; commit closes the tables
 * still open, finalises that tree, files the resulting page lists, and lets durable_commit hand
 * the three roots to the store. A page dropped from the user tables is listed under the dropping
 * commit's id and freed by a later commit, once no registered reader or savepoint predates the
 * drop. Where locks nest, system_mu is taken before savepoints_mu and freed_tree_mu.
 */
#include "transactions.hpp"

#include <common/try.hpp>

#include "repair.hpp"
#include "table.hpp"
#include "tree_store/page_store/page_manager.hpp"

#include <limits>

namespace tlvd {

namespace {

constexpr std::string_view DATA_ALLOCATED = SystemTableDefinition::DATA_PAGES_ALLOCATED;
constexpr std::string_view DATA_UNREACHABLE = SystemTableDefinition::DATA_PAGES_UNREACHABLE;
constexpr std::string_view SYSTEM_UNREACHABLE = SystemTableDefinition::SYSTEM_PAGES_UNREACHABLE;

TreeSpec freed_tree_spec() { return page_list_spec(); }

// Both mutexes are taken together, so moves in opposite directions cannot deadlock. The arguments
// must be two different lists, since one mutex cannot be locked twice here.
void move_all(FreedPageList& from, FreedPageList& to) {
    std::scoped_lock lock(from.mu, to.mu);
    to.pages.insert(to.pages.end(), from.pages.begin(), from.pages.end());
    from.pages.clear();
}

bool list_empty(FreedPageList& list) {
    std::lock_guard lock(list.mu);
    return list.pages.empty();
}

std::array<uint8_t, 8> savepoint_key(SavepointId id) {
    std::array<uint8_t, 8> key{};
    write_u64(key, 0, id);
    return key;
}

// How long the log of user-table pages may grow before the next write saves their state again: a quarter of
// that state's size (a recovery then reads the log in a fraction of the state's time), and not below a floor
// that keeps a small store from saving it on every commit.
constexpr size_t USER_PAGE_LOG_FLOOR_BYTES = size_t{16} << 10;

// With no saved state, one is due at once. Otherwise the larger limit decides: a saved state of 40
// KiB gives a quarter of 10 KiB, so the 16 KiB floor holds, while 100 KiB gives 25 KiB and the
// quarter holds.
bool user_page_state_due(const UserPageLog& log) {
    return !log.saved ||
        log.logged_pages * PAGE_LIST_ENTRY_SIZE >= std::max(log.saved_bytes / 4, USER_PAGE_LOG_FLOOR_BYTES);
}

std::array<uint8_t, 8> u64_bytes(uint64_t v) {
    std::array<uint8_t, 8> out{};
    write_u64(out, 0, v);
    return out;
}

StorageResult<void> drain_all(WritableBtree& tree) {
    TRY_ASSIGN(drain, tree.drain(RangeBound::unbounded(), RangeBound::unbounded()));
    while (true) {
        TRY_ASSIGN(entry, drain.next());
        if (!entry) return {};
    }
}

// The bound is the id's key with pagination 0, itself excluded, so a range ending here takes the
// lists of smaller ids and none of this one: below(8) includes those of 7 and leaves those of 8.
RangeBound below(TransactionId id) {
    const auto key = page_list_key(id, 0);
    return RangeBound::excluded(key);
}

const TypeSpec& user_value_spec(const ValueType& v, TypeSpec& storage) {
    if (!v.user_defined && v.name == types::bytes().type_name.name && !v.fixed_width) return types::bytes();
    storage =
        TypeSpec{v.user_defined ? TypeName::user_defined(v.name) : TypeName::internal(v.name), v.fixed_width, nullptr};
    return storage;
}

}  // namespace

TypePair type_pair(const TableSchema& schema) {
    TypeSpec storage;
    const TypeSpec& value = user_value_spec(schema.value, storage);
    return {schema.key == KeyType::U64 ? types::u64() : types::str(), value};
}

namespace detail {

// ---------------------------------------------------------------------------------------------
// Creation and release

StorageResult<std::shared_ptr<WriteCore>> WriteCore::make(std::shared_ptr<const TicketState> ticket,
                                                          std::shared_ptr<TransactionTracker> tracker,
                                                          std::shared_ptr<PageStore> mem, SharedFailureFlag failed) {
    TLVD_ASSERT(ticket && ticket->id.has_value(), "write transaction without a transaction id");
    auto core = std::make_shared<WriteCore>();
    core->transaction_id = *ticket->id;
    core->ticket = ticket;
    core->ticket_state = std::move(ticket);
    core->tracker = std::move(tracker);
    core->mem = std::move(mem);
    core->failed = std::move(failed);
    const auto user_root = core->mem->get_data_root();
    const auto system_root = core->mem->get_system_root();
    const auto freed_root = core->mem->get_freed_root();
    // Version 3 files start out tracking allocations; mark_dirty turns this off at the first table
    // change if no savepoint is valid. The freed tree below gets its own ignoring tracker, which
    // keeps its pages out of this one.
    core->allocated_pages = std::make_shared<PageTracker>(
        core->mem->file_format() == FILE_FORMAT_VERSION3 ? PageTrackingPolicy::track() : PageTrackingPolicy::ignore());
    core->allocated_pages->policy.keep_held();
    core->user_dir.emplace(user_root, core->ticket, core->mem, core->freed_pages, core->allocated_pages,
                           core->mutation_state);
    core->system.emplace(system_root, core->ticket, core->mem, core->mutation_state);
    core->freed_tree.emplace(freed_root, freed_tree_spec(), core->mem, core->ticket, core->post_commit_frees,
                             std::make_shared<PageTracker>(PageTrackingPolicy::ignore()), core->mutation_state);
    return core;
}

void WriteCore::take_user_page_state_if_due() {
    // Before the transaction hands out a page the allocator holds exactly what the last commit reaches: the
    // moment to take the state of the user tables' pages that its commit saves.
    UserPageLog& log = mem->user_page_log();
    auto last = mem->last_committed_transaction();
    if (!last) return;
    // A pending snapshot is usable only while the commit it was taken after is still the last one;
    // after another commit it would miss that commit's pages. One left by an aborted transaction
    // can still match and is then reused.
    if (log.pending && log.pending->after != *last) log.pending.reset();
    if (log.pending || !user_page_state_due(log) || mem->needs_recovery()) return;
    // A state that cannot be taken leaves the log as it is; a recovery then walks what it must.
    if (auto snapshot = user_pages_snapshot(mem, *last); snapshot && *snapshot) log.pending = std::move(*snapshot);
}

// Rolls back a transaction dropped without commit or abort, discarding any error because a
// destructor has no caller to give it to. If the store needs recovery, only the staged updates are
// dropped: a rollback would go on editing trees that must be repaired first.
WriteCore::~WriteCore() {
    if (!completed) {
        if (!mem->needs_recovery()) {
            (void)rollback();
        } else {
            std::lock_guard lock(tables_mu);
            user_dir->clear_pending_updates();
        }
    }
    // The directories check their trackers when they go; a commit that failed half-way may
    // have left the user tracker open.
    std::lock_guard lock(tables_mu);
    user_dir->clear_pending_updates();
}

// Allocated-page lists are kept for savepoints, and store_allocated_pages drops those older than
// the savepoint bound. With no valid savepoint the tracker can stop collecting. Further calls
// change nothing once it ignores.
void WriteCore::mark_dirty() {
    if (tracker->any_savepoint()) return;
    std::lock_guard lock(allocated_pages->mu);
    if (allocated_pages->policy.mode() == PageTrackingPolicy::Mode::Track) allocated_pages->policy.set_ignore();
}

// ---------------------------------------------------------------------------------------------
// User tables

std::expected<std::unique_ptr<TableCore>, TableError> WriteCore::open_table(std::shared_ptr<WriteCore> self,
                                                                            std::string_view name,
                                                                            const TableSchema& schema,
                                                                            SourcePosition where) {
    std::lock_guard lock(tables_mu);
    if (auto it = open_tables.find(name); it != open_tables.end())
        return std::unexpected(TableError::already_open(std::string(name), it->second));
    const TypePair types = type_pair(schema);
    TRY_ASSIGN(def, user_dir->open_or_create(name, TableType::Normal, types.key, types.value));
    // Entered only after the directory accepted the table, so a failed open leaves the name free
    // for another try. The position is reported by the already_open error of a second open or a
    // delete.
    open_tables.emplace(std::string(name), std::move(where));
    mark_dirty();
    auto core = std::make_unique<TableCore>(std::move(self), std::string(name), schema,
                                            user_dir->open_tree(def.table_root, TreeSpec::of(types.key, types.value)));
    // A bare pointer: the caller owns the table, and close_table must remove this entry before the
    // table is destroyed. The table in turn keeps the transaction alive through its txn pointer.
    live_tables[core->name] = core.get();
    return core;
}

// Only stages the new root, which commit flushes and a rollback discards. A missing root is staged
// with length 0. The name must still be open, so a table that was detached must not be closed
// again.
void WriteCore::close_table(const std::string& name, const std::optional<TreeRoot>& root) {
    std::lock_guard lock(tables_mu);
    auto it = open_tables.find(name);
    TLVD_ASSERT(it != open_tables.end(), "closing a table that is not open");
    open_tables.erase(it);
    live_tables.erase(name);
    user_dir->stage_root_update(name, root, root ? root->length : 0);
}

std::expected<bool, TableError> WriteCore::delete_table(std::string_view name) {
    const std::string copy(name);
    std::lock_guard lock(tables_mu);
    mark_dirty();
    if (auto it = open_tables.find(copy); it != open_tables.end())
        return std::unexpected(TableError::already_open(copy, it->second));
    return user_dir->delete_table(copy, TableType::Normal);
}

// Roots are collected under tables_mu and the tables closed after its release, because close_table
// locks the same mutex and erases from live_tables, which would break the loop. The detached flag
// marks handles that outlive this call.
void WriteCore::detach_open_tables() {
    std::vector<std::pair<std::string, std::optional<TreeRoot>>> staged;
    {
        std::lock_guard lock(tables_mu);
        for (auto& [name, table] : live_tables) {
            table->detached = true;
            staged.emplace_back(name, table->tree.root());
        }
    }
    for (const auto& [name, root] : staged) close_table(name, root);
}

// ---------------------------------------------------------------------------------------------
// Commit

std::expected<void, CommitError> WriteCore::commit() {
    // Set before any step, so that the destructor does not roll back a commit that failed
    // half-way; failure() hands the store over to recovery instead.
    completed = true;
    if (quick_repair) two_phase_commit = true;
    auto failure = [&](const StorageError& e) -> std::expected<void, CommitError> {
        failed->store(true, std::memory_order_release);
        mem->mark_needs_recovery();
        return std::unexpected(CommitError(e));
    };
    // Tables still open would lose their changes; their roots are taken now.
    detach_open_tables();
    std::optional<TableDirectory::Finalized> fin;
    {
        std::lock_guard lock(tables_mu);
        auto r = user_dir->flush_and_finalize();
        if (!r) return failure(r.error());
        fin = std::move(*r);
    }
    // Reads fin->freed, so it has to run before the version 3 branch below moves that vector away.
    if (auto r = store_user_page_log(fin->held, fin->freed); !r) return failure(r.error());
    if (mem->file_format() == FILE_FORMAT_VERSION3) {
        if (auto r = store_data_freed_pages(std::move(fin->freed)); !r) return failure(r.error());
    } else {
        std::lock_guard lock(legacy_freed_pages->mu);
        legacy_freed_pages->pages.insert(legacy_freed_pages->pages.end(), fin->freed.begin(), fin->freed.end());
    }
    if (auto r = store_allocated_pages(fin->allocated); !r) return failure(r.error());
    if (auto r = store_written_pages(); !r) return failure(r.error());
    if (auto r = durable_commit(fin->root); !r) return failure(r.error());
    {
        std::lock_guard lock(savepoints_mu);
        // The tracker lets go of deleted savepoints only now that their removal is committed.
        // Until then the last commit still contains them, and their pages must stay pinned.
        for (const auto& [savepoint, txn] : deleted_savepoints) tracker->invalidate_savepoint(savepoint, txn);
        deleted_savepoints.clear();
    }
    // A page left in one of these lists would be neither filed for a later commit nor freed, so it
    // would be lost to reuse.
    TLVD_ASSERT(list_empty(*legacy_freed_pages), "older-format freed list not empty after commit");
    TLVD_ASSERT(list_empty(*system->system_freed_pages()), "system freed list not empty after commit");
    TLVD_ASSERT(list_empty(*freed_pages), "user freed list not empty after commit");
    TLVD_ASSERT(list_empty(*post_commit_frees), "post-commit frees not empty after commit");
    return {};
}

StorageResult<void> WriteCore::store_data_freed_pages(std::vector<PageNumber> pages) {
    std::lock_guard lock(system_mu);
    TRY_ASSIGN(
        table,
        system->open_system_table(DATA_UNREACHABLE, types::transaction_id_with_pagination(), types::page_list()));
    FreedPageList list;
    list.pages = std::move(pages);
    uint64_t counter = 0;
    return file_page_list(table.tree(), transaction_id, counter, list, DATA_PAGE_LIST_CAPACITY);
}

StorageResult<void> WriteCore::store_allocated_pages(const std::unordered_set<PageNumber>& pages) {
    FreedPageList list;
    list.pages.assign(pages.begin(), pages.end());
    std::lock_guard lock(system_mu);
    TRY_ASSIGN(table,
               system->open_system_table(DATA_ALLOCATED, types::transaction_id_with_pagination(), types::page_list()));
    uint64_t counter = 0;
    TRY(file_page_list(table.tree(), transaction_id, counter, list, DATA_PAGE_LIST_CAPACITY));
    const auto bound = tracker->savepoint_bound();
    // With no savepoint the limit is the largest id, so the drain also takes the list just filed.
    // With the bound at transaction 12, lists of 11 and older go, and those of 12 onwards stay.
    const TransactionId oldest = bound ? bound->second : std::numeric_limits<TransactionId>::max();
    TRY_ASSIGN(drain, table.tree().drain(RangeBound::unbounded(), below(oldest)));
    while (true) {
        TRY_ASSIGN(entry, drain.next());
        if (!entry) return {};
    }
}

// The pages this commit added to and dropped from the user tables, under its id, after the state of those
// pages that was taken at the start of the transaction (when one was). A log whose last commit is not the last
// commit of the store missed one: it is extended only from a new state.
StorageResult<void> WriteCore::store_user_page_log(const std::unordered_set<PageNumber>& added,
                                                   const std::vector<PageNumber>& dropped) {
    UserPageLog& log = mem->user_page_log();
    TRY_ASSIGN(last, mem->last_committed_transaction());
    std::lock_guard lock(system_mu);
    TRY_ASSIGN(table,
               system->open_system_table(SystemTableDefinition::USER_PAGES_LOG, types::transaction_id_with_pagination(),
                                         types::page_list()));
    // The greatest key names the commit that logged last. The block ends the range before the tree
    // is changed below.
    std::optional<TransactionId> logged_to;
    {
        TRY_ASSIGN(range, table.tree().range(RangeBound::unbounded(), RangeBound::unbounded()));
        TRY_ASSIGN(newest, range.next_back());
        if (newest && newest->key().size() == PAGE_LIST_KEY_SIZE)
            logged_to = read_u64(newest->key(), PAGE_LIST_KEY_ID_OFFSET);
    }
    // A fresh state describes the pages as of the last commit, so it replaces the old state and
    // every older list. If it was taken after commit 20 and this is transaction 21, the log then
    // holds the lists of 21 alone.
    const bool fresh = log.pending && log.pending->after == last;
    if (fresh) {
        TRY_ASSIGN(state,
                   system->open_system_table(SystemTableDefinition::USER_PAGES_STATE, types::u64(), types::bytes()));
        TRY(drain_all(state.tree()));
        for (uint64_t r = 0; r < log.pending->regions.size(); ++r)
            TRY(state.tree().insert(u64_bytes(r), log.pending->regions[r]));
        TRY(state.tree().insert(u64_bytes(USER_PAGES_STATE_COMMIT_KEY), u64_bytes(last)));
        // The lists up to the saved state are in it.
        TRY(drain_all(table.tree()));
    } else if (!logged_to || !mem->last_commit_continues(*logged_to)) {
        // An unsaved state counts as due at once, so the next check in take_user_page_state_if_due
        // tries for a new snapshot, from which logging can restart.
        log.saved = false;
        return {};
    }
    FreedPageList list;
    list.pages.assign(added.begin(), added.end());
    uint64_t counter = 0;
    // An empty list is filed too: the newest entry names the last commit that logged.
    if (list.pages.empty()) {
        TRY(file_page_list_chunk(table.tree(), transaction_id, counter, list, 1));
    } else {
        TRY(file_page_list(table.tree(), transaction_id, counter, list, DATA_PAGE_LIST_CAPACITY));
    }
    list.pages = dropped;
    // Added and dropped pages are filed under the same transaction id; starting the dropped lists
    // at this index is what tells the two apart.
    counter = USER_PAGES_DROPPED_INDEX;
    TRY(file_page_list(table.tree(), transaction_id, counter, list, DATA_PAGE_LIST_CAPACITY));
    if (fresh) {
        log.saved = true;
        log.saved_bytes = log.pending->bytes;
        log.logged_pages = 0;
        log.pending.reset();
    }
    log.logged_pages += added.size() + dropped.size();
    return {};
}

// Taken once the user tables are final: every page of theirs this commit wrote is in the list. Pages the
// system and freed trees take after it are not, which is why a recovery checks those trees whole.
StorageResult<void> WriteCore::store_written_pages() {
    FreedPageList list;
    list.pages = mem->allocated_since_commit_pages();
    std::lock_guard lock(system_mu);
    TRY_ASSIGN(table, system->open_system_table(SystemTableDefinition::COMMIT_WRITTEN_PAGES,
                                                types::transaction_id_with_pagination(), types::page_list()));
    // Only the newest commit's list is kept: the one before it was made durable by that commit.
    TRY_ASSIGN(drain, table.tree().drain(RangeBound::unbounded(), RangeBound::unbounded()));
    while (true) {
        TRY_ASSIGN(entry, drain.next());
        if (!entry) break;
    }
    uint64_t counter = 0;
    // An empty list is filed too: a missing one means a commit that kept none.
    if (list.pages.empty()) return file_page_list_chunk(table.tree(), transaction_id, counter, list, 1);
    return file_page_list(table.tree(), transaction_id, counter, list, DATA_PAGE_LIST_CAPACITY);
}

void WriteCore::free_pages(const std::vector<PageNumber>& pages) {
    auto ignore = PageTrackingPolicy::ignore();
    for (PageNumber page : pages) mem->free(page, ignore);
}

StorageResult<void> WriteCore::release_page_list_table(std::string_view name, TransactionId free_until) {
    TRY_ASSIGN(table, system->open_system_table(name, types::transaction_id_with_pagination(), types::page_list()));
    TRY_ASSIGN(drain, table.tree().drain(RangeBound::unbounded(), below(free_until)));
    while (true) {
        TRY_ASSIGN(entry, drain.next());
        if (!entry) return {};
        TRY_ASSIGN(pages, read_page_list(entry->value()));
        free_pages(pages);
    }
}

// Frees the pages that earlier commits dropped, from the freed tree and from the two system
// tables, for ids below free_until. The caller must not hold system_mu, which is locked here.
StorageResult<void> WriteCore::process_freed_pages(TransactionId free_until) {
    // The two locks are taken one after the other, not nested in the reverse of their order.
    {
        std::lock_guard freed_lock(freed_tree_mu);
        // Keys are copied out so that the range is finished before the tree it walks is changed;
        // the removals follow in a second pass.
        std::vector<std::vector<uint8_t>> keys;
        {
            TRY_ASSIGN(range, freed_tree->range(RangeBound::unbounded(), below(free_until)));
            while (true) {
                TRY_ASSIGN(entry, range.next());
                if (!entry) break;
                TRY_ASSIGN(pages, read_page_list(entry->value()));
                free_pages(pages);
                keys.emplace_back(entry->key().begin(), entry->key().end());
            }
        }
        for (const auto& key : keys) {
            TRY(freed_tree->remove(key));
        }
    }
    std::lock_guard system_lock(system_mu);
    TRY(release_page_list_table(DATA_UNREACHABLE, free_until));
    return release_page_list_table(SYSTEM_UNREACHABLE, free_until);
}

// Decides where pages dropped by the system and freed trees go: with defer into lists filed by
// this commit, otherwise into post_commit_frees, which are freed right after it. The older format
// files its system pages in the freed tree either way. The counters belong to the caller, so
// repeated calls under one transaction id go on numbering instead of reusing keys.
StorageResult<void> WriteCore::store_freed_pages(uint64_t& legacy_counter, uint64_t& system_counter, bool defer) {
    FreedPageList& system_list = *system->system_freed_pages();
    if (mem->file_format() != FILE_FORMAT_VERSION3) {
        move_all(system_list, *legacy_freed_pages);
    } else if (defer) {
        TRY(system->flush_page_lists(SYSTEM_UNREACHABLE, system_list, transaction_id, system_counter));
    } else {
        move_all(system_list, *post_commit_frees);
    }
    std::lock_guard lock(freed_tree_mu);
    if (defer) move_all(*post_commit_frees, *legacy_freed_pages);
    // Filing a chunk changes the freed tree and can itself drop pages into post_commit_frees. With
    // defer these are moved back into the list, so the loop ends only when a chunk leaves nothing
    // behind.
    while (!list_empty(*legacy_freed_pages)) {
        TRY(file_page_list_chunk(*freed_tree, transaction_id, legacy_counter, *legacy_freed_pages,
                                 LEGACY_PAGE_LIST_CAPACITY));
        if (defer) move_all(*post_commit_frees, *legacy_freed_pages);
    }
    return {};
}

StorageResult<void> WriteCore::durable_commit(std::optional<TreeRoot> user_root) {
    const auto oldest = tracker->oldest_live_read();
    // A list under id N holds pages that commit N dropped, which a reader of N no longer sees.
    // With the oldest reader on 7 the limit is 8, so lists up to 7 are freed. With no reader the
    // limit is this transaction's own id, because the last commit still reaches the pages dropped
    // now.
    const TransactionId free_until = oldest ? *oldest + 1 : transaction_id;
    TRY(process_freed_pages(free_until));

    std::lock_guard system_lock(system_mu);
    TableDirectory& sys = system->directory();
    TRY(sys.flush_pending_updates());
    // A saved allocator state fits only the commit that wrote it, so the old one is removed in
    // every commit; the quick-repair branch then saves a new one.
    auto deleted = sys.delete_table(SystemTableDefinition::ALLOCATOR_STATE, TableType::Normal);
    if (!deleted) {
        if (deleted.error().kind() == TableError::Kind::Storage) return std::unexpected(deleted.error().storage());
        return corrupted("Unexpected TableError: " + deleted.error().to_string());
    }
    uint64_t legacy_counter = 0;
    uint64_t system_counter = 0;
    if (quick_repair) {
        // Always defers: pages freed after the commit would make the allocator differ from the
        // state saved here.
        TRY(system->save_allocator_state(SystemTableDefinition::ALLOCATOR_STATE, transaction_id,
                                         [&] { return store_freed_pages(legacy_counter, system_counter, true); }));
    } else {
        // Read transactions open only the user root, so without a savepoint the dropped system and
        // freed-tree pages are needed by the last commit alone and can be freed once this one is
        // durable. With a savepoint they are filed instead.
        TRY(store_freed_pages(legacy_counter, system_counter, tracker->any_savepoint()));
    }
    TRY_ASSIGN(system_root, sys.tree().finalize_checksums());
    std::optional<TreeRoot> freed_root;
    {
        std::lock_guard lock(freed_tree_mu);
        TRY_ASSIGN(r, freed_tree->finalize_checksums());
        freed_root = r;
    }
    TRY(mem->commit(user_root, system_root, freed_root, transaction_id, false, two_phase_commit));
    // Freed only after the store has committed: until then the previous commit is the one to fall
    // back to, and it still reaches these pages.
    std::vector<PageNumber> after;
    {
        std::lock_guard lock(post_commit_frees->mu);
        after = std::move(post_commit_frees->pages);
        post_commit_frees->pages.clear();
    }
    free_pages(after);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Abort and rollback

StorageResult<void> WriteCore::abort() {
    // Set first, so the destructor does not roll back a second time, even if this rollback returns
    // an error.
    completed = true;
    return rollback();
}

StorageResult<void> WriteCore::rollback() {
    {
        std::lock_guard lock(tables_mu);
        user_dir->clear_pending_updates();
    }
    std::set<SavepointId> created;
    {
        std::lock_guard lock(savepoints_mu);
        // Copied because delete_persistent_savepoint locks savepoints_mu itself. An id already
        // deleted in this transaction makes that call return false, which is not an error.
        created = created_savepoints;
    }
    for (SavepointId id : created) {
        TRY(delete_persistent_savepoint(id));
    }
    mem->rollback_uncommitted_writes();
    return {};
}

// ---------------------------------------------------------------------------------------------
// Persistent savepoints

StorageResult<std::optional<SavepointId>> WriteCore::read_next_savepoint_id() {
    std::lock_guard lock(system_mu);
    TRY_ASSIGN(
        table,
        system->open_system_table(SystemTableDefinition::NEXT_SAVEPOINT_ID, types::unit(), types::savepoint_id()));
    TRY_ASSIGN(value, table.tree().get({}));
    // An empty optional lets the caller tell a counter that was never stored from a stored 0.
    if (!value) return std::optional<SavepointId>{};
    auto id = decode_u64(value->value_bytes());
    TLVD_ASSERT(id.has_value(), "next savepoint id is not 8 bytes");
    return std::optional<SavepointId>(*id);
}

StorageResult<SystemTable> WriteCore::open_savepoints_table() {
    return system->open_system_table(SystemTableDefinition::PERSISTENT_SAVEPOINTS, types::savepoint_id(),
                                     types::serialized_savepoint());
}

StorageResult<std::vector<SavepointId>> WriteCore::list_persistent_savepoints() {
    std::lock_guard lock(system_mu);
    TRY_ASSIGN(table, open_savepoints_table());
    TRY_ASSIGN(range, table.tree().range(RangeBound::unbounded(), RangeBound::unbounded()));
    std::vector<SavepointId> ids;
    while (true) {
        TRY_ASSIGN(entry, range.next());
        if (!entry) return ids;
        auto id = decode_u64(entry->key());
        TLVD_ASSERT(id.has_value(), "savepoint id key is not 8 bytes");
        ids.push_back(*id);
    }
}

StorageResult<std::optional<SavepointRecord>> WriteCore::get_persistent_savepoint(SavepointId id) {
    std::lock_guard lock(system_mu);
    TRY_ASSIGN(table, open_savepoints_table());
    const auto key = savepoint_key(id);
    TRY_ASSIGN(value, table.tree().get(key));
    if (!value) return std::optional<SavepointRecord>{};
    TRY_ASSIGN(record, SerializedSavepoint::from_bytes(value->value_bytes()));
    return std::optional<SavepointRecord>(std::move(record));
}

StorageResult<bool> WriteCore::delete_persistent_savepoint(SavepointId id) {
    std::lock_guard lock(system_mu);
    TRY_ASSIGN(table, open_savepoints_table());
    const auto key = savepoint_key(id);
    TRY_ASSIGN(removed, table.tree().remove(key));
    if (!removed) return false;
    // Decoded while the removed entry still holds its bytes. The entry is then released before the
    // result is checked, so both outcomes leave without it.
    auto record = SerializedSavepoint::from_bytes(removed->value_bytes());
    removed.reset();
    TRY(record);
    std::lock_guard sp_lock(savepoints_mu);
    // Only noted here; commit tells the tracker once the deletion is durable, so until then the
    // savepoint goes on pinning its transaction.
    deleted_savepoints.emplace_back(record->id, record->transaction_id);
    return true;
}

// Checks that a file uses only its own format's page lists: version 3 needs an empty freed tree,
// so a single entry decides, and an older format needs the three system tables to have no rows.
StorageResult<bool> WriteCore::page_lists_consistent() {
    if (mem->file_format() == FILE_FORMAT_VERSION3) {
        std::lock_guard lock(freed_tree_mu);
        TRY_ASSIGN(range, freed_tree->range(RangeBound::unbounded(), RangeBound::unbounded()));
        TRY_ASSIGN(first, range.next());
        return !first.has_value();
    }
    std::lock_guard lock(system_mu);
    for (std::string_view name : {DATA_ALLOCATED, DATA_UNREACHABLE, SYSTEM_UNREACHABLE}) {
        TRY_ASSIGN(table, system->open_system_table(name, types::transaction_id_with_pagination(), types::page_list()));
        if (table.tree().root() && table.tree().root()->length != 0) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Read transactions

StorageResult<std::shared_ptr<ReadCore>> ReadCore::make(std::shared_ptr<const TicketState> ticket,
                                                        std::shared_ptr<PageStore> mem) {
    auto core = std::make_shared<ReadCore>();
    // Read before the ticket is moved from below; a ticket without an id gives 0. The core shares
    // the ticket, so the reader stays registered, and its pages pinned, for as long as the core
    // lives.
    core->transaction_id = ticket->id.value_or(0);
    core->ticket = ticket;
    core->ticket_state = std::move(ticket);
    core->mem = std::move(mem);
    auto dir = TableDirectoryView::make(core->mem->get_data_root(), ReadSource::Committed, core->ticket, core->mem);
    TRY(dir);
    core->dir.emplace(std::move(*dir));
    return core;
}

}  // namespace detail
}  // namespace tlvd
