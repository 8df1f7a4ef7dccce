/*
 * Opens store files, recovers them, closes them, and carries the public handles' calls to the
 * cores behind them. A path is opened or created and locked, then open_with_backend builds the
 * page store, recovers it if needed, makes the transaction tracker and marks the file in use last.
 * Database handles, transactions and tables share the page store and tracker through shared
 * pointers, so a transaction can outlive the handle that began it. Dropping the handle's core runs
 * the closing commit, unless the open was refused, the store is read-only or the last commit
 * already holds a usable allocator state.
 */
#include "db.hpp"

#include "repair.hpp"
#include "verify.hpp"
#include "table.hpp"
#include "tree_store/page_store/page_manager.hpp"

#include <common/try.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <exception>

namespace tlvd {

namespace {

constexpr uint64_t DEFAULT_CACHE_BYTES = uint64_t{1} << 30;

// The saved allocator state as the page store reads it.
class AllocatorStateView final : public AllocatorStateTable {
public:
    // Keeps only a reference, so the tree must outlive the view and must not be moved while the
    // view is in use.
    explicit AllocatorStateView(const ReadOnlyBtree& tree) : tree_(tree) {}
    StorageResult<std::optional<std::vector<uint8_t>>> get(const AllocatorStateKey& key) override {
        // The bytes found are copied into a vector of their own, so the result does not depend on
        // the guard. An absent key is an empty optional, not an error.
        TRY_ASSIGN(found, tree_.get(key.to_bytes()));
        if (!found) return std::optional<std::vector<uint8_t>>{};
        const auto bytes = found->value_bytes();
        return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // Walks the whole tree in key order and holds a copy of each entry in memory at once. The
    // first key that does not decode fails the call as corruption, because the keys come from the
    // file.
    StorageResult<std::vector<std::pair<AllocatorStateKey, std::vector<uint8_t>>>> entries() override {
        std::vector<std::pair<AllocatorStateKey, std::vector<uint8_t>>> out;
        TRY_ASSIGN(range, tree_.range(RangeBound::unbounded(), RangeBound::unbounded()));
        while (true) {
            TRY_ASSIGN(entry, range.next());
            if (!entry) return out;
            auto key = AllocatorStateKey::from_bytes(entry->key());
            if (!key) return corrupted("Malformed allocator state key");
            out.emplace_back(*key, std::vector<uint8_t>(entry->value().begin(), entry->value().end()));
        }
    }

private:
    const ReadOnlyBtree& tree_;
};

// Tries the cheap way first: with a usable saved state the allocators are loaded, the callback is
// never asked and nothing is committed here. Otherwise the store is repaired, which the callback
// may refuse before it starts.
std::expected<RecoveryRoad, KvDatabaseError> recover(const std::shared_ptr<PageStore>& mem,
                                                     const RepairCallback& callback) {
    TRY_ASSIGN(view, try_quick_recovery(mem));
    if (view) {
        AllocatorStateView table(*view);
        TRY(mem->load_allocator_state(table));
        return RecoveryRoad::SavedState;
    }
    if (report_progress(callback, 0.0)) return std::unexpected(KvDatabaseError::repair_aborted());
    RepairedRoots roots;
    TRY_ASSIGN(road, repair_store(mem, callback, roots));
    // The repaired roots become a commit of their own under the next id: if the last committed
    // transaction is 41, this one is 42. The tracker must therefore be created after recovery, or
    // it would start from the old id.
    TRY_ASSIGN(last, mem->last_committed_transaction());
    TRY(mem->commit(roots.user_root, roots.system_root, roots.freed_root, last + 1, false, true));
    return road;
}

// The read-only form of the recovery: the saved allocator state when there is one for the last commit (so
// that verify can hold it against the file), else only the choice of the slot to read. Writes nothing; a
// later read-write open still repairs.
std::expected<void, KvDatabaseError> recover_for_reading(const std::shared_ptr<PageStore>& mem) {
    TRY_ASSIGN(view, try_quick_recovery(mem));
    if (!view) {
        TRY(choose_readable_slot(mem, nullptr));
        return {};
    }
    // Misuse is the one error kind let through here; I/O errors and corruption still refuse the
    // open.
    AllocatorStateView table(*view);
    // A state that would need a new tracker page stays unknown; reading needs none.
    if (auto loaded = mem->load_allocator_state(table); !loaded && loaded.error().kind() != StorageError::Kind::Misuse)
        return std::unexpected(loaded.error());
    return {};
}

// Restores persistent savepoints into the tracker and checks the page lists, in a write
// transaction that is then thrown away.
std::expected<void, KvDatabaseError> restore_savepoints(const detail::DatabaseCore& core) {
    // Needs core.tracker to be set already, since begin_write takes its transaction id from it.
    // This calls the core's begin_write, not the handle's, so take_user_page_state_if_due is not
    // run for a transaction that is only read from.
    auto txn = core.begin_write();
    if (!txn) return std::unexpected(txn.error().into_storage());
    auto& w = **txn;
    TRY_ASSIGN(next, w.read_next_savepoint_id());
    if (next) core.tracker->restore_savepoint_counter(*next);
    TRY_ASSIGN(ids, w.list_persistent_savepoints());
    for (SavepointId id : ids) {
        TRY_ASSIGN(record, w.get_persistent_savepoint(id));
        // The id was listed a moment ago in this same transaction, so a missing record is treated
        // as a broken invariant and ends the program instead of returning an error.
        TLVD_ASSERT(record.has_value(), "a listed savepoint cannot be read");
        core.tracker->register_persistent_savepoint(record->id, record->transaction_id);
    }
    // Lists that are not consistent refuse the open as corruption, before mark_in_use is reached.
    TRY_ASSIGN(consistent, w.page_lists_consistent());
    if (!consistent) return corrupted("Page lists of the last commit are not empty");
    TRY(w.abort());
    return {};
}

StorageError errno_error(int err) { return StorageError::io(IoError::from_errno(err)); }

// `flags` is 0 to open an existing file or O_CREAT to make one; the mode 0644 counts only with
// O_CREAT. O_TRUNC is not among them, since truncating here would happen before the lock is held.
std::expected<std::unique_ptr<FileBackend>, KvDatabaseError> lock_path(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | flags, 0644);
    if (fd < 0) return std::unexpected(errno_error(errno));
    return FileBackend::lock_file(fd);
}

// Read-only openers share the file; a writer keeps them out, and they keep a writer out.
std::expected<std::unique_ptr<FileBackend>, KvDatabaseError> lock_path_shared(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(errno));
    return FileBackend::lock_file_shared(fd);
}

// On Linux a rename is sure to survive a crash only once the folder holding the name is synced. A
// bare name such as "store" has no parent path, so the current folder "." is synced instead.
StorageResult<void> sync_folder_of(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(errno));
    const int rc = ::fsync(fd);
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(errno_error(err));
    return {};
}

