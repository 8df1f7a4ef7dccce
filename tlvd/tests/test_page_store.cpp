/*
 * Drives a page store over a file kept in memory and compares the file's bytes, the backend's call
 * counts and the returned errors with exact values. Store tests open through Harness, whose
 * backends pass a call through a fault plan, then a counter, then the memory file. These three are
 * shared and outlive the store, so a second open sees what the first one left behind after a clean
 * close or a planned crash. Tests that commit call mark_in_use first, and destroying the store is
 * itself a step, since a healthy close writes. Savepoint records and error texts need no store.
 */
#include "tree_store/page_store/page_manager.hpp"
#include "tree_store/page_store/header_format.hpp"
#include "tree_store/page_store/savepoint.hpp"
#include "tree_store/page_store/savepoint_format.hpp"

#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace tlvd {
namespace page_store_test {

namespace hdr = header_format;
namespace sf = savepoint_format;

using testing::CallCounts;
using testing::CallKind;
using testing::CountingBackend;
using testing::FaultBackend;
using testing::FaultPlan;
using testing::MemBackend;
using testing::MemFile;

// A store over a file in memory, with call counts and injectable faults.
struct Harness {
    // Held apart from the store so that the bytes survive its close; tests reopen, read or damage
    // them directly.
    std::shared_ptr<MemFile> file = std::make_shared<MemFile>();
    std::shared_ptr<CallCounts> counts = std::make_shared<CallCounts>();
    // Shared with the backends that open() builds, so a planned fault would also hit a reopened
    // store; tests call clear() first.
    std::shared_ptr<FaultPlan> plan = std::make_shared<FaultPlan>();
    PageStoreOptions options;

    Harness() { options.allow_initialize = true; }

