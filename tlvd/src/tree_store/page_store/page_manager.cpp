/*
 * Hands out the pages of a database file, takes them back, and makes commits durable through the
 * two slots of the file header. open() checks or creates the file and sets needs_recovery_ when
 * the allocator state must first be loaded or rebuilt. After that, allocate_inner() finds space or
 * grows the file, release_page() returns pages, and commit() fills the spare slot and swaps it in.
 * state_mu_ guards the header and the allocators, set_mu_ the pages allocated since the last
 * commit; where both are held, state_mu_ is taken first.
 */
#include "tree_store/page_store/page_manager.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <bit>
#include <exception>
#include <limits>

namespace tlvd {

namespace {

constexpr uint64_t DEFAULT_REGION_SIZE = uint64_t{1} << 32;
constexpr uint64_t MIN_DESIRED_USABLE_BYTES = 1024 * 1024;
constexpr uint64_t GROWTH_DIVISOR = 8;

bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Smallest order whose block of 2^order pages holds the request. Five pages give bit_width(4) = 3,
// a block of eight; four pages give bit_width(3) = 2, an exact fit. Zero pages count as one.
uint8_t order_for_pages(uint64_t pages) {
    if (pages <= 1) return 0;
    return static_cast<uint8_t>(std::bit_width(pages - 1));
}

KvDatabaseError invalid_data() { return KvDatabaseError(StorageError::io(IoError::invalid_data())); }

}  // namespace

// In Track mode the set mirrors the pages handed out under this policy, so adding a page twice
// here, or removing an absent one in on_free(), is an assertion failure. Once closed, the policy
// refuses both calls.
void PageTrackingPolicy::on_allocate(PageNumber page) {
    if (mode_ == Mode::Closed) fatal("Page tracker is closed");
    if (keep_held_) held_.insert(page);
    if (mode_ == Mode::Track) TLVD_ASSERT(pages_.insert(page).second, "allocated page was already tracked");
}

void PageTrackingPolicy::on_free(PageNumber page) {
    if (mode_ == Mode::Closed) fatal("Page tracker is closed");
    if (keep_held_) held_.erase(page);
    if (mode_ == Mode::Track) TLVD_ASSERT(pages_.erase(page) == 1, "freed page was not tracked");
}

// Moves the tracked pages out to the caller and ends the policy's use; a second close() is fatal
// too.
std::unordered_set<PageNumber> PageTrackingPolicy::close() {
    if (mode_ == Mode::Closed) fatal("Page tracker is closed");
    mode_ = Mode::Closed;
    return std::exchange(pages_, {});
}

void PageTrackingPolicy::set_ignore() {
    mode_ = Mode::Ignore;
    pages_.clear();
}

std::array<uint8_t, AllocatorStateKey::SERIALIZED_SIZE> AllocatorStateKey::to_bytes() const {
    std::array<uint8_t, SERIALIZED_SIZE> out{};
    out[allocator_format::STATE_KEY_TAG_OFFSET] = static_cast<uint8_t>(tag);
    write_u32(std::span<uint8_t>(out), allocator_format::STATE_KEY_REGION_OFFSET, region);
    return out;
}

// A key of the wrong size is given the tag 0xFF, so the one range check below turns away both bad
// sizes and unknown tags before the region is read.
std::optional<AllocatorStateKey> AllocatorStateKey::from_bytes(std::span<const uint8_t> b) {
    const uint8_t tag = b.size() == SERIALIZED_SIZE ? b[allocator_format::STATE_KEY_TAG_OFFSET] : 0xFF;
    if (tag > allocator_format::HIGHEST_STATE_KEY_TAG) return std::nullopt;
    return AllocatorStateKey{static_cast<Tag>(tag), read_u32(b, allocator_format::STATE_KEY_REGION_OFFSET)};
}

// Region keys sort by region number, which lets load_allocator_state() expect region 0, 1, 2 and
// so on in a table read in key order. For the other tags the region field is ignored, so two keys
// with the same tag are equal whatever it holds.
std::strong_ordering AllocatorStateKey::operator<=>(const AllocatorStateKey& o) const {
    if (tag != o.tag) return static_cast<uint8_t>(tag) <=> static_cast<uint8_t>(o.tag);
    if (tag == Tag::Region) return region <=> o.region;
    return std::strong_ordering::equal;
}

PageStore::PageStore(PrivateTag, std::unique_ptr<StoreBackend> backend, const PageStoreOptions& options)
    : storage_(
          std::move(backend), options.page_size, options.read_cache_bytes, options.write_cache_bytes,
          CachedFileOptions{.write_buffer_borrows_idle_read_cache = options.write_buffer_borrows_idle_read_cache}) {}

std::expected<std::shared_ptr<PageStore>, KvDatabaseError> PageStore::open(std::unique_ptr<StoreBackend> backend,
                                                                           const PageStoreOptions& options) {
    TLVD_ASSERT(is_power_of_two(options.page_size) && options.page_size >= DB_HEADER_SIZE &&
                    options.page_size <= std::numeric_limits<uint32_t>::max(),
                "page size must be a power of two of at least 320");
    // A region is never larger than one block of the highest order. Both values are powers of two,
    // and so is the smaller of them; the check after it therefore concerns a region size given by
    // the options.
    const uint64_t region_size =
        std::min(options.region_size.value_or(DEFAULT_REGION_SIZE), options.page_size << MAX_PAGE_ORDER);
    TLVD_ASSERT(is_power_of_two(region_size) && region_size >= options.page_size, "region size must be a power of two");
    auto store = std::make_shared<PageStore>(PrivateTag{}, std::move(backend), options);
    store->read_only_ = options.read_only;
    TRY(store->open_impl(options, region_size));
    // Set after open_impl() has succeeded: the destructor calls close(), which must not write a
    // header for a store whose opening failed halfway and whose state_ may be empty.
    store->opened_ = true;
    return store;
}

// Reads the header, repairs its layout and slot choice where needed, and builds the in-memory
// state. Apart from creating a new file it leaves the disk alone: a recovered header stays in
// memory until a later header write.
std::expected<void, KvDatabaseError> PageStore::open_impl(const PageStoreOptions& options, uint64_t region_size) {
    page_size_ = static_cast<uint32_t>(options.page_size);
    TRY_ASSIGN(file_len, storage_.file_len());
    if (file_len >= header_format::MAGIC.size()) {
        // The magic is compared before any other field is interpreted. A file that is not empty
        // but too short to hold it is refused as well; creation happens for a file of length zero,
        // and then only if the options allow it.
        TRY_ASSIGN(magic, storage_.read_uncached(header_format::MAGIC_OFFSET, header_format::MAGIC.size()));
        if (!std::equal(header_format::MAGIC.begin(), header_format::MAGIC.end(), magic.begin()))
            return std::unexpected(invalid_data());
    } else if (file_len > 0 || !options.allow_initialize || options.read_only) {
        return std::unexpected(invalid_data());
    } else {
        TRY(create_new_store(region_size, options.new_file_format_3));
        TRY_ASSIGN(created_len, storage_.file_len());
        file_len = created_len;
    }
    if (file_len < uint64_t{page_size_}) return corrupted("File is shorter than its header page");

    TRY_ASSIGN(bytes, storage_.read_uncached(0, DB_HEADER_SIZE));
    TRY_ASSIGN(decoded, FileHeader::from_bytes(bytes));
    auto& [header, info] = decoded;
    TRY(header.check_layout_fields());
    if (header.page_size() != page_size_) {
        return corrupted("File page size " + std::to_string(header.page_size()) + " differs from the requested " +
                         std::to_string(page_size_));
    }
    FileLayout layout = header.layout();
    region_capacity_ = layout.region_capacity();
    region_bytes_ = layout.full_region_layout().len();
    region_header_bytes_ = uint64_t{layout.header_pages()} * page_size_;
    // A file shorter than its layout is acceptable only if the header says it was in use, since
    // recover_layout() can then derive a layout from the real length.
    if (layout.len() > file_len && !header.recovery_required) return corrupted("File is shorter than its layout");
    // A primary slot whose checksum fails is handled as a torn commit, also in a cleanly closed file.
    const bool recovery = header.recovery_required || layout.len() != file_len || info.primary_corrupted;
    // Remembered because recover_layout() may swap the slots, while the corruption flags in info
    // describe them as they were read.
    const uint8_t primary_before = header.primary_index();
    if (recovery) {
        TRY(recover_layout(header, info, file_len));
        layout = header.layout();
    }
    const bool swapped = header.primary_index() != primary_before;
    // After a swap the former primary is the spare slot, so its flag is the one that decides
    // whether the spare is damaged.
    if (swapped ? info.primary_corrupted : info.secondary_corrupted) {
        // Every header write encodes both slots with fresh checksums: a damaged secondary would come
        // back looking valid, and a later recovery could trust it. It holds the primary's state instead.
        header.secondary_slot_mut() = header.primary_slot();
    }
    TLVD_ASSERT(layout.len() == file_len || (cut_tail_ && layout.len() < file_len),
                "layout length differs from the file length after recovery");
    file_format_ = header.primary_slot().version;
    std::optional<RegionAllocators> allocators;
    // Format 3 and any file under recovery start with fresh allocators made from the layout; their
    // contents come later, from load_allocator_state() or a repair. Otherwise the older format has
    // its allocator state in the region headers, which are current after a clean close.
    if (file_format_ == FILE_FORMAT_VERSION3 || header.recovery_required) {
        allocators.emplace(layout);
    } else {
        TRY_ASSIGN(legacy, RegionAllocators::read_legacy(header, storage_));
        allocators.emplace(std::move(legacy));
    }
    layout_len_.store(layout.len());
    state_.emplace(State{std::move(header), std::move(*allocators)});
    needs_recovery_.store(recovery, std::memory_order_release);
    return {};
}

// Derives the layout from the real file length, keeping the region shape the header gives, and
// then picks a slot to recover from. It changes the header in memory and may set cut_tail_, but
// leaves the file itself untouched.
std::expected<void, KvDatabaseError> PageStore::recover_layout(FileHeader& header, const RepairInfo& info,
                                                               uint64_t file_len) {
    const FileLayout layout = FileLayout::recalculate(file_len, header.layout().header_pages(),
                                                      header.layout().region_capacity(), page_size_);
    if (layout.len() > file_len) return corrupted("File length does not match any layout");
    // A torn write past the end leaves a tail that is no whole page of any region. It is cut when
    // the store is marked in use, so that an open refused later leaves the file as it was.
    if (layout.len() < file_len) {
        // Only an interrupted growth leaves such a tail; on a cleanly closed file it was added by
        // someone else, and the store keeps its hands off.
        if (!header.recovery_required) return corrupted("File length does not match any layout");
        cut_tail_ = true;
    }
    header.set_layout(layout);
    // A file whose length changed behind the store's back has a stale allocator state too.
    header.recovery_required = true;
    TRY(header.pick_valid_slot(info));
    // The chosen slot reaches the disk with the first header write after the open.
    return {};
}

// Sizes and writes a new file: header page, region headers and the first tracker page. The header
// goes out twice, without and then with the magic, with a flush between them, so an interrupted
// creation leaves a file that the magic check in open_impl() turns away.
StorageResult<void> PageStore::create_new_store(uint64_t region_size, bool format3) {
    const uint32_t capacity = static_cast<uint32_t>(region_size / page_size_);
    const uint64_t tracker_len = RegionTracker(INITIAL_TRACKER_CAPACITY).serialized_size();
    const uint64_t tracker_pages = (tracker_len + page_size_ - 1) / page_size_;
    // With 4096-byte pages the 1 MiB minimum is the larger term; with 128 KiB pages ten pages win
    // at 1.25 MiB. The tracker's own pages are added on top, so they do not eat into that space.
    const uint64_t desired = std::max(MIN_DESIRED_USABLE_BYTES, 10 * uint64_t{page_size_}) + tracker_pages * page_size_;
    const FileLayout layout = FileLayout::calculate(desired, capacity, page_size_);
    region_bytes_ = layout.full_region_layout().len();
    region_header_bytes_ = uint64_t{layout.header_pages()} * page_size_;
    TRY_ASSIGN(file_len, storage_.file_len());
    if (file_len < layout.len()) {
        TRY(storage_.resize(layout.len()));
    }
    RegionAllocators allocators(layout);
    const uint8_t order = order_for_pages(tracker_pages);
    // The allocators are brand new here, so region 0 must have a block for the tracker; failing
    // would mean the size computed above is wrong.
    const auto index = allocators.allocators()[0].alloc(order);
    TLVD_ASSERT(index.has_value(), "no room for the region tracker in a new file");
    const PageNumber tracker_page(0, *index, order);
    FileHeader header(layout, tracker_page, format3 ? FILE_FORMAT_VERSION3 : FILE_FORMAT_VERSION2);

    auto put_header = [&](bool magic) -> StorageResult<void> {
        TRY_ASSIGN(page, storage_.write(0, DB_HEADER_SIZE, true));
        const auto b = header.to_bytes(magic);
        std::copy(b.begin(), b.end(), page.bytes_mut().begin());
        return {};
    };
    // The magic reaches the disk only after everything it vouches for.
    TRY(put_header(false));
    TRY(allocators.write_headers(tracker_page, layout, storage_, region_bytes_, region_header_bytes_));
    TRY(storage_.flush());
    TRY(put_header(true));
    auto flushed = storage_.flush();
    // The tracker page may be handed out again at another size (format 3 never uses it), so no
    // buffer of the creation may stay cached.
    storage_.invalidate_all();
    return flushed;
}

PageStore::~PageStore() { close(); }

void PageStore::close() {
    // A store that never finished opening, is read-only or needs recovery must not declare the
    // file clean. The same goes for a destructor run while an exception unwinds the stack.
    // Returning here leaves the flag in the file as it is, and the next open acts on it.
    if (!opened_ || read_only_ || needs_recovery() || std::uncaught_exceptions() > 0) return;
    if (file_format_ != FILE_FORMAT_VERSION3) {
        PageNumber tracker;
        {
            // The page number is copied out and the lock dropped, because free() and
            // allocate_region_tracker_page() each take state_mu_ themselves.
            std::lock_guard lock(state_mu_);
            tracker = state_->header.region_tracker();
        }
        auto ignore = PageTrackingPolicy::ignore();
        // Giving the tracker page back and asking for one again checks that it still fits the
        // tracker, which may have grown with the number of regions. If it does, the same page is
        // taken again; otherwise a larger one is allocated. Either way this precedes
        // write_headers(), so the saved allocator state includes the final page.
        free(tracker, ignore);
        if (!allocate_region_tracker_page()) return;
        std::lock_guard lock(state_mu_);
        if (!state_->allocators.write_headers(state_->header.region_tracker(), state_->header.layout(), storage_,
                                              region_bytes_, region_header_bytes_)) {
            return;
        }
    }
    // Everything the clean header vouches for must be durable before the flag is cleared. Were
    // both covered by a single flush, a crash could leave a clean flag over data that never
    // arrived.
    if (!storage_.flush() || needs_recovery()) return;
    std::lock_guard lock(state_mu_);
    state_->header.recovery_required = false;
    if (!write_header(state_->header)) return;
    (void)storage_.flush();
}

std::optional<TreeRoot> PageStore::get_data_root() const {
    std::lock_guard lock(state_mu_);
    return state_->header.primary_slot().user_root;
}

std::optional<TreeRoot> PageStore::get_system_root() const {
    std::lock_guard lock(state_mu_);
    return state_->header.primary_slot().system_root;
}

std::optional<TreeRoot> PageStore::get_freed_root() const {
    std::lock_guard lock(state_mu_);
    return state_->header.primary_slot().freed_root;
}

StorageResult<TransactionId> PageStore::last_committed_transaction() const {
    std::lock_guard lock(state_mu_);
    return state_->header.primary_slot().transaction_id;
}

bool PageStore::needs_repair() const {
    std::lock_guard lock(state_mu_);
    // A length change made outside the store also needs the repair, although the flag is clear.
    return state_->header.recovery_required || needs_recovery();
}

bool PageStore::used_two_phase_commit() const {
    std::lock_guard lock(state_mu_);
    return state_->header.two_phase_commit;
}

FileLayout PageStore::layout() const {
    std::lock_guard lock(state_mu_);
    return state_->header.layout();
}

FileHeader PageStore::header() const {
    std::lock_guard lock(state_mu_);
    return state_->header;
}

// Puts the header at offset 0 through the storage cache. It is not durable until the caller
// flushes, which lets commit() choose whether a flush falls between its two header writes.
StorageResult<void> PageStore::write_header(const FileHeader& header) {
    TRY_ASSIGN(page, storage_.write(0, DB_HEADER_SIZE, true));
    const auto b = header.to_bytes(true);
    std::copy(b.begin(), b.end(), page.bytes_mut().begin());
    return {};
}

// Sets the recovery flag on disk before the store is changed, so that a crash at any later point
// is noticed at the next open. It expects the flag to be clear in memory, which
// load_allocator_state() or end_repair() sees to after a recovery; close() clears it in the file.
StorageResult<void> PageStore::mark_in_use() {
    std::lock_guard lock(state_mu_);
    TLVD_ASSERT(!state_->header.recovery_required, "store marked in use twice");
    if (cut_tail_) {
        // To the layout as it is now: a commit of the repair may have shortened it already.
        TRY(storage_.resize(state_->header.layout().len()));
        cut_tail_ = false;
    }
    state_->header.recovery_required = true;
    TRY(write_header(state_->header));
    return storage_.flush();
}

void PageStore::swap_primary_slot() {
    std::lock_guard lock(state_mu_);
    state_->header.swap_primary_slot();
}

// Gives back free pages at the end of the last region when they make up at least half of it. With
// 100 pages of which the last 60 are free, half of those go and 70 remain; with 40 free nothing
// happens. A wholly free region is dropped entirely if another one exists, otherwise it is halved.
// The file keeps its length until commit() resizes it.
bool PageStore::shrink_layout(State& st) {
    const BuddyAllocator& last = st.allocators.allocators().back();
    const uint32_t count = last.trailing_free_pages();
    const uint32_t len = last.len();
    if (count < len / 2) return false;
    FileLayout layout = st.header.layout();
    const uint32_t reduce = (count == len && layout.num_regions() >= 2) ? count : count / 2;
    if (reduce == 0) return false;
    const uint64_t old_len = layout.len();
    layout.reduce_last_region(reduce);
    // Allocators, header layout and layout_len_ must change together: page numbers are checked
    // against the last of these, and blocks are handed out by the first.
    st.allocators.resize(layout);
    TLVD_ASSERT(layout.len() <= old_len, "shrinking grew the layout");
    st.header.set_layout(layout);
    layout_len_.store(layout.len());
    return true;
}

// Makes the given roots the committed state. The work is done on a copy of the header, so readers
// of the old roots go on undisturbed until the final assignment. Any failure on the way sets
// needs_recovery_, after which another commit trips the assertion and close() leaves the file
// marked for recovery.
StorageResult<void> PageStore::commit(std::optional<TreeRoot> data_root, std::optional<TreeRoot> system_root,
                                      std::optional<TreeRoot> freed_root, TransactionId transaction_id, bool eventual,
                                      bool two_phase) {
    TLVD_ASSERT(!needs_recovery(), "commit while the store needs recovery");
    std::optional<FileHeader> copy;
    bool shrunk = false;
    {
        std::lock_guard lock(state_mu_);
        if (broken_free_) {
            // The allocator no longer matches the trees: only a repair at the next open can rebuild it.
            needs_recovery_.store(true, std::memory_order_release);
            return std::unexpected(*broken_free_);
        }
        shrunk = shrink_layout(*state_);
        copy = state_->header;
    }
    // The spare slot is overwritten and the primary stays as it was, so the previous commit
    // remains available until the swap is on disk.
    CommitSlot& slot = copy->secondary_slot_mut();
    const TransactionId old_id = slot.transaction_id;
    slot.transaction_id = transaction_id;
    slot.user_root = data_root;
    slot.system_root = system_root;
    slot.freed_root = freed_root;
    slot.version = file_format_;

    // With two_phase the filled spare slot is flushed before the header that makes it primary is
    // written, so the swap never points at a slot that is not durable. Without it one flush covers
    // both writes. The header records which way was used.
    auto durable = [&]() -> StorageResult<void> {
        TRY(write_header(*copy));
        if (two_phase) {
            TRY(storage_.flush(eventual));
        }
        copy->swap_primary_slot();
        copy->two_phase_commit = two_phase;
        TRY(write_header(*copy));
        TRY(storage_.flush(eventual));
        // The file is cut only after the header with the shorter layout has been flushed. Cut
        // earlier, a crash could leave a durable header that describes more file than there is.
        if (shrunk) return storage_.resize(copy->layout().len());
        return {};
    };
    if (auto r = durable(); !r) {
        needs_recovery_.store(true, std::memory_order_release);
        return r;
    }
    {
        std::lock_guard lock(set_mu_);
        // These pages now belong to a committed state, so free_if_uncommitted() must refuse them
        // and a rollback must leave them alone.
        allocated_since_commit_.clear();
    }
    std::lock_guard lock(state_mu_);
    TLVD_ASSERT(state_->header.secondary_slot().transaction_id == old_id, "commit slot changed during a commit");
    // The copy replaces the whole header, layout included. Nothing may therefore allocate, and so
    // perhaps grow the file, while a commit is running; the assertion above checks this for the
    // slot's transaction id.
    state_->header = std::move(*copy);
    return {};
}

std::pair<uint64_t, uint64_t> PageStore::byte_range(PageNumber page) const {
    return page.byte_range(page_size_, region_bytes_, region_header_bytes_);
}

// The order is checked first because it is used as a shift count. The next test keeps the block
// inside a full region: with a capacity of 100 pages, order 3 and index 11 end at page 96 and
// pass, while index 12 ends at 104 and fails. The length test then catches a region that does not
// exist or a block past a short last region. layout_len_ is atomic, so readers need no lock.
StorageResult<void> PageStore::check_page_in_layout(PageNumber page) const {
    // Page numbers come from pages of the file: one outside the layout is corruption, not a crash.
    if (page.order > MAX_PAGE_ORDER || (uint64_t{page.page_index} + 1) << page.order > region_capacity_) {
        return corrupted("Invalid page number " + page.to_string());
    }
    auto [start, len] = byte_range(page);
    if (start + len > layout_len_.load(std::memory_order_acquire)) {
        return corrupted("Page " + page.to_string() + " lies beyond the end of the file");
    }
    return {};
}

StorageResult<PageImpl> PageStore::get_page_with_source(PageNumber page, ReadSource source) {
    TRY(check_page_in_layout(page));
    auto [start, len] = byte_range(page);
    TRY_ASSIGN(buf, storage_.read(start, len, source == ReadSource::Committed));
    return PageImpl(std::move(buf), page);
}

// Reads like get_page_with_source() but hands storage_.read() a check that compares the page's
// bytes with the checksum its parent expects. A mismatch, or a checksum that cannot be computed,
// comes back as the error of the read.
StorageResult<PageImpl> PageStore::get_page_checked(PageNumber page, ReadSource source, const PageCheck& check) {
    TRY(check_page_in_layout(page));
    auto [start, len] = byte_range(page);
    const auto verify = [&check, page](std::span<const uint8_t> bytes) -> StorageResult<void> {
        const Checksum expected = check.expected_checksum();
        // A page the running transaction rewrote has no checksum yet.
        if (expected == PLACEHOLDER_CHECKSUM) return {};
        TRY_ASSIGN(actual, check.checksum_of(bytes, page, check.key_width, check.value_width));
        if (actual != expected) return corrupted("Page " + page.to_string() + " does not match its checksum");
        return {};
    };
    const CachedFile::LoadCheck on_load(verify);
    TRY_ASSIGN(buf, storage_.read(start, len, source == ReadSource::Committed, &on_load));
    return PageImpl(std::move(buf), page);
}

// Just a hint, so a bad page number is dropped without a word; the read that really needs the page
// reports the corruption.
void PageStore::prefetch_committed(PageNumber page) const {
    if (!check_page_in_layout(page)) return;
    const auto [start, len] = byte_range(page);
    storage_.prefetch(start, len);
}

StorageResult<PageMut> PageStore::get_page_mut(PageNumber page) {
    TRY(check_page_in_layout(page));
    auto [start, len] = byte_range(page);
    TRY_ASSIGN(w, storage_.write(start, len, false));
    return PageMut(std::move(w), page);
}

// The tracker is a hint about which regions may have a block of this order, and the allocator has
// the last word. A region that turns out full, or that lies beyond the existing ones because the
// tracker's capacity is larger, is marked full and the search goes on. Each miss removes one
// candidate, so the loop ends.
std::optional<PageNumber> PageStore::find_free_page(State& st, uint8_t order) {
    auto& allocators = st.allocators.allocators();
    while (auto r = st.allocators.tracker().find_free(order)) {
        if (*r < allocators.size()) {
            if (auto index = allocators[*r].alloc(order)) return PageNumber(*r, *index, order);
        }
        st.allocators.tracker().mark_full(order, *r);
    }
    return std::nullopt;
}

// Enlarges the file so that a block of the given order is sure to be found afterwards. The caller
// holds state_mu_. It picks the wanted data size, lets FileLayout::calculate() turn it into
// regions, resizes the file and then brings the allocators, the header and layout_len_ into line.
StorageResult<void> PageStore::grow(State& st, uint8_t order) {
    const FileLayout current = st.header.layout();
    const uint64_t p = page_size_;
    const uint64_t c = current.region_capacity();
    const uint64_t e = current.num_full_regions();
    const uint64_t d = current.trailing_region() ? current.trailing_region()->num_pages : 0;
    const uint64_t g = 2 * (uint64_t{1} << order) * p;
    // The file grows by an eighth of what it holds, not by doubling: the part not yet handed out is a hole that
    // a copy or a backup of the file fills, and a doubled file is up to half such a hole. Twice the page asked
    // for always holds an aligned free block of its order.
    const uint64_t step = std::max({g, current.usable_bytes() / GROWTH_DIVISOR, MIN_DESIRED_USABLE_BYTES});
    // The step is used as it is when the trailing region has room for it. If it has not, and full
    // regions exist, the trailing one is filled up, plus a whole further region if the rest is too
    // small for g. Without a trailing region a new one is started, at most a full region long. A
    // lone partial region at least doubles: with a capacity of 1024, 900 pages used and a step of
    // 256, wanted is 1800 pages, which becomes one full region and 776 more pages.
    uint64_t wanted;
    if (d > 0 && step <= (c - d) * p) {
        wanted = current.usable_bytes() + step;
    } else if (e > 0 && d > 0) {
        wanted = g < (c - d) * p ? (e + 1) * c * p : (e + 2) * c * p;
    } else if (e > 0) {
        wanted = e * c * p + std::min(step, c * p);
    } else {
        wanted = std::max(2 * d * p, d * p + g);
    }
    const FileLayout next = FileLayout::calculate(wanted, static_cast<uint32_t>(c), page_size_);
    TLVD_ASSERT(next.len() >= current.len(), "growth would shrink the file");
    // The file is resized before anything in memory changes, so no page is ever handed out beyond
    // its end. After a failure the real length is uncertain, hence the recovery flag.
    if (auto r = storage_.resize(next.len()); !r) {
        needs_recovery_.store(true, std::memory_order_release);
        return r;
    }
    st.allocators.resize(next);
    st.header.set_layout(next);
    // Pairs with the acquire load in check_page_in_layout(): a thread that sees the new length
    // also sees the file already grown.
    layout_len_.store(next.len(), std::memory_order_release);
    return {};
}

// Rounds the size up to a block of pages, finds or makes room for it and returns its buffer. With
// 4096-byte pages, 10000 bytes need three pages and get order 2, a block of 16384 bytes. A size of
// zero still takes one page.
StorageResult<PageMut> PageStore::allocate_inner(uint64_t allocation_size, PageTrackingPolicy* tracking,
                                                 bool caller_fills) {
    const uint64_t pages = (allocation_size + page_size_ - 1) / page_size_;
    const uint8_t order = order_for_pages(pages);
    std::unique_lock lock(state_mu_);
    // A page larger than a whole region can never be handed out, however far the file grows.
    if (order >= NUM_TRACKER_ORDERS || order > state_->allocators.allocators()[0].max_order()) {
        return std::unexpected(StorageError::value_too_large(allocation_size));
    }
    auto page = find_free_page(*state_, order);
    if (!page) {
        // One growth has to be enough, since grow() makes room for a block of this order; a second
        // miss would mean the allocators and the layout disagree.
        TRY(grow(*state_, order));
        page = find_free_page(*state_, order);
        TLVD_ASSERT(page.has_value(), "no free page after growing the file");
    }
    // The null policy is used for the region tracker page. It belongs to the store and not to a
    // transaction, so it must stay out of the set that a rollback frees.
    if (tracking) {
        std::lock_guard set_lock(set_mu_);
        allocated_since_commit_.insert(*page);
    }
    auto [start, len] = byte_range(*page);
    TRY_ASSIGN(w, storage_.write(start, len, true, caller_fills));
    lock.unlock();
    if (tracking) tracking->on_allocate(*page);
    return PageMut(std::move(w), *page);
}

StorageResult<PageMut> PageStore::allocate(uint64_t allocation_size, PageTrackingPolicy& tracking) {
    return allocate_inner(allocation_size, &tracking, false);
}

StorageResult<PageMut> PageStore::allocate_to_fill(uint64_t allocation_size, PageTrackingPolicy& tracking) {
    return allocate_inner(allocation_size, &tracking, true);
}

// Returns a block to its region's allocator and tells the tracker about it. The caller has already
// taken the page out of allocated_since_commit_. A closed policy or an untracked page stops the
// call in on_free(), before the allocator is touched.
void PageStore::release_page(PageNumber page, PageTrackingPolicy& tracking) {
    tracking.on_free(page);
    std::lock_guard lock(state_mu_);
    auto& allocators = state_->allocators.allocators();
    if (page.region < allocators.size() && allocators[page.region].is_allocated(page.page_index, page.order)) {
        allocators[page.region].free(page.page_index, page.order);
        state_->allocators.tracker().mark_free(page.order, page.region);
    } else if (!broken_free_) {
        // A double free, or a page number read from a damaged page list. The allocator is left
        // as it is and the next commit refuses, so the page lists cannot drift apart unseen.
        broken_free_ = StorageError::corrupted("Page " + page.to_string() + " was freed but is not handed out");
    }
    // The number may come from a damaged list, so it is checked before it becomes a byte range.
    // Cached bytes are dropped because the space may be reused at another block size, and a
    // pending write is cancelled because the contents no longer matter.
    if (check_page_in_layout(page)) {
        auto [start, len] = byte_range(page);
        storage_.invalidate(start, len);
        storage_.cancel_buffered_write(start);
    }
}

// Frees a page whether it was committed or not. A caller that must keep pages of the last commit
// intact uses free_if_uncommitted() instead.
void PageStore::free(PageNumber page, PageTrackingPolicy& tracking) {
    {
        std::lock_guard lock(set_mu_);
        allocated_since_commit_.erase(page);
    }
    release_page(page, tracking);
}

// Frees the page only if it was allocated since the last commit, when no committed root can reach
// it yet. Otherwise nothing changes and the result is false. Erasing from the set doubles as the
// test, so two callers cannot both win the same page.
bool PageStore::free_if_uncommitted(PageNumber page, PageTrackingPolicy& tracking) {
    {
        std::lock_guard lock(set_mu_);
        if (!allocated_since_commit_.erase(page)) return false;
    }
    release_page(page, tracking);
    return true;
}

bool PageStore::uncommitted(PageNumber page) const {
    std::lock_guard lock(set_mu_);
    return allocated_since_commit_.contains(page);
}

size_t PageStore::allocated_since_commit_count() const {
    std::lock_guard lock(set_mu_);
    return allocated_since_commit_.size();
}

std::vector<PageNumber> PageStore::allocated_since_commit_pages() const {
    std::lock_guard lock(set_mu_);
    std::vector<PageNumber> pages;
    pages.reserve(allocated_since_commit_.size());
    allocated_since_commit_.for_each([&](PageNumber page) { pages.push_back(page); });
    return pages;
}

// Gives back every page allocated since the last commit, together with its cached bytes and
// pending write. It does not ask whether a page is still allocated: free() and
// free_if_uncommitted() take pages out of the set first, so what is left there has not been freed.
void PageStore::rollback_uncommitted_writes() {
    TLVD_ASSERT(!needs_recovery(), "rollback while the store needs recovery");
    std::lock_guard lock(state_mu_);
    std::lock_guard set_lock(set_mu_);
    auto& allocators = state_->allocators.allocators();
    allocated_since_commit_.for_each([&](PageNumber page) {
        state_->allocators.tracker().mark_free(page.order, page.region);
        allocators[page.region].free(page.page_index, page.order);
        auto [start, len] = byte_range(page);
        storage_.invalidate(start, len);
        storage_.cancel_buffered_write(start);
    });
    allocated_since_commit_.clear();
}

bool PageStore::is_allocated(PageNumber page) const {
    std::lock_guard lock(state_mu_);
    const auto& allocators = state_->allocators.allocators();
    return page.region < allocators.size() && allocators[page.region].is_allocated(page.page_index, page.order);
}

// Writes entries of the right size but filled with zeros, to be overwritten later by
// try_save_allocator_state(). Inserting into the table may itself allocate pages and so change the
// state to be saved; once the room exists, the real contents go in by updates in place. The result
// is the number of regions reserved for.
StorageResult<uint32_t> PageStore::reserve_allocator_state(AllocatorStateTableMut& table,
                                                           TransactionId transaction_id) {
    uint32_t n;
    size_t tracker_len;
    std::vector<size_t> sizes;
    {
        std::lock_guard lock(state_mu_);
        n = state_->header.layout().num_regions();
        tracker_len = state_->allocators.tracker().serialized_size();
        // Sizes are copied under the lock and the inserts run without it, because an insert that
        // needs a page would lock state_mu_ again.
        sizes = state_->allocators.allocator_sizes();
    }
    for (uint32_t r = 0; r < n; ++r) {
        const std::vector<uint8_t> zeros(sizes[r]);
        TRY(table.insert(AllocatorStateKey::for_region(r), zeros));
    }
    TRY(table.insert(AllocatorStateKey::region_tracker(), std::vector<uint8_t>(tracker_len)));
    std::array<uint8_t, allocator_format::STATE_TRANSACTION_ID_SIZE> id{};
    write_u64(std::span<uint8_t>(id), 0, transaction_id);
    TRY(table.insert(AllocatorStateKey::transaction_id(), id));
    return n;
}

// Fills the reserved entries with the present allocator state. If the file has gained or lost
// regions since they were reserved, the entries no longer match and the result is false with
// nothing written.
StorageResult<bool> PageStore::try_save_allocator_state(AllocatorStateTableMut& table, uint32_t num_regions) {
    std::optional<PageNumber> tracker_page;
    {
        std::lock_guard lock(state_mu_);
        if (num_regions != state_->header.layout().num_regions()) return false;
        if (file_format_ != FILE_FORMAT_VERSION3) tracker_page = state_->header.region_tracker();
    }
    // The lock is held for serializing one region at a time and not during the table update, which
    // has to reach pages through the store. Nothing else may allocate or free in the meantime, or
    // the saved regions would describe different moments.
    auto write_entries = [&]() -> StorageResult<bool> {
        for (uint32_t r = 0; r < num_regions; ++r) {
            std::vector<uint8_t> bytes;
            {
                std::lock_guard lock(state_mu_);
                bytes = state_->allocators.allocators()[r].to_bytes();
            }
            TRY(table.update_in_place(AllocatorStateKey::for_region(r), bytes));
        }
        std::vector<uint8_t> tracker;
        {
            std::lock_guard lock(state_mu_);
            tracker = state_->allocators.tracker().to_bytes();
        }
        TRY(table.update_in_place(AllocatorStateKey::region_tracker(), tracker));
        return true;
    };
    if (!tracker_page) return write_entries();
    // The saved state has the tracker page free, as loading it expects.
    auto ignore = PageTrackingPolicy::ignore();
    free(*tracker_page, ignore);
    auto result = write_entries();
    std::lock_guard lock(state_mu_);
    // Undoes the temporary free above, also when writing the entries failed, so the running store
    // never hands the tracker's page to someone else.
    state_->allocators.allocators()[tracker_page->region].record_alloc(tracker_page->page_index, tracker_page->order);
    return result;
}

// The saved state counts only if it carries the id of the last committed transaction. An older one
// would miss pages that later commits allocated or freed.
StorageResult<bool> PageStore::is_valid_allocator_state(AllocatorStateTable& table) {
    TRY_ASSIGN(id, table.get(AllocatorStateKey::transaction_id()));
    // A missing or malformed entry comes from the file: treat the state as unusable and repair.
    if (!id || id->size() != allocator_format::STATE_TRANSACTION_ID_SIZE) return false;
    TRY_ASSIGN(last, last_committed_transaction());
    return read_u64(*id, 0) == last;
}

// Replaces the allocators with the saved ones, which spares a walk through the trees. Entries are
// checked and decoded into local variables first, so a damaged table returns an error and leaves
// the store as it was.
StorageResult<void> PageStore::load_allocator_state(AllocatorStateTable& table) {
    TRY_ASSIGN(valid, is_valid_allocator_state(table));
    TLVD_ASSERT(valid, "loading an allocator state that does not belong to the last commit");
    TRY_ASSIGN(entries, table.entries());
    std::vector<BuddyAllocator> allocators;
    std::optional<RegionTracker> tracker;
    for (const auto& [key, value] : entries) {
        if (key.tag == AllocatorStateKey::Tag::Region) {
            // Comparing with the number of regions read so far catches gaps, duplicates and a
            // wrong order in one test.
            if (key.region != allocators.size()) return corrupted("Allocator state regions are not contiguous");
            TRY_ASSIGN(a, BuddyAllocator::from_bytes(value));
            if (a.capacity() != region_capacity_) return corrupted("Allocator state has another region capacity");
            allocators.push_back(std::move(a));
        } else if (key.tag == AllocatorStateKey::Tag::RegionTracker) {
            TRY_ASSIGN(t, RegionTracker::from_bytes(value));
            tracker.emplace(std::move(t));
        }
    }
    if (!tracker) return corrupted("Allocator state has no region tracker");
    if (allocators.empty()) return corrupted("Allocator state has no regions");
    if (tracker->capacity() < allocators.size()) return corrupted("Allocator state tracker is too small");
    {
        std::lock_guard lock(state_mu_);
        const FileLayout layout = state_->header.layout();
        const uint32_t n = layout.num_regions();
        const auto m = static_cast<uint32_t>(allocators.size());
        // The file may have become longer or shorter since the state was saved. With three saved
        // regions, the last of 50 pages, a layout of three regions ending in 80 pages counts as
        // growing. Then no saved region may exceed its counterpart in the layout, because growth
        // never shortens one.
        const bool growing = n > m || (n == m && layout.region_layout(n - 1).num_pages > allocators.back().len());
        if (growing) {
            for (uint32_t r = 0; r < m; ++r) {
                if (layout.region_layout(r).num_pages < allocators[r].len()) {
                    return corrupted("Allocator state does not fit the file layout");
                }
            }
        }
        storage_.invalidate_all();
        state_->allocators = RegionAllocators(std::move(*tracker), std::move(allocators));
        state_->allocators.resize(layout);
    }
    if (file_format_ != FILE_FORMAT_VERSION3) {
        // The state was saved with the tracker page free, so the page has to be claimed before
        // anything else can be given its space.
        TRY(allocate_region_tracker_page());
    }
    std::lock_guard lock(state_mu_);
    // Cleared in memory only. The file keeps its old flag until the next header write, and
    // mark_in_use() relies on finding this one clear.
    state_->header.recovery_required = false;
    needs_recovery_.store(false, std::memory_order_release);
    return {};
}

// Claims a page for the region tracker, in the old place if possible. Anything else needs a new
// page and a header write, so a read-only store can succeed only by reuse. It takes state_mu_
// itself and must be called without it.
StorageResult<void> PageStore::allocate_region_tracker_page() {
    size_t tracker_len;
    {
        std::lock_guard lock(state_mu_);
        tracker_len = state_->allocators.tracker().serialized_size();
        const PageNumber p = state_->header.region_tracker();
        auto& allocators = state_->allocators.allocators();
        // The old page is kept if its region still exists, the block is large enough for the
        // tracker and its whole space is free. An order 2 block of 4096-byte pages, for example,
        // holds up to 16384 bytes.
        const bool reusable = p.region < allocators.size() && (uint64_t{page_size_} << p.order) >= tracker_len &&
            !allocators[p.region].is_allocated(p.page_index, p.order) &&
            allocators[p.region].is_free_or_inside_free(p.page_index, p.order);
        if (reusable) {
            allocators[p.region].record_alloc(p.page_index, p.order);
            return {};
        }
    }
    if (read_only_) return std::unexpected(StorageError::misuse("the region tracker needs a new page"));
    PageNumber number;
    {
        // The tracker's bytes are written later; the new page's buffer goes back unwritten.
        TRY_ASSIGN(page, allocate_inner(tracker_len, nullptr, false));
        number = page.get_page_number();
    }
    std::lock_guard lock(state_mu_);
    // The header on disk must name the new page, since a later open of the older format finds the
    // tracker through it.
    state_->header.set_region_tracker(number);
    TRY(write_header(state_->header));
    return storage_.flush();
}

// Starts a full rebuild with allocators that know of no page in use. The caller then reports each
// reachable page through mark_allocated() and finishes with end_repair(); a page left out would be
// handed out again while still in use.
void PageStore::begin_repair() {
    std::lock_guard lock(state_mu_);
    // Cached buffers of unreachable pages must not survive a reuse of their space at another size.
    storage_.invalidate_all();
    state_->allocators = RegionAllocators(state_->header.layout());
}

// Starts a repair from saved lists of handed-out pages instead of from nothing. Each false return
// comes before state_ is touched, so the caller can still fall back on begin_repair().
bool PageStore::begin_repair_from(const std::vector<std::vector<uint8_t>>& regions) {
    std::vector<BuddyAllocator> allocators;
    for (const auto& bytes : regions) {
        auto a = BuddyAllocator::from_handed_out(bytes, region_capacity_);
        if (!a) return false;
        allocators.push_back(std::move(*a));
    }
    std::lock_guard lock(state_mu_);
    const FileLayout layout = state_->header.layout();
    const uint32_t n = layout.num_regions();
    if (allocators.empty()) return false;
    // Every region but the last is whole, in the saved state as in the layout: the two differ in the number of
    // regions and the length of the last one only.
    const uint32_t m = static_cast<uint32_t>(allocators.size());
    // Writing r + 1 < m instead of r < m - 1 keeps an unsigned count of zero from wrapping around;
    // the loop below does the same with n.
    for (uint32_t r = 0; r + 1 < m; ++r) {
        if (allocators[r].len() != region_capacity_) return false;
    }
    for (uint32_t r = 0; r + 1 < n; ++r) {
        if (layout.region_layout(r).num_pages != region_capacity_) return false;
    }
    const bool longer = m > n || (m == n && allocators.back().len() > layout.region_layout(n - 1).num_pages);
    // The tracker must cover the longer of the two, as the saved regions may outnumber those of
    // the layout until fit_repair_to_layout() runs.
    RegionTracker tracker(std::max({INITIAL_TRACKER_CAPACITY, n, m}));
    // Every region may have free blocks: a search marks the ones it finds full.
    for (uint32_t r = 0; r < m; ++r) tracker.mark_free(allocators[r].max_order(), r);
    state_->allocators = RegionAllocators(std::move(tracker), std::move(allocators));
    // A file cut short since the state was saved keeps the state's length until the log is replayed: the pages
    // of its end were dropped and freed on the way (fit_repair_to_layout checks it).
    if (!longer) state_->allocators.resize(layout);
    return true;
}

// Brings the allocators to the layout's length once the repair has settled which pages are in use.
// Everything to be cut off has to be free: whole regions beyond the layout, and in the last one
// the surplus at its end. With 100 pages of which the layout keeps 70, the last 30 must be free. A
// false result leaves the allocators unchanged.
bool PageStore::fit_repair_to_layout() {
    std::lock_guard lock(state_mu_);
    const FileLayout layout = state_->header.layout();
    const uint32_t n = layout.num_regions();
    auto& allocators = state_->allocators.allocators();
    if (allocators.size() < n) return false;
    for (uint32_t r = n; r < allocators.size(); ++r) {
        if (allocators[r].trailing_free_pages() != allocators[r].len()) return false;
    }
    const BuddyAllocator& last = allocators[n - 1];
    const uint32_t kept = layout.region_layout(n - 1).num_pages;
    if (last.len() < kept) return false;
    if (last.len() > kept && last.trailing_free_pages() < last.len() - kept) return false;
    state_->allocators.resize(layout);
    return true;
}

// Takes back a page during a repair. Unlike release_page() it returns the mismatch at once instead
// of storing it for the next commit, and it touches neither the tracker nor the cache.
StorageResult<void> PageStore::unmark_allocated(PageNumber page) {
    std::lock_guard lock(state_mu_);
    auto& allocators = state_->allocators.allocators();
    if (page.region >= allocators.size() || !allocators[page.region].is_allocated(page.page_index, page.order))
        return corrupted("Page " + page.to_string() + " is given back but not handed out");
    allocators[page.region].free(page.page_index, page.order);
    return {};
}

// Serializes each region's handed-out blocks in the form begin_repair_from() takes, with the
// predicate telling the allocator which blocks belong to the given set. If a page of that set is
// not handed out at all, the two do not describe the same state and there is no result.
std::optional<std::vector<std::vector<uint8_t>>> PageStore::handed_out_beside(const PageSet& beside) const {
    std::lock_guard lock(state_mu_);
    const auto& allocators = state_->allocators.allocators();
    bool foreign = false;
    beside.for_each([&](PageNumber page) {
        if (page.region >= allocators.size() || !allocators[page.region].is_allocated(page.page_index, page.order))
            foreign = true;
    });
    if (foreign) return std::nullopt;
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t r = 0; r < allocators.size(); ++r) {
        out.push_back(allocators[r].handed_out_to_bytes(
            [&](uint32_t index, uint8_t order) { return beside.contains(PageNumber(r, index, order)); }));
    }
    return out;
}