// A new store is built under a scratch name and renamed into place once its header is durable,
// so that a kill during the creation leaves either no store file or a usable one. `replace` puts
// it over an empty file of that name; otherwise an existing file is never replaced.
std::expected<KvDatabase, KvDatabaseError> create_by_rename(const std::filesystem::path& path, bool replace,
                                                            const KvDatabaseBuilder& options) {
    // The suffix is added to the full path, so "data/store" is built as "data/store.creating".
    // Both names lie in the same folder, which rename needs because it cannot cross file systems.
    const std::filesystem::path scratch = path.string() + ".creating";
    TRY_ASSIGN(backend, lock_path(scratch, O_CREAT));
    // What a killed creation left under the scratch name is thrown away.
    if (auto r = backend->set_len(0); !r) return std::unexpected(StorageError::io(r.error()));
    TRY_ASSIGN(db, KvDatabase::open_with_backend(std::move(backend), true, options));
    // The open descriptor follows the file through the rename, so `db` stays valid under the new
    // name. RENAME_NOREPLACE makes the call fail with EEXIST if another process created `path`
    // after it was found missing.
    const int rc = replace ? ::rename(scratch.c_str(), path.c_str())
                           : ::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (rc != 0) {
        // Closing the store and unlinking may both change errno, so the cause of the failed rename
        // is kept first. The store is closed before its scratch name is removed.
        const int err = errno;
        db.close();
        ::unlink(scratch.c_str());
        return std::unexpected(errno_error(err));
    }
    TRY(sync_folder_of(path));
    return db;
}