    // Builds a fresh backend chain and uses the options as they stand at the time of the call, so
    // a test must change them before it opens.
    std::expected<std::shared_ptr<PageStore>, KvDatabaseError> open() {
        return PageStore::open(std::make_unique<FaultBackend>(
                                   std::make_unique<CountingBackend>(std::make_unique<MemBackend>(file), counts), plan),
                               options);
    }
    std::shared_ptr<PageStore> open_ok() {
        auto s = open();
        EXPECT_TRUE(s) << s.error().to_string();
        return s ? *s : nullptr;
    }
};

// Hands back only the page number; the page handle ends with the call, so a test holds none while
// it commits or frees.
PageNumber alloc(PageStore& s, uint64_t bytes, PageTrackingPolicy& t) {
    auto p = s.allocate(bytes, t);
    EXPECT_TRUE(p) << p.error().to_string();
    return p->get_page_number();
}

TEST(PageStoreOpen, NewDefaultStoreHeaderBytes) {
    Harness h;
    auto store = h.open_ok();
    ASSERT_TRUE(store);
    const auto bytes = h.file->snapshot();
    // One file header page, 130 region header pages and 257 data pages: 388 * 4096 = 1589248.
    ASSERT_EQ(bytes.size(), 1589248u);
    // Numbers are little-endian. After nine magic bytes comes the flags byte 0x04, then from
    // offset 12 the page size 4096, 130 region header pages, a region capacity of 1 << 20, no full
    // regions, 257 trailing pages, and the tracker's page number 256 in eight bytes.
    const std::vector<uint8_t> head = {'t',  'l',  'v',  'd', 0x1A, 0x0A, 0xA9, 0x0D, 0x0A, 0x04, 0, 0, 0x00, 0x10,
                                       0,    0,    0x82, 0,   0,    0,    0,    0,    0x10, 0,    0, 0, 0,    0,
                                       0x01, 0x01, 0,    0,   0x00, 0x01, 0,    0,    0,    0,    0, 0};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    for (size_t i = 40; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
    for (size_t slot : {hdr::slot_offset(0), hdr::slot_offset(1)}) {
        EXPECT_EQ(bytes[slot + hdr::SLOT_VERSION_OFFSET], 2);
        EXPECT_EQ(read_u64(bytes, slot + hdr::SLOT_TRANSACTION_ID_OFFSET), 0u);
        for (size_t i = 1; i < hdr::SLOT_TRANSACTION_ID_OFFSET; ++i) ASSERT_EQ(bytes[slot + i], 0);
    }
    // Index 256 is the last of the 257 pages. It lies at file page 1 + 130 + 256 = 387, and 387 *
    // 4096 = 1585152 is the offset read next.
    EXPECT_EQ(store->header().region_tracker(), PageNumber(0, 256, 0));
    // The tracker page holds the tracker record.
    EXPECT_EQ(read_u32(bytes, 1585152), 21u);
    EXPECT_EQ(h.counts->syncs, 2u);
    EXPECT_FALSE(store->needs_repair());
    ASSERT_TRUE(store->mark_in_use());
    // mark_in_use adds the recovery flag 0x02 to 0x04 in the file itself, so a store that is not
    // closed cleanly is recognised at the next open.
    EXPECT_EQ(h.file->snapshot()[hdr::FLAGS_OFFSET], 0x06);
}

TEST(PageStoreOpen, UnrecognisedFilesAreInvalidDataAndUntouched) {
    const std::vector<std::vector<uint8_t>> files = {{}, {1, 2, 3, 4, 5}, std::vector<uint8_t>(4096, 'x')};
    for (const auto& content : files) {
        Harness h;
        // With initialising off, even the empty file must be refused rather than turned into a
        // store.
        h.options.allow_initialize = false;
        h.file->data = content;
        auto s = h.open();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().to_string(), "I/O error: invalid data");
        EXPECT_EQ(h.file->snapshot(), content);
        // A zero sum shows that the refusal came before any write, resize or sync, not that the
        // old content was put back.
        EXPECT_EQ(h.counts->writes + h.counts->set_lens + h.counts->syncs, 0u);
    }
    // Initialising is allowed here, yet three stray bytes are still refused, so existing foreign
    // data is not replaced by a new store.
    Harness short_file;
    short_file.file->data = {1, 2, 3};
    EXPECT_FALSE(short_file.open());
}

TEST(PageStoreOpen, DamagedHeadersFailWithoutTouchingTheFile) {
    Harness h;
    h.open_ok().reset();
    const auto good = h.file->snapshot();
    struct Damage {
        size_t at;
        uint32_t value;
    };
    // Each value contradicts the rest of the header or the file: page size 8192 for 4096, no
    // region capacity, 3 header pages instead of 130, and 5 full regions in a file that holds a
    // single partial one.
    for (Damage d : {Damage{hdr::PAGE_SIZE_OFFSET, 8192}, Damage{hdr::REGION_CAPACITY_OFFSET, 0},
                     Damage{hdr::REGION_HEADER_PAGES_OFFSET, 3}, Damage{hdr::FULL_REGIONS_OFFSET, 5}}) {
        Harness g;
        g.file->data = good;
        write_u32(g.file->data, d.at, d.value);
        const auto before = g.file->snapshot();
        auto s = g.open();
        ASSERT_FALSE(s) << d.at;
        EXPECT_EQ(s.error().kind(), KvDatabaseError::Kind::Storage);
        EXPECT_EQ(s.error().storage().kind(), StorageError::Kind::Corrupted) << s.error().to_string();
        EXPECT_EQ(g.file->snapshot(), before);
    }
    Harness both;
    both.file->data = good;
    both.file->data[hdr::FLAGS_OFFSET] = hdr::FLAG_RECOVERY_REQUIRED;  // no two-phase
    // One flipped bit in the system root bytes of each slot is enough to make both unusable, which
    // leaves open no slot to fall back on.
    both.file->data[hdr::slot_offset(0) + hdr::slot_root_offset(hdr::SlotRoot::System)] ^= 1;
    both.file->data[hdr::slot_offset(1) + hdr::slot_root_offset(hdr::SlotRoot::System)] ^= 1;
    auto s = both.open();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(), "DB corrupted: Both commit slots are corrupted");
}

