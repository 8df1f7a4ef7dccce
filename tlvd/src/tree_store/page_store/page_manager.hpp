// Shared interface: PageStore, the transactional page manager of one store file. It keeps the file
// header and the allocator state in memory, hands out and frees pages for the single write
// transaction, gives readers the committed roots, and makes new roots durable through the two
// commit slots. Shared by std::shared_ptr among the database handle, transactions and tree views;
// releasing the last reference closes the store.
#pragma once

#include "error.hpp"
#include "tree_store/cached_file.hpp"
#include "tree_store/page_store/allocator_format.hpp"
#include "tree_store/page_store/base.hpp"
#include "tree_store/page_store/header.hpp"
#include "tree_store/page_store/page_set.hpp"
#include "tree_store/page_store/region.hpp"

#include <tlvd/backend.hpp>

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tlvd {

// What the running transaction records of the pages it allocates and frees at once. The owner
// guards it with its own lock and passes it by reference.
class PageTrackingPolicy {
public:
    enum class Mode : uint8_t { Ignore, Track, Closed };

    static PageTrackingPolicy ignore() { return PageTrackingPolicy(Mode::Ignore); }
    static PageTrackingPolicy track() { return PageTrackingPolicy(Mode::Track); }
    static PageTrackingPolicy closed() { return PageTrackingPolicy(Mode::Closed); }

    Mode mode() const { return mode_; }
    void on_allocate(PageNumber page);
    void on_free(PageNumber page);
    const std::unordered_set<PageNumber>& pages() const { return pages_; }
    // Gives the tracked set (empty when ignoring) and leaves the policy closed.
    std::unordered_set<PageNumber> close();
    void set_ignore();
    // Also keeps, whatever the mode, the pages handed out through this policy and not freed through it: the
    // pages a transaction added to the user tables, which a commit logs for the recovery.
    void keep_held() { keep_held_ = true; }
    std::unordered_set<PageNumber> take_held() { return std::exchange(held_, {}); }

private:
    explicit PageTrackingPolicy(Mode m) : mode_(m) {}
    Mode mode_;
    bool keep_held_ = false;
    std::unordered_set<PageNumber> pages_;
    std::unordered_set<PageNumber> held_;
};

// What the writer keeps between commits about the log of user-table pages (see transactions.cpp): the state of
// those pages taken at the start of a write, waiting for its commit, and how much the log has grown since the
// last state it saved.
struct UserPageLog {
    struct Snapshot {
        TransactionId after = 0;  // the commit whose state it is
        std::vector<std::vector<uint8_t>> regions;
        size_t bytes = 0;
    };
    std::optional<Snapshot> pending;
    bool saved = false;  // this session saved a state and logged every commit since
    size_t saved_bytes = 0;
    uint64_t logged_pages = 0;
};

// Key of the "allocator_state" table: a tag byte and a u32 region number (tag Region only).
struct AllocatorStateKey {
    using Tag = allocator_format::StateKeyTag;
    Tag tag = Tag::Region;
    uint32_t region = 0;

    static constexpr size_t SERIALIZED_SIZE = allocator_format::STATE_KEY_SIZE;
    static AllocatorStateKey for_region(uint32_t r) { return {Tag::Region, r}; }
    static AllocatorStateKey region_tracker() { return {Tag::RegionTracker, 0}; }
    static AllocatorStateKey transaction_id() { return {Tag::TransactionId, 0}; }
    std::array<uint8_t, SERIALIZED_SIZE> to_bytes() const;
    static std::optional<AllocatorStateKey> from_bytes(std::span<const uint8_t> bytes);
    // Tag first, then (for region keys) the region number.
    std::strong_ordering operator<=>(const AllocatorStateKey& o) const;
    bool operator==(const AllocatorStateKey& o) const { return (*this <=> o) == 0; }
};

// The writable "allocator_state" table as the page store needs it; the transaction layer adapts
// its tree to this.
class AllocatorStateTableMut {
public:
    virtual ~AllocatorStateTableMut() = default;
    virtual StorageResult<void> insert(const AllocatorStateKey& key, std::span<const uint8_t> value) = 0;
    // Overwrites a value of the same length without allocating or freeing pages.
    virtual StorageResult<void> update_in_place(const AllocatorStateKey& key, std::span<const uint8_t> value) = 0;
};

// The readable "allocator_state" table.
class AllocatorStateTable {
public:
    virtual ~AllocatorStateTable() = default;
    virtual StorageResult<std::optional<std::vector<uint8_t>>> get(const AllocatorStateKey& key) = 0;
    // Every entry in key order.
    virtual StorageResult<std::vector<std::pair<AllocatorStateKey, std::vector<uint8_t>>>> entries() = 0;
};

struct PageStoreOptions {
    bool allow_initialize = false;
    uint64_t page_size = 4096;
    std::optional<uint64_t> region_size;
    size_t read_cache_bytes = 0x39999996;
    size_t write_cache_bytes = 0x6666666;
    bool write_buffer_borrows_idle_read_cache = false;
    bool new_file_format_3 = false;
    // Nothing is written to the file: no recovery flag, no repair, no close.
    bool read_only = false;
};

class PageStore {
public:
    static std::expected<std::shared_ptr<PageStore>, KvDatabaseError> open(std::unique_ptr<StoreBackend> backend,
                                                                           const PageStoreOptions& options);
    ~PageStore();  // the close
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;

    // Latest committed state.
    std::optional<TreeRoot> get_data_root() const;
    std::optional<TreeRoot> get_system_root() const;
    std::optional<TreeRoot> get_freed_root() const;
    StorageResult<TransactionId> last_committed_transaction() const;

    StorageResult<void> commit(std::optional<TreeRoot> data_root, std::optional<TreeRoot> system_root,
                               std::optional<TreeRoot> freed_root, TransactionId transaction_id, bool eventual,
                               bool two_phase);

    bool needs_repair() const;
    bool needs_recovery() const { return needs_recovery_.load(std::memory_order_acquire); }
    // After a failed commit the in-memory allocator may disagree with the file: the close must then leave the
    // recovery flag set instead of writing allocator state and the clean marker.
    void mark_needs_recovery() { needs_recovery_.store(true, std::memory_order_release); }
    bool used_two_phase_commit() const;
    // The open itself writes nothing to an existing file; this is its first write (after the
    // recovery, if one was needed).
    StorageResult<void> mark_in_use();
    // For an open refused after the page store opened: the close then writes nothing.
    void abandon() { opened_ = false; }
    void swap_primary_slot();
    // Puts the encoded header (with magic) into the write buffer; it reaches the disk at the next flush.
    StorageResult<void> write_header(const FileHeader& header);

    uint32_t page_size() const { return page_size_; }
    uint8_t file_format() const { return file_format_; }
    bool read_only() const { return read_only_; }
    CachedFile& storage() { return storage_; }
    // Expires once this store's close has ended, whoever let go of it last.
    std::weak_ptr<const void> closed_watch() const { return closed_mark_; }
    FileLayout layout() const;
    FileHeader header() const;

    StorageResult<PageImpl> get_page(PageNumber page) { return get_page_with_source(page, ReadSource::Latest); }
    StorageResult<PageImpl> get_page_with_source(PageNumber page, ReadSource source);
    // A page read from the file into the cache is checked once; a mismatch is a corruption error
    // and the page stays out of the cache.
    StorageResult<PageImpl> get_page_checked(PageNumber page, ReadSource source, const PageCheck& check);
    // A hint that a committed page is read next (see CachedFile::prefetch); a page outside the file is ignored.
    void prefetch_committed(PageNumber page) const;
    StorageResult<PageMut> get_page_mut(PageNumber page);

    // Allocation and freeing, for the single write transaction.
    StorageResult<PageMut> allocate(uint64_t allocation_size, PageTrackingPolicy& tracking);
    // As allocate, but the page's bytes are undefined: for a caller that writes every one of them.
    StorageResult<PageMut> allocate_to_fill(uint64_t allocation_size, PageTrackingPolicy& tracking);
    // Freeing a page that is not handed out changes nothing and makes the next commit fail with a
    // corruption error.
    void free(PageNumber page, PageTrackingPolicy& tracking);
    bool free_if_uncommitted(PageNumber page, PageTrackingPolicy& tracking);
    bool uncommitted(PageNumber page) const;
    void rollback_uncommitted_writes();
    size_t allocated_since_commit_count() const;
    // The pages the running transaction holds so far: with the slot they go into, what a recovery must check.
    std::vector<PageNumber> allocated_since_commit_pages() const;

    // Allocator state in the "allocator_state" system table.
    StorageResult<uint32_t> reserve_allocator_state(AllocatorStateTableMut& table, TransactionId transaction_id);
    StorageResult<bool> try_save_allocator_state(AllocatorStateTableMut& table, uint32_t num_regions);
    StorageResult<bool> is_valid_allocator_state(AllocatorStateTable& table);
    StorageResult<void> load_allocator_state(AllocatorStateTable& table);
    StorageResult<void> allocate_region_tracker_page();

    // Repair hooks: start from an all-free state, mark every reachable page, write the result.
    void begin_repair();
    // As begin_repair, but from saved records of the blocks handed out (BuddyAllocator::handed_out_to_bytes, one
    // per region); false when they cannot be read or do not fit the file.
    bool begin_repair_from(const std::vector<std::vector<uint8_t>>& regions);
    // After the pages are marked: cuts the allocators to the file's layout when the saved state was longer; false
    // when a page handed out lies in the part cut off.
    bool fit_repair_to_layout();
    // Takes back a page a saved state hands out; one it does not hand out is corruption.
    StorageResult<void> unmark_allocated(PageNumber page);
    // The records of the blocks handed out, one per region, leaving out the pages of `beside`; none when one of
    // those is not handed out.
    std::optional<std::vector<std::vector<uint8_t>>> handed_out_beside(const PageSet& beside) const;
    // The page of the region tracker, which no tree names (older format only).
    std::optional<PageNumber> region_tracker_page() const;
    // Whether the last commit follows the commit `id` directly: it is `id`, or a recovery's commit that only
    // wrote the roots of `id` again.
    bool last_commit_continues(TransactionId id) const;
    // The writer's alone: only the single write transaction touches it.
    UserPageLog& user_page_log() { return user_page_log_; }
    // A page read from the file that lies outside the layout or is marked twice is corruption.
    StorageResult<void> mark_allocated(PageNumber page);
    StorageResult<void> end_repair();

    // Whether the page is handed out in its region's allocator (tests and verification).
    bool is_allocated(PageNumber page) const;
    // Whether the allocator state in memory is the one the file vouches for: false while a recovery is still
    // due (a read-only open leaves it due), whose repair rebuilds the state from the reachable pages.
    bool allocator_state_known() const;
    // Whether the allocator state in memory hands out exactly the pages of `reachable`, built from every page
    // the last commit reaches, and its region tracker is sound.
    bool allocator_state_matches(const RegionAllocators& reachable) const;

    struct PrivateTag {};
    PageStore(PrivateTag, std::unique_ptr<StoreBackend> backend, const PageStoreOptions& options);

private:
    struct State {
        FileHeader header;
        RegionAllocators allocators;
    };

    std::expected<void, KvDatabaseError> open_impl(const PageStoreOptions& options, uint64_t region_size);
    StorageResult<void> create_new_store(uint64_t region_size, bool format3);
    std::pair<uint64_t, uint64_t> byte_range(PageNumber page) const;
    StorageResult<void> check_page_in_layout(PageNumber page) const;
    // Without tracking the page is no part of the running transaction.
    StorageResult<PageMut> allocate_inner(uint64_t allocation_size, PageTrackingPolicy* tracking, bool caller_fills);
    std::optional<PageNumber> find_free_page(State& st, uint8_t order);
    StorageResult<void> grow(State& st, uint8_t order);
    void release_page(PageNumber page, PageTrackingPolicy& tracking);
    bool shrink_layout(State& st);
    std::expected<void, KvDatabaseError> recover_layout(FileHeader& header, const RepairInfo& info, uint64_t file_len);
    void close();

    // Declared before the file so that it goes after it: expired, the file is closed and its lock let go.
    std::shared_ptr<const char> closed_mark_ = std::make_shared<const char>('\0');
    CachedFile storage_;
    // Lock order: state_mu_ before set_mu_.
    mutable std::mutex state_mu_;  // guards state_, broken_free_ and cut_tail_
    std::optional<State> state_;
    // The first free of a page that was not handed out; every later commit refuses with it.
    std::optional<StorageError> broken_free_;
    mutable std::mutex set_mu_;  // guards allocated_since_commit_
    PageSet allocated_since_commit_;
    std::atomic<bool> needs_recovery_{false};
    std::atomic<uint64_t> layout_len_{0};
    uint64_t region_bytes_ = 0;
    uint64_t region_header_bytes_ = 0;
    uint32_t page_size_ = 0;
    uint32_t region_capacity_ = 0;
    uint8_t file_format_ = FILE_FORMAT_VERSION2;
    bool opened_ = false;
    bool read_only_ = false;
    // The file ends in the torn tail of an interrupted growth; mark_in_use cuts it off.
    bool cut_tail_ = false;
    UserPageLog user_page_log_;
};

}  // namespace tlvd