std::expected<KvDatabase, KvDatabaseError> open_path(const std::filesystem::path& path, bool create,
                                                     const KvDatabaseBuilder& options) {
    KvDatabaseBuilder effective = options;
    // A region size is meant for files this open initialises, so it is dropped when nothing may be
    // created. The copy leaves the caller's builder as it was.
    if (!create) effective.clear_region_size();
    auto existing = options.read_only() ? lock_path_shared(path) : lock_path(path, 0);
    if (!existing) {
        // Only ENOENT counts as missing. A refused permission, a lock held elsewhere or any other
        // failure is returned, so it never leads to creating a store.
        const bool missing = existing.error().kind() == KvDatabaseError::Kind::Storage &&
            existing.error().storage().kind() == StorageError::Kind::Io &&
            existing.error().storage().io_error().code == ENOENT;
        if (create && missing) return create_by_rename(path, false, effective);
        return std::unexpected(existing.error());
    }
    if (create) {
        const auto len = (*existing)->len();
        if (!len) return std::unexpected(StorageError::io(len.error()));
        // An empty file holds nothing; the lock taken on it keeps other openers out meanwhile.
        if (*len == 0) return create_by_rename(path, true, effective);
    }
    return KvDatabase::open_with_backend(std::move(*existing), create, effective);
}

}  // namespace

// Has three outcomes: a tree when the last commit holds a usable allocator state, an empty
// optional when it does not, and an error when reading fails. Recovery uses the tree; the close
// only asks whether there is one. Without two-phase commit the table is not even looked up.
StorageResult<std::optional<ReadOnlyBtree>> try_quick_recovery(const std::shared_ptr<PageStore>& mem) {
    using Result = std::optional<ReadOnlyBtree>;
    if (!mem->used_two_phase_commit()) return Result{};
    TRY_ASSIGN(view, TableDirectoryView::make(mem->get_system_root(), ReadSource::Latest, nullptr, mem));
    const TypeSpec& key = types::allocator_state_key();
    const TypeSpec& value = types::bytes();
    auto def = view.get_table_typed(SystemTableDefinition::ALLOCATOR_STATE, TableType::Normal, key, value);
    if (!def) {
        // The store defines this system table itself, so a type or definition that does not match
        // can only come from the file's bytes and is reported as corruption.
        if (def.error().kind() == TableError::Kind::Storage) return std::unexpected(def.error().storage());
        return corrupted("Unexpected TableError: " + def.error().to_string());
    }
    if (!*def) return Result{};
    TRY_ASSIGN(tree,
               ReadOnlyBtree::make((*def)->table_root, TreeSpec::of(key, value), ReadSource::Latest, nullptr, mem));
    AllocatorStateView table(tree);
    TRY_ASSIGN(valid, mem->is_valid_allocator_state(table));
    if (!valid) return Result{};
    // `table` still refers to the local tree, so the view must not be used once the tree is moved
    // out.
    return Result(std::move(tree));
}