TEST(PageStoreCommit, SyncCountsOfOneAndTwoPhase) {
    Harness h;
    auto store = h.open_ok();
    ASSERT_TRUE(store->mark_in_use());
    auto t = PageTrackingPolicy::ignore();
    const PageNumber p = alloc(*store, 100, t);
    h.counts->reset();
    // The last argument chooses the two-phase commit: false costs one sync, true costs two. The
    // page was never filled and its checksum is zero, so commit takes the root as given.
    ASSERT_TRUE(store->commit(TreeRoot{p, {}, 1}, std::nullopt, std::nullopt, 1, false, false));
    EXPECT_EQ(h.counts->syncs, 1u);
    EXPECT_FALSE(store->used_two_phase_commit());
    h.counts->reset();
    ASSERT_TRUE(store->commit(TreeRoot{p, {}, 1}, std::nullopt, std::nullopt, 2, false, true));
    EXPECT_EQ(h.counts->syncs, 2u);
    EXPECT_TRUE(store->used_two_phase_commit());
    EXPECT_EQ(*store->last_committed_transaction(), 2u);
    // A commit takes its pages out of the uncommitted set; from here on free_if_uncommitted would
    // leave p alone.
    EXPECT_FALSE(store->uncommitted(p));
}

TEST(PageStoreCommit, FailedSyncSetsRecoveryAndKeepsTheOldState) {
    Harness h;
    auto store = h.open_ok();
    ASSERT_TRUE(store->mark_in_use());
    auto t = PageTrackingPolicy::ignore();
    const PageNumber p = alloc(*store, 100, t);
    ASSERT_TRUE(store->commit(TreeRoot{p, {}, 1}, std::nullopt, std::nullopt, 1, false, true));
    const PageNumber q = alloc(*store, 100, t);
    // calls() gives the syncs already made, so one more than that is the first sync of the commit
    // below.
    h.plan->fail_nth(CallKind::Sync, h.plan->calls(CallKind::Sync) + 1, EIO);
    auto r = store->commit(TreeRoot{q, {}, 1}, std::nullopt, std::nullopt, 2, false, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Io);
    EXPECT_TRUE(store->needs_recovery());
    EXPECT_TRUE(store->storage().has_failed());
    // The store moves to the new root only if the commit succeeds, so after the failure it still
    // reports transaction 1 and page p.
    EXPECT_EQ(*store->last_committed_transaction(), 1u);
    EXPECT_EQ(store->get_data_root()->root, p);
    // Closing a store that needs recovery writes nothing.
    const uint64_t writes = h.counts->writes;
    store.reset();
    EXPECT_EQ(h.counts->writes, writes);
    h.plan->clear();
    // The recovery flag set by mark_in_use is still in the file because the failed store did not
    // clear it, so this open asks for a repair.
    auto again = h.open_ok();
    EXPECT_TRUE(again->needs_repair());
}

TEST(PageStoreAlloc, OrdersFromSizes) {
    Harness h;
    auto store = h.open_ok();
    auto t = PageTrackingPolicy::track();
    // The order is the smallest for which 4096 << order holds the size: 4097 bytes need order 1,
    // and three pages are rounded up to order 2, which is four pages.
    EXPECT_EQ(alloc(*store, 1, t).order, 0);
    EXPECT_EQ(alloc(*store, 4096, t).order, 0);
    EXPECT_EQ(alloc(*store, 4097, t).order, 1);
    EXPECT_EQ(alloc(*store, 3 * 4096, t).order, 2);
    EXPECT_EQ(t.pages().size(), 4u);
    // 8 GiB would need order 21, while a region of 1 << 20 pages ends at order 20, so no growth of
    // the file could serve it.
    auto huge = store->allocate(uint64_t{8} << 30, t);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind(), StorageError::Kind::ValueTooLarge);
}