std::optional<PageNumber> PageStore::region_tracker_page() const {
    if (file_format_ == FILE_FORMAT_VERSION3) return std::nullopt;
    std::lock_guard lock(state_mu_);
    return state_->header.region_tracker();
}

// True if the commit with this id is still the current state of the trees: either it is the
// primary slot, or it is the one before and the newer commit left all three roots as they were. In
// the second case only the transaction id moved on.
bool PageStore::last_commit_continues(TransactionId id) const {
    std::lock_guard lock(state_mu_);
    const CommitSlot& primary = state_->header.primary_slot();
    if (primary.transaction_id == id) return true;
    const CommitSlot& other = state_->header.secondary_slot();
    return other.transaction_id == id && primary.user_root == other.user_root &&
        primary.system_root == other.system_root && primary.freed_root == other.freed_root;
}

StorageResult<void> PageStore::mark_allocated(PageNumber page) {
    std::lock_guard lock(state_mu_);
    return state_->allocators.mark_allocated(page);
}

bool PageStore::allocator_state_known() const { return !needs_recovery(); }

// Compares the block allocators exactly, but of the tracker asks no more than consistent levels
// and enough capacity. Its marks are hints that find_free_page() corrects as it goes, so they may
// differ between two equal states.
bool PageStore::allocator_state_matches(const RegionAllocators& reachable) const {
    std::lock_guard lock(state_mu_);
    const RegionAllocators& held = state_->allocators;
    return held.allocators() == reachable.allocators() && held.tracker().levels_consistent() &&
        held.tracker().capacity() >= held.allocators().size();
}

// Ends a repair by writing the rebuilt state and a header without the recovery flag. The older
// format first claims its tracker page, so that the region headers written next already count it
// as used; format 3 needs neither step.
StorageResult<void> PageStore::end_repair() {
    if (file_format_ != FILE_FORMAT_VERSION3) {
        TRY(allocate_region_tracker_page());
    }
    {
        std::lock_guard lock(state_mu_);
        if (file_format_ != FILE_FORMAT_VERSION3) {
            if (auto r = state_->allocators.write_headers(state_->header.region_tracker(), state_->header.layout(),
                                                          storage_, region_bytes_, region_header_bytes_);
                !r) {
                return r;
            }
        }
        state_->header.recovery_required = false;
        TRY(write_header(state_->header));
    }
    auto flushed = storage_.flush();
    needs_recovery_.store(false, std::memory_order_release);
    return flushed;
}

}  // namespace tlvd