namespace detail {

// The failure checks come before start_write, so a failed store returns an error at once instead
// of waiting for the write slot. The acquire load pairs with the release store made when an open
// is refused.
std::expected<std::shared_ptr<WriteCore>, TransactionError> DatabaseCore::begin_write() const {
    if (mem->storage().has_failed() || failed->load(std::memory_order_acquire))
        return std::unexpected(TransactionError(StorageError::previous_io()));
    const TransactionId id = tracker->start_write();
    // The ticket is made before WriteCore::make, which can fail; from here on the id travels with
    // the ticket, whereas verify() ends its slot by hand.
    auto ticket = std::make_shared<const TicketState>(id, tracker, true);
    TRY_ASSIGN(core, WriteCore::make(std::move(ticket), tracker, mem, failed));
    return core;
}

std::expected<std::shared_ptr<ReadCore>, TransactionError> DatabaseCore::begin_read() const {
    TRY_ASSIGN(id, tracker->begin_read(*mem));
    auto ticket = std::make_shared<const TicketState>(id, tracker, false);
    TRY_ASSIGN(core, ReadCore::make(std::move(ticket), mem));
    return core;
}

// Transactions are given the page store and the tracker, not this object, so it is destroyed with
// the handle even while they live on. The tracker is null when an open failed before creating it,
// and then there is nothing to save with.
DatabaseCore::~DatabaseCore() {
    if (mem && tracker) save_allocator_state_on_close();
    // The page store's own close (the clean-close marker) runs when its last holder lets go.
    mem.reset();
    tracker.reset();
}

// Runs from the destructor, so a failure has no caller to go to and just ends the attempt; the
// next open then has to recover the store. Nothing is written during exception unwinding.
void DatabaseCore::save_allocator_state_on_close() const {
    if (read_only || std::uncaught_exceptions() > 0 || failed->load()) return;
    {
        auto saved = try_quick_recovery(mem);
        // Returns both when the check failed and when the last commit already holds a valid state,
        // so reopening and closing an unchanged store need not add a commit. The inner scope
        // releases that tree before the write transaction begins.
        if (!saved || *saved) return;
    }
    if (mem->storage().has_failed()) return;
    auto txn = begin_write();
    if (!txn) return;
    (*txn)->quick_repair = true;
    (*txn)->take_user_page_state_if_due();
    (void)(*txn)->commit();
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Builder and entry points

KvDatabaseBuilder::KvDatabaseBuilder() {
    // set_cache_size turns borrowing off, so the flag must be set again after it, not before.
    set_cache_size(DEFAULT_CACHE_BYTES);
    write_buffer_borrows_ = true;
}

// Dividing first keeps the product from overflowing. The default of 1073741824 bytes gives
// 107374182 for the write buffer and 966367638 for the read cache; the 4 bytes left over are
// unused. A total below 10 gives 0 for both.
KvDatabaseBuilder& KvDatabaseBuilder::set_cache_size(uint64_t total_bytes) {
    write_buffer_size_ = total_bytes / 10;
    read_cache_size_ = 9 * (total_bytes / 10);
    write_buffer_borrows_ = false;
    return *this;
}
// Leaves the write buffer at its present size but ends borrowing. With only this call made on a
// default builder, the write buffer stays fixed at 107374182 bytes.
KvDatabaseBuilder& KvDatabaseBuilder::set_read_cache_size(uint64_t bytes) {
    read_cache_size_ = bytes;
    write_buffer_borrows_ = false;
    return *this;
}
KvDatabaseBuilder& KvDatabaseBuilder::set_write_buffer_size(uint64_t bytes) {
    write_buffer_size_ = bytes;
    write_buffer_borrows_ = false;
    return *this;
}
KvDatabaseBuilder& KvDatabaseBuilder::set_page_size(uint64_t bytes) {
    page_size_ = bytes;
    return *this;
}
KvDatabaseBuilder& KvDatabaseBuilder::set_region_size(uint64_t bytes) {
    region_size_ = bytes;
    return *this;
}
KvDatabaseBuilder& KvDatabaseBuilder::set_new_file_format_v3(bool v3) {
    new_file_format_v3_ = v3;
    return *this;
}
KvDatabaseBuilder& KvDatabaseBuilder::set_read_only(bool read_only) {
    read_only_ = read_only;
    return *this;
}
KvDatabaseBuilder& KvDatabaseBuilder::set_repair_callback(RepairCallback callback) {
    repair_callback_ = std::move(callback);
    return *this;
}

std::expected<KvDatabase, KvDatabaseError> KvDatabaseBuilder::create(const std::filesystem::path& path) const {
    // With read-only set, this is the same as open(): a missing file is an error and an empty one
    // is not initialised.
    return open_path(path, !read_only_, *this);
}
std::expected<KvDatabase, KvDatabaseError> KvDatabaseBuilder::open(const std::filesystem::path& path) const {
    return open_path(path, false, *this);
}

std::expected<KvDatabase, KvDatabaseError> KvDatabase::create(const std::filesystem::path& path) {
    return KvDatabaseBuilder().create(path);
}

std::expected<KvDatabase, KvDatabaseError> KvDatabase::open_with_backend(std::unique_ptr<StoreBackend> backend,
                                                                         bool allow_initialize,
                                                                         const KvDatabaseBuilder& options) {
    PageStoreOptions o;
    o.allow_initialize = allow_initialize;
    o.page_size = options.page_size();
    o.region_size = options.region_size();
    o.read_cache_bytes = options.read_cache_size();
    o.write_cache_bytes = options.write_buffer_size();
    o.write_buffer_borrows_idle_read_cache = options.write_buffer_borrows_idle_read_cache();
    o.new_file_format_3 = options.new_file_format_v3();
    o.read_only = options.read_only();
    TRY_ASSIGN(mem, PageStore::open(std::move(backend), o));
    auto core = std::make_shared<detail::DatabaseCore>();
    core->mem = mem;
    core->read_only = options.read_only();
    // The steps run inside a lambda so that an early return from any of them ends in the one
    // failure branch below.
    auto opened = [&]() -> std::expected<void, KvDatabaseError> {
        const bool unclean = mem->needs_repair();
        // A version 3 file goes through recovery even after a clean close. The road is recorded
        // only for an unclean one, so recovery_road() does not report a repair for a file that was
        // closed properly.
        if (unclean || mem->file_format() == FILE_FORMAT_VERSION3) {
            if (options.read_only()) {
                TRY(recover_for_reading(mem));
            } else {
                TRY_ASSIGN(road, recover(mem, options.repair_callback()));
                if (unclean) core->recovery = road;
            }
        }
        // Read only after recovery, whose commit may have raised the last id.
        TRY_ASSIGN(last, mem->last_committed_transaction());
        core->tracker = std::make_shared<TransactionTracker>(last);
        if (options.read_only()) {
            // Savepoints matter to writers only; a write transaction could even grow the file.
            TRY_ASSIGN(empty, page_lists_empty(mem));
            if (!empty) return corrupted("Page lists of the last commit are not empty");
            return {};
        }
        // Everything the open reads is read before the file is marked in use.
        TRY(restore_savepoints(*core));
        return mem->mark_in_use();
    }();
    // The flag must be set before `core` is released on return. If restoring savepoints failed,
    // for example, the tracker already exists, and only this flag keeps the destructor from
    // committing to the refused file.
    if (!opened) {
        // A refused open leaves the file as it found it (a repair it finished stays).
        core->failed->store(true, std::memory_order_release);
        mem->abandon();
        return std::unexpected(opened.error());
    }
    return KvDatabase(std::move(core));
}

// ---------------------------------------------------------------------------------------------
// Handle

KvDatabase::KvDatabase(std::shared_ptr<detail::DatabaseCore> core) : core_(std::move(core)) {}
KvDatabase::KvDatabase(KvDatabase&&) noexcept = default;
// Assigning over an open handle releases its old core, which runs that store's closing commit and
// may wait for a live write transaction.
KvDatabase& KvDatabase::operator=(KvDatabase&&) noexcept = default;
KvDatabase::~KvDatabase() = default;

std::expected<WriteTransaction, TransactionError> KvDatabase::begin_write() const {
    if (core_->read_only) return std::unexpected(TransactionError(StorageError::misuse("the store is open read-only")));
    TRY_ASSIGN(core, core_->begin_write());
    // Done here and not in the core's begin_write, because the open and the close use that one
    // too: the open skips this step, and the close sets quick_repair before it.
    core->take_user_page_state_if_due();
    return WriteTransaction(std::move(core));
}

std::expected<ReadTransaction, TransactionError> KvDatabase::begin_read() const {
    TRY_ASSIGN(core, core_->begin_read());
    return ReadTransaction(std::move(core));
}

RecoveryRoad KvDatabase::recovery_road() const { return core_->recovery; }

StorageResult<bool> KvDatabase::verify() const {
    // Holding the write slot keeps every page of the last commit, system tables included, in place.
    const TransactionId slot = core_->tracker->start_write();
    auto result = verify_store(core_->mem);
    // The result is held, not returned directly, so the slot is given back when verify_store
    // reports an error too.
    core_->tracker->end_write(slot);
    return result;
}

// Drops the only lasting reference to the core, so its destructor runs now. A second call does
// nothing; is_open() and closed_watch() still work afterwards, but other calls on the handle need
// a core.
void KvDatabase::close() { core_.reset(); }

std::weak_ptr<const void> KvDatabase::closed_watch() const {
    return core_ && core_->mem ? core_->mem->closed_watch() : std::weak_ptr<const void>();
}

// ---------------------------------------------------------------------------------------------
// Transactions

WriteTransaction::WriteTransaction(std::shared_ptr<detail::WriteCore> core) : core_(std::move(core)) {}
WriteTransaction::WriteTransaction(WriteTransaction&&) noexcept = default;
WriteTransaction& WriteTransaction::operator=(WriteTransaction&&) noexcept = default;
// Only lets go of the core; the rollback of an uncommitted transaction is left to the release of
// the WriteCore.
WriteTransaction::~WriteTransaction() = default;

// core_ is null after commit, abort or a move. Using such a handle is a programming error and ends
// the program, so callers get no error value to check.
detail::WriteCore& WriteTransaction::live() const {
    TLVD_ASSERT(core_ != nullptr, "write transaction used after commit or abort");
    return *core_;
}

std::expected<Table, TableError> WriteTransaction::open_table(std::string_view name, const TableSchema& schema,
                                                              std::source_location where) {
    // The caller's source position goes along so that a later "already open" error can name where
    // the table was opened. core_ is passed as a shared pointer beside the call on the core
    // itself.
    TRY_ASSIGN(table, live().open_table(core_, name, schema, SourcePosition::from(where)));
    return Table(std::move(table));
}

// The table is taken by value, so its destructor does the work when the call ends; the cast only
// marks the parameter as used.
void WriteTransaction::close_table(Table table) { (void)table; }

std::expected<bool, TableError> WriteTransaction::delete_table(std::string_view name) {
    return live().delete_table(name);
}

StorageResult<std::vector<std::string>> WriteTransaction::list_tables() const {
    // live() checks core_ before the next line uses it directly, and the lock is held until the
    // listing is complete.
    std::lock_guard lock(live().tables_mu);
    return core_->user_dir->list_by_kind(TableType::Normal);
}

StorageResult<std::vector<std::string>> WriteTransaction::list_multimap_tables() const {
    std::lock_guard lock(live().tables_mu);
    return core_->user_dir->list_by_kind(TableType::Multimap);
}

void WriteTransaction::mark_dirty() { live().mark_dirty(); }

StorageResult<std::vector<uint64_t>> WriteTransaction::list_persistent_savepoints() {
    return live().list_persistent_savepoints();
}

StorageResult<bool> WriteTransaction::delete_persistent_savepoint(uint64_t id) {
    return live().delete_persistent_savepoint(id);
}

uint64_t WriteTransaction::transaction_id() const { return live().transaction_id; }

std::expected<void, CommitError> WriteTransaction::commit() {
    (void)live();
    // Moving the core out first makes this handle unusable whether the commit succeeds or fails,
    // so a failed commit cannot be retried on it.
    auto core = std::move(core_);
    return core->commit();
}

StorageResult<void> WriteTransaction::abort() {
    (void)live();
    // As in commit(), the handle gives up its core before the outcome is known; rollback() comes
    // through here as well.
    auto core = std::move(core_);
    return core->abort();
}

ReadTransaction::ReadTransaction(std::shared_ptr<detail::ReadCore> core) : core_(std::move(core)) {}
ReadTransaction::ReadTransaction(ReadTransaction&&) noexcept = default;
ReadTransaction& ReadTransaction::operator=(ReadTransaction&&) noexcept = default;
ReadTransaction::~ReadTransaction() = default;

std::expected<ReadOnlyTable, TableError> ReadTransaction::open_table(std::string_view name,
                                                                     const TableSchema& schema) const {
    // The schema is turned into the key and value types the stored definition is checked against,
    // so opening with another shape fails instead of misreading entries.
    const TypePair types = type_pair(schema);
    TRY_ASSIGN(def, core_->dir->get_table_typed(name, TableType::Normal, types.key, types.value));
    if (!def) return std::unexpected(TableError::does_not_exist(std::string(name)));
    const TreeSpec spec = TreeSpec::of(types.key, types.value);
    // Reads committed pages under this transaction's ticket, unlike recovery, which reads the
    // latest state with none. The table keeps the ticket too, so it can outlive the
    // ReadTransaction it came from.
    TRY_ASSIGN(tree, ReadOnlyBtree::make(def->table_root, spec, ReadSource::Committed, core_->ticket, core_->mem));
    return ReadOnlyTable(std::make_unique<detail::ReadOnlyTableCore>(
        detail::ReadOnlyTableCore{std::string(name), schema, std::move(tree), core_->ticket}));
}

// Lists the directory this transaction began with, so tables created by later commits do not show
// up. No lock is taken here, unlike in the write transaction.
StorageResult<std::vector<std::string>> ReadTransaction::list_tables() const {
    return core_->dir->list_by_kind(TableType::Normal);
}

StorageResult<std::vector<std::string>> ReadTransaction::list_multimap_tables() const {
    return core_->dir->list_by_kind(TableType::Multimap);
}

uint64_t ReadTransaction::transaction_id() const { return core_->transaction_id; }

}  // namespace tlvd