TEST(PageStoreAlloc, FillingTheFirstRegionGrowsIt) {
    Harness h;
    auto store = h.open_ok();
    auto t = PageTrackingPolicy::ignore();
    std::set<PageNumber> seen;
    // One of the 257 pages belongs to the region tracker, so exactly 256 single pages fit before
    // the file must grow.
    for (int i = 0; i < 256; ++i) {
        const PageNumber p = alloc(*store, 4096, t);
        EXPECT_EQ(p.region, 0u);
        EXPECT_NE(p, PageNumber(0, 256, 0));
        EXPECT_TRUE(seen.insert(p).second);
    }
    EXPECT_EQ(store->layout().trailing_region()->num_pages, 257u);
    h.counts->reset();
    const PageNumber next = alloc(*store, 4096, t);
    // A small file grows by a mebibyte.
    EXPECT_EQ(store->layout().trailing_region()->num_pages, 257u + 256u);
    EXPECT_EQ(h.counts->set_lens, 1u);
    // The new pages start at 257, since index 256 stays with the tracker.
    EXPECT_EQ(next, PageNumber(0, 257, 0));
    EXPECT_EQ(h.file->snapshot().size(), store->layout().len());
}

TEST(PageStoreAlloc, ALargerFileGrowsByAnEighthNotByDoubling) {
    Harness h;
    auto store = h.open_ok();
    auto t = PageTrackingPolicy::ignore();
    uint32_t pages = store->layout().trailing_region()->num_pages;
    int growths = 0;
    while (pages < 8192) {
        alloc(*store, 4096, t);
        const uint32_t now = store->layout().trailing_region()->num_pages;
        if (now == pages) continue;
        ++growths;
        // The eighth, rounded up, takes over once it exceeds 256 pages. Starting from 257 the
        // steps are 256 each until 2049 pages, where (2049 + 7) / 8 = 257.
        EXPECT_EQ(now, pages + std::max(256u, (pages + 7) / 8)) << "growth " << growths << " from " << pages;
        EXPECT_EQ(h.file->snapshot().size(), store->layout().len());
        pages = now;
    }
    // Doubling would pass 8192 pages after five steps (514, 1028, 2056, 4112, 8224); this rule
    // takes 19.
    EXPECT_GT(growths, 10);
}

TEST(PageStoreAlloc, FreeOfAPageNotHandedOutFailsTheNextCommit) {
    // One round frees a page twice, the other frees a page that was not allocated. The calls to
    // free report nothing here, so the store has to remember the mismatch and refuse the next
    // commit.
    for (bool twice : {true, false}) {
        Harness h;
        auto store = h.open_ok();
        ASSERT_TRUE(store->mark_in_use());
        auto t = PageTrackingPolicy::ignore();
        const PageNumber kept = alloc(*store, 4096, t);
        const PageNumber freed = alloc(*store, 4096, t);
        ASSERT_TRUE(store->commit(TreeRoot{kept, {}, 1}, std::nullopt, std::nullopt, 1, false, true));
        const auto committed = h.file->snapshot();
        if (twice) {
            store->free(freed, t);
            store->free(freed, t);
        } else {
            store->free(PageNumber(0, 200, 0), t);  // never handed out
        }
        EXPECT_TRUE(store->is_allocated(kept));
        auto r = store->commit(TreeRoot{kept, {}, 1}, std::nullopt, std::nullopt, 2, false, true);
        ASSERT_FALSE(r) << twice;
        EXPECT_EQ(r.error().kind(), StorageError::Kind::Corrupted) << r.error().to_string();
        EXPECT_TRUE(store->needs_recovery());
        store.reset();
        // Nothing of the refused commit reached the file; the close left it for the repair.
        EXPECT_EQ(h.file->snapshot(), committed);
    }
}

TEST(PageStoreAlloc, FreeIfUncommittedAndRollback) {
    Harness h;
    auto store = h.open_ok();
    ASSERT_TRUE(store->mark_in_use());
    auto t = PageTrackingPolicy::track();
    const PageNumber old = alloc(*store, 4096, t);
    ASSERT_TRUE(store->commit(TreeRoot{old, {}, 1}, std::nullopt, std::nullopt, 1, false, true));
    // The page belongs to transaction 1, so nothing is freed and the result is false; reusing it
    // could overwrite data the committed tree still needs.
    EXPECT_FALSE(store->free_if_uncommitted(old, t));
    EXPECT_TRUE(store->is_allocated(old));

    const PageNumber fresh = alloc(*store, 4096, t);
    EXPECT_TRUE(store->uncommitted(fresh));
    EXPECT_TRUE(store->free_if_uncommitted(fresh, t));
    EXPECT_FALSE(store->is_allocated(fresh));

    std::vector<PageNumber> pages;
    for (int i = 0; i < 5; ++i) {
        // Sizes of one to five pages give orders 0, 1, 2, 2 and 3, so the rollback must undo
        // blocks of several orders.
        auto p = store->allocate(4096 * (i + 1), t);
        ASSERT_TRUE(p);
        p->memory_mut()[0] = 9;
        pages.push_back(p->get_page_number());
    }
    store->rollback_uncommitted_writes();
    for (const auto& p : pages) {
        EXPECT_FALSE(store->uncommitted(p));
        EXPECT_FALSE(store->is_allocated(p));
    }
    EXPECT_EQ(store->storage().write_buffer_used(), 0u);
    // The same pages come back for the next allocations of those sizes.
    auto t2 = PageTrackingPolicy::track();
    EXPECT_EQ(alloc(*store, 4096, t2), pages[0]);
}

TEST(PageStoreAlloc, PagesOutsideTheLayoutAreCorruption) {
    Harness h;
    auto store = h.open_ok();
    // In turn: a region the file lacks, an index past the 257 pages, an order above the limit of
    // 20, and an index whose first page, (1 << 19) * 2 = 1 << 20, lies just past a full region.
    for (PageNumber bad :
         {PageNumber(5, 0, 0), PageNumber(0, 300, 0), PageNumber(0, 0, 25), PageNumber(0, 1 << 19, 1)}) {
        auto r = store->get_page(bad);
        ASSERT_FALSE(r) << bad.to_string();
        EXPECT_EQ(r.error().kind(), StorageError::Kind::Corrupted);
        EXPECT_FALSE(store->mark_allocated(bad));
    }
    // A bad page number is an error for the caller only. It does not put the storage in the failed
    // state that a failed sync does.
    EXPECT_FALSE(store->storage().has_failed());
    // During a repair each page may be marked once, so a refusal reveals two owners of the same
    // space. PageNumber(0, 1, 1) covers pages 2 and 3 and so collides with page 3.
    store->begin_repair();
    EXPECT_TRUE(store->mark_allocated(PageNumber(0, 3, 0)));
    EXPECT_FALSE(store->mark_allocated(PageNumber(0, 3, 0)));  // referenced twice
    EXPECT_FALSE(store->mark_allocated(PageNumber(0, 1, 1)));  // overlaps it
}

TEST(PageStoreCommit, ShrinkWhenTheEndIsFree) {
    // 512-byte pages in regions of 64: a new store has 32 full regions and a trailing one of 7 pages.
    Harness h;
    h.options.page_size = 512;
    h.options.region_size = 64 * 512;
    auto store = h.open_ok();
    ASSERT_TRUE(store->mark_in_use());
    const FileLayout start = store->layout();
    ASSERT_EQ(start.num_full_regions(), 32u);
    ASSERT_EQ(start.trailing_region()->num_pages, 7u);
    // Nothing was allocated, so the commit can drop the whole trailing region and go from 33
    // regions to 32.
    ASSERT_TRUE(store->commit(std::nullopt, std::nullopt, std::nullopt, 1, false, true));
    EXPECT_EQ(store->layout().num_regions(), 32u);
    EXPECT_FALSE(store->layout().trailing_region());
    EXPECT_EQ(h.file->snapshot().size(), store->layout().len());
    // A used page at the end stops the shrinking there.
    auto t = PageTrackingPolicy::ignore();
    PageNumber last;
    // Stops as soon as a page lands in region 31, the last one; that page then keeps the region in
    // the file.
    while ((last = alloc(*store, 512, t)).region < 31) {}
    ASSERT_TRUE(store->commit(std::nullopt, std::nullopt, std::nullopt, 2, false, true));
    EXPECT_EQ(store->layout().num_regions(), 32u);

    // A single region gives back only half of its free tail.
    Harness one;
    auto s1 = one.open_ok();
    ASSERT_TRUE(s1->mark_in_use());
    std::vector<PageNumber> pages;
    // The first 256 allocations use up the pages beside the tracker page, and the 257th grows the
    // region from 257 to 513 pages.
    for (int i = 0; i < 257; ++i) pages.push_back(alloc(*s1, 4096, t));
    ASSERT_EQ(s1->layout().trailing_region()->num_pages, 513u);
    // Page 257 is still in use here, with 255 free pages behind it, and the size is expected to
    // stay at 513 until the frees are committed.
    ASSERT_TRUE(s1->commit(std::nullopt, std::nullopt, std::nullopt, 1, false, true));
    for (const auto& p : pages) s1->free(p, t);
    ASSERT_TRUE(s1->commit(std::nullopt, std::nullopt, std::nullopt, 2, false, true));
    // Pages 257..512 are free (the tracker keeps 256): 256 of 513, so 128 go.
    EXPECT_EQ(s1->layout().trailing_region()->num_pages, 513u - 128u);
    EXPECT_EQ(one.file->snapshot().size(), s1->layout().len());
}

TEST(PageStoreRecovery, LengthMismatchRecalculatesTheLayout) {
    Harness h;
    h.options.page_size = 512;
    h.options.region_size = 64 * 512;
    {
        auto store = h.open_ok();
        ASSERT_TRUE(store->mark_in_use());
        auto t = PageTrackingPolicy::ignore();
        // These options give a new store 33 regions. The loop allocates until the file gains
        // another, with no commit to record the new layout.
        const uint32_t regions = store->layout().num_regions();
        while (store->layout().num_regions() == regions) alloc(*store, 512, t);
        // Crash: the file grew, the header still has the old layout and recovery_required set.
        h.plan->fail_nth(CallKind::Write, 1, EIO, true);
    }
    // The fault had to be in place before the block ended, because closing the store would
    // otherwise have written a clean state. Now it must go, or the reopen would meet it too.
    h.plan->clear();
    auto store = h.open_ok();
    EXPECT_TRUE(store->needs_repair());
    EXPECT_TRUE(store->needs_recovery());
    EXPECT_EQ(store->layout().len(), h.file->snapshot().size());
    // One region more than the 33 the header knows of: open follows the real length of the file,
    // not the stored layout.
    EXPECT_EQ(store->layout().num_regions(), 34u);
    // Nothing was committed, so there are no pages to mark between the two calls.
    store->begin_repair();
    ASSERT_TRUE(store->end_repair());
    EXPECT_FALSE(store->needs_recovery());
    EXPECT_FALSE(store->needs_repair());
}

// The "allocator_state" table as an ordered map.
struct MapTable final : AllocatorStateTableMut, AllocatorStateTable {
    std::map<AllocatorStateKey, std::vector<uint8_t>> entries_;
    StorageResult<void> insert(const AllocatorStateKey& key, std::span<const uint8_t> value) override {
        entries_[key].assign(value.begin(), value.end());
        return {};
    }
    // Models a write into space reserved earlier: the key must exist, since at() throws otherwise,
    // and the new value must be as long as the old one.
    StorageResult<void> update_in_place(const AllocatorStateKey& key, std::span<const uint8_t> value) override {
        auto& v = entries_.at(key);
        EXPECT_EQ(v.size(), value.size());
        v.assign(value.begin(), value.end());
        return {};
    }
    StorageResult<std::optional<std::vector<uint8_t>>> get(const AllocatorStateKey& key) override {
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::optional<std::vector<uint8_t>>{};
        return std::optional<std::vector<uint8_t>>(it->second);
    }
    StorageResult<std::vector<std::pair<AllocatorStateKey, std::vector<uint8_t>>>> entries() override {
        return std::vector<std::pair<AllocatorStateKey, std::vector<uint8_t>>>(entries_.begin(), entries_.end());
    }
};

TEST(PageStoreAllocatorState, SaveValidateAndLoad) {
    Harness h;
    auto store = h.open_ok();
    ASSERT_TRUE(store->mark_in_use());
    auto t = PageTrackingPolicy::ignore();
    std::vector<PageNumber> pages;
    for (int i = 0; i < 10; ++i) pages.push_back(alloc(*store, 4096 << (i % 3), t));
    MapTable table;
    // Makes room for the state of transaction 42 and returns the number of regions, 1. The
    // transaction id is one of the three entries; the end of the test erases it.
    auto n = store->reserve_allocator_state(table, 42);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(table.entries_.size(), 3u);
    // A region count that differs from the reserved one gives false rather than an error.
    EXPECT_FALSE(*store->try_save_allocator_state(table, 2));
    EXPECT_TRUE(*store->try_save_allocator_state(table, 1));
    ASSERT_TRUE(store->commit(TreeRoot{pages[0], {}, 1}, std::nullopt, std::nullopt, 41, false, true));
    EXPECT_FALSE(*store->is_valid_allocator_state(table));  // saved for 42, committed 41
    ASSERT_TRUE(store->commit(TreeRoot{pages[0], {}, 1}, std::nullopt, std::nullopt, 42, false, true));
    EXPECT_TRUE(*store->is_valid_allocator_state(table));
    h.plan->fail_nth(CallKind::Write, h.plan->calls(CallKind::Write) + 1, EIO, true);  // crash at close
    store.reset();
    h.plan->clear();

    auto reopened = h.open_ok();
    ASSERT_TRUE(reopened->needs_repair());
    // The close could not write, so the store needs repair, but the saved state matches commit 42
    // and can be loaded instead of marking pages one by one.
    ASSERT_TRUE(reopened->load_allocator_state(table));
    EXPECT_FALSE(reopened->needs_recovery());
    for (const auto& p : pages) EXPECT_TRUE(reopened->is_allocated(p)) << p.to_string();
    EXPECT_TRUE(reopened->is_allocated(PageNumber(0, 256, 0)));  // the tracker page is taken back

    // Without the transaction id nothing ties the saved state to the last commit, so it must count
    // as invalid.
    table.entries_.erase(AllocatorStateKey::transaction_id());
    EXPECT_FALSE(*reopened->is_valid_allocator_state(table));
}

TEST(PageStoreClose, CleanCloseKeepsTheAllocatorStateInRegionHeaders) {
    Harness h;
    std::vector<PageNumber> pages;
    {
        auto store = h.open_ok();
        ASSERT_TRUE(store->mark_in_use());
        auto t = PageTrackingPolicy::ignore();
        // More than the 256 pages that fit at first, so the state to be kept is that of a region
        // that has grown.
        for (int i = 0; i < 300; ++i) pages.push_back(alloc(*store, 4096, t));
        ASSERT_TRUE(store->commit(TreeRoot{pages[0], {}, 1}, std::nullopt, std::nullopt, 1, false, true));
    }
    EXPECT_EQ(h.file->snapshot()[hdr::FLAGS_OFFSET] & hdr::FLAG_RECOVERY_REQUIRED, 0);  // cleared by the clean close
    auto store = h.open_ok();
    EXPECT_FALSE(store->needs_repair());
    for (const auto& p : pages) EXPECT_TRUE(store->is_allocated(p));
    auto t = PageTrackingPolicy::ignore();
    // An allocator that came back empty could hand out a page in use, so the new page must be none
    // of the 300.
    const PageNumber next = alloc(*store, 4096, t);
    EXPECT_EQ(std::count(pages.begin(), pages.end(), next), 0);
}

TEST(SavepointRecords, Formats) {
    // Version 3 has a fixed size, so one byte more is refused. A zero presence byte means that
    // there is no user root.
    std::vector<uint8_t> v3(sf::V3_SIZE, 0);
    v3[sf::VERSION_OFFSET] = 3;
    write_u64(v3, sf::ID_OFFSET, 7);
    write_u64(v3, sf::TRANSACTION_ID_OFFSET, 99);
    auto a = SerializedSavepoint::from_bytes(v3);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, 7u);
    EXPECT_EQ(a->transaction_id, 99u);
    EXPECT_FALSE(a->user_root);
    auto longer = v3;
    longer.push_back(0);
    EXPECT_FALSE(SerializedSavepoint::from_bytes(longer));
    auto bad_presence = v3;
    // The presence byte may be 0 or 1; 2 is taken as damage, not as another way to say present.
    bad_presence[sf::USER_ROOT_OFFSET] = 2;
    EXPECT_FALSE(SerializedSavepoint::from_bytes(bad_presence));

    std::vector<uint8_t> v2(sf::V2_STATES_OFFSET, 0);
    v2[sf::VERSION_OFFSET] = 2;
    auto b = SerializedSavepoint::from_bytes(v2);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->regional_allocators.empty());

    // Version 2 carries count * length bytes of region states after its fixed part, here 3 * 100.
    // The first byte of each state shows that the slices are cut at the right places, and a single
    // missing byte fails the whole record.
    std::vector<uint8_t> v2n(sf::V2_STATES_OFFSET + 3 * 100, 0);
    v2n[sf::VERSION_OFFSET] = 2;
    write_u32(v2n, sf::V2_STATE_COUNT_OFFSET, 3);
    write_u32(v2n, sf::V2_STATE_LENGTH_OFFSET, 100);
    for (int i = 0; i < 3; ++i) v2n[sf::V2_STATES_OFFSET + 100 * i] = static_cast<uint8_t>(i + 1);
    auto c = SerializedSavepoint::from_bytes(v2n);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->regional_allocators.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c->regional_allocators[i][0], i + 1);
    v2n.pop_back();
    EXPECT_FALSE(SerializedSavepoint::from_bytes(v2n));

    SavepointRecord rec;
    rec.id = 5;
    rec.transaction_id = 6;
    rec.user_root = TreeRoot{PageNumber(1, 2, 3), Checksum{4, 5}, 6};
    auto round = SerializedSavepoint::from_bytes(SerializedSavepoint::to_bytes(rec));
    ASSERT_TRUE(round);
    EXPECT_EQ(*round, rec);
}

TEST(StoreErrorTexts, Display) {
    EXPECT_EQ(StorageError::previous_io().to_string(),
              "Previous I/O error occurred. Please close and re-open the database.");
    EXPECT_EQ(TableError(StorageError::previous_io()).to_string(), StorageError::previous_io().to_string());
    EXPECT_EQ(KvDatabaseError(StorageError::previous_io()).to_string(), StorageError::previous_io().to_string());
    EXPECT_EQ(KvDatabaseError::already_open().to_string(), "Database already open. Cannot acquire lock.");
    EXPECT_EQ(KvDatabaseError::repair_aborted().to_string(), "Database repair aborted.");
    // 3 GiB is 3221225472 bytes, so this is the smallest length over the limit.
    EXPECT_EQ(StorageError::value_too_large(3221225473).to_string(),
              "The value (length=3221225473) being inserted exceeds the maximum of 3GiB");
    EXPECT_EQ(TableError::definition_mismatch("u64", 8, 8).to_string(),
              "Current definition of u64 does not match stored definition (width=Some(8), alignment=8)");
    // The second argument is the alignment and the third the optional width, the reverse of their
    // order in the text; this case, with 1 and no width, tells them apart.
    EXPECT_EQ(TableError::definition_mismatch("&str", 1, std::nullopt).to_string(),
              "Current definition of &str does not match stored definition (width=None, alignment=1)");
    EXPECT_EQ(TableError::already_open("docs", SourcePosition{"src/a.cpp", 12, 3}).to_string(),
              "Table 'docs' already opened at: src/a.cpp:12:3");
    EXPECT_EQ(TableError::type_mismatch("t", "u64", "&[u8]").to_string(), "t is of type Table<u64, &[u8]>");
    EXPECT_EQ(StorageError::corrupted("Both commit slots are corrupted").to_string(),
              "DB corrupted: Both commit slots are corrupted");
}

}  // namespace page_store_test
}  // namespace tlvd
