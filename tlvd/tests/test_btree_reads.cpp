// Lookups, ranges, draining, page walks, checksum finalisation and verification.
#include <gtest/gtest.h>

#include "test_btree_fixture.hpp"
#include "tree_store/table_tree.hpp"

namespace tlvd::test {
namespace {

// Checks the B-tree's read side and its draining removal against trees built through TreeFixture,
// often with a known leaf layout, so that results and page counts can be worked out by hand.
// Ranges are stepped from both ends through collect, which turns entries into integers to compare
// with a list. Tests that count reads or damage bytes keep a handle on the backend's plan or file,
// and flush the pages and then empty the cache before they measure, since a cached page would hide
// the backend. Results are nested: the outer layer carries an error, the inner optional is empty
// at the end of a range or for an absent key.
std::string k64(uint64_t v) {
    auto b = u64_key(v);
    return std::string(b.begin(), b.end());
}

// Zero padding makes byte order agree with numeric order, so 42 becomes "k000042" and sorts before
// "k000100". The number must have at most six digits: with seven, the unsigned subtraction wraps
// and the string constructor throws.
std::string fmt_key(int i) {
    std::string s = std::to_string(i);
    return "k" + std::string(6 - s.size(), '0') + s;
}

TreeSpec u64_spec() { return TreeSpec::of(types::u64(), types::bytes()); }

// Root branch with separators 2 and 5 over leaves A (1, 2), B (3, 4, 5) and C (6, 7).
void build_example(TreeFixture& f) {
    // Each value is its leaf's letter followed by the key's digit, so a lookup test can strip the
    // letter and compare the rest with the key.
    f.build_two_levels({{{k64(1), "a1"}, {k64(2), "a2"}},
                        {{k64(3), "b3"}, {k64(4), "b4"}, {k64(5), "b5"}},
                        {{k64(6), "c6"}, {k64(7), "c7"}}});
}

// Drains a range: true takes from the front, false from the back.
std::vector<uint64_t> collect(RangeIter& it, const std::vector<bool>& pattern) {
    std::vector<uint64_t> out;
    // The loop has no condition of its own; it ends on the first empty step or error, whichever
    // end that step was taken from.
    for (size_t i = 0;; ++i) {
        // The emptiness test comes first so that the modulo never divides by zero. The pattern
        // repeats: {true, false} takes the front on even steps and the back on odd ones.
        const bool front = pattern.empty() || pattern[i % pattern.size()];
        auto e = front ? it.next() : it.next_back();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // one to return. On an error the keys gathered so far go back to the caller.
        EXPECT_TRUE(e.has_value());
        if (!e || !*e) break;
        out.push_back(read_u64((*e)->key(), 0));
    }
    return out;
}

RangeBound inc(uint64_t v) { return RangeBound::included(u64_key(v)); }
RangeBound exc(uint64_t v) { return RangeBound::excluded(u64_key(v)); }

TEST(BtreeRangeTest, BoundsOverAThreeLeafTree) {
    TreeFixture f(4096, u64_spec());
    build_example(f);
    const auto all = RangeBound::unbounded();
    // An empty pattern means front only, and an empty expected list means that the range must open
    // without error and yield nothing, even for reversed bounds.
    struct Case {
        const char* name;
        RangeBound start, end;
        std::vector<bool> pattern;
        std::vector<uint64_t> expected;
    };
    // Alternating cases make the two ends meet. Keys 1 to 6, back first, give 6, 1, 5, 2, 4, 3,
    // with the last entry taken by the front; with seven keys, front first, the front also takes
    // the middle entry, 4. In the "between leaves" case the excluded key 2 is the last one in leaf
    // A, so the start has to move on to leaf B.
    const std::vector<Case> cases{
        {"whole, front", all, all, {}, {1, 2, 3, 4, 5, 6, 7}},
        {"whole, back", all, all, {false}, {7, 6, 5, 4, 3, 2, 1}},
        {"alternating, odd count", all, all, {true, false}, {1, 7, 2, 6, 3, 5, 4}},
        {"alternating, even count", inc(1), exc(7), {false, true}, {6, 1, 5, 2, 4, 3}},
        {"3 included to 5 excluded", inc(3), exc(5), {}, {3, 4}},
        {"3 excluded to 5 included, back", exc(3), inc(5), {false}, {5, 4}},
        {"reversed bounds", inc(5), inc(3), {}, {}},
        {"equal bounds, one excluded", inc(4), exc(4), {}, {}},
        {"equal bounds included", inc(4), inc(4), {}, {4}},
        {"equal bounds included, back", inc(4), inc(4), {false}, {4}},
        {"between leaves", exc(2), all, {}, {3, 4, 5, 6, 7}},
        {"start above every key", inc(8), all, {}, {}},
        {"end below every key", all, exc(1), {false}, {}},
        {"missing key as bound", inc(0), inc(0), {}, {}},
    };
    for (const auto& c : cases) {
        auto it = f.tree().range(c.start, c.end);
        ASSERT_TRUE(it) << c.name;
        EXPECT_EQ(collect(*it, c.pattern), c.expected) << c.name;
        // Once exhausted, both ends stay exhausted.
        EXPECT_FALSE(it->next()->has_value()) << c.name;
        EXPECT_FALSE(it->next_back()->has_value()) << c.name;
    }
}

// A committed read walked from the front reads the pages it walks: the back end's path goes down only once a step
// from the back needs it, and it still meets the front there.
TEST(BtreeRangeTest, FrontWalkReadsNoPageOfTheBackEnd) {
    // The plan is shared with the backend, which the fixture owns from here on, so the test can
    // still read its call counters.
    auto plan = std::make_shared<testing::FaultPlan>();
    auto file = std::make_shared<testing::MemFile>();
    TreeFixture f(4096, u64_spec(),
                  std::make_unique<testing::FaultBackend>(std::make_unique<testing::MemBackend>(file), plan));
    build_example(f);
    ASSERT_TRUE(f.mem().storage().flush());
    auto view = ReadOnlyBtree::make(f.tree().root(), f.spec(), ReadSource::Committed, nullptr, f.mem_ptr());
    ASSERT_TRUE(view);
    // With the cache emptied, the first visit to a page has to reach the backend and is counted
    // there.
    f.mem().storage().invalidate_all();
    const auto reads = [&] { return plan->calls(testing::CallKind::Read); };
    // The counter is cumulative, so checks use differences. This baseline is taken before the
    // range opens, which puts any read made by opening it into the count.
    const uint64_t before = reads();
    auto it = view->range(RangeBound::unbounded(), RangeBound::unbounded());
    ASSERT_TRUE(it);
    auto first = it->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(reads() - before, 2u) << "the root and the first leaf";
    EXPECT_EQ(collect(*it, {}), (std::vector<uint64_t>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(reads() - before, 4u) << "the root and the three leaves, each once";
    EXPECT_FALSE(it->next_back()->has_value()) << "the front passed every entry";

    // The first walk loaded the whole tree, so the cache is emptied again; otherwise the second
    // count would not show which pages this range needs.
    f.mem().storage().invalidate_all();
    const uint64_t again = reads();
    auto mixed = view->range(RangeBound::unbounded(), RangeBound::unbounded());
    ASSERT_TRUE(mixed);
    // Keys 1 and 2 are in leaf A and 3 is in leaf B, so the front stops in the middle of B. The
    // back then takes 7 and 6 from C, 5 and 4 from B, and must stop short of 3 within that same
    // leaf.
    for (const uint64_t key : {1, 2, 3}) {
        auto e = mixed->next();
        ASSERT_TRUE(e && *e);
        EXPECT_EQ(read_u64((*e)->key(), 0), key);
    }
    EXPECT_EQ(reads() - again, 3u) << "the root and the first two leaves";
    EXPECT_EQ(collect(*mixed, {false}), (std::vector<uint64_t>{7, 6, 5, 4}));
    EXPECT_FALSE(mixed->next()->has_value());
}

TEST(BtreeRangeTest, EmptyTreeAndSingleLeaf) {
    TreeFixture f(4096, u64_spec());
    auto it = f.tree().range(RangeBound::unbounded(), RangeBound::unbounded());
    ASSERT_TRUE(it);
    // A tree without entries still gives a range that opens; it is simply exhausted at the first
    // step.
    EXPECT_FALSE(it->next()->has_value());
    // Inserted out of order, so the ascending result below comes from the tree and not from the
    // order of insertion.
    for (uint64_t v : {3, 1, 2}) ASSERT_TRUE(f.tree().insert(u64_key(v), as_bytes("x")));
    it = f.tree().range(RangeBound::unbounded(), RangeBound::unbounded());
    EXPECT_EQ(collect(*it, {}), (std::vector<uint64_t>{1, 2, 3}));
}

TEST(BtreeRangeTest, EntriesKeepTheirPagesAliveAndGuardsShareThem) {
    TreeFixture f;
    f.put("a", "1");
    f.put("b", "2");
    auto it = f.tree().range(RangeBound::unbounded(), RangeBound::unbounded());
    auto e = it->next();
    ASSERT_TRUE(e && e->has_value());
    ValueGuard key = (*e)->key_guard();
    ValueGuard value = (*e)->value_guard();
    // A counted handle to the page's buffer, kept only to watch how many owners it has; it is one
    // of them itself.
    const auto buffer = (*e)->page.buffer();
    // The entry and then the iterator let go of the page first, so that they play no part in the
    // count and the guards have to keep the bytes alive by themselves.
    e->reset();
    it = RangeIter::empty(f.spec(), f.mem_ptr());
    // Compared with itself and not with a fixed number, since other holders may exist. Moving the
    // key guard into a scope that ends at once must lower it by exactly one.
    const long before = buffer.use_count();
    { ValueGuard drop_first = std::move(key); }
    EXPECT_EQ(buffer.use_count(), before - 1);
    // The value stays readable after the entry, the iterator and the key guard are gone, because
    // it holds its own share of the page.
    EXPECT_EQ(text(value.value_bytes()), "1");
}

TEST(BtreeReadTest, LookupsAndLastEntry) {
    TreeFixture f(4096, u64_spec());
    auto none = f.tree().last_entry();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    build_example(f);
    // Runs one step past each end of the stored keys, so 0 and 8 check that a missing key is a
    // successful, empty result and not an error.
    for (uint64_t v = 0; v <= 8; ++v) {
        auto g = f.tree().get(u64_key(v));
        ASSERT_TRUE(g);
        ASSERT_EQ(g->has_value(), v >= 1 && v <= 7) << v;
        if (*g) {
            // Dropping the leaf letter leaves the key's digit: "b4" becomes "4".
            EXPECT_EQ(text((*g)->value_bytes()).substr(1), std::to_string(v));
        }
    }
    auto last = f.tree().last_entry();
    ASSERT_TRUE(last && last->has_value());
    EXPECT_EQ(read_u64((*last)->first.value_bytes(), 0), 7u);
    EXPECT_EQ(text((*last)->second.value_bytes()), "c7");

    // A stored empty value must stay distinct from a missing key: the optional is set and the
    // bytes in it are empty.
    ASSERT_TRUE(f.tree().insert(u64_key(9), {}));
    auto empty_value = f.tree().get(u64_key(9));
    ASSERT_TRUE(empty_value && empty_value->has_value());
    EXPECT_TRUE((*empty_value)->value_bytes().empty());
}

TEST(BtreeReadTest, UnitKeyTreeHoldsOneEntry) {
    TreeFixture f(4096, TreeSpec::of(types::unit(), types::savepoint_id()));
    // The unit key is passed as zero bytes, so two inserts always meet on the same key. The second
    // replaces the first and hands back the old value, 41, and the length stays at 1.
    ASSERT_TRUE(f.tree().insert({}, u64_key(41)));
    auto r = f.tree().insert({}, u64_key(42));
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->value_u64(), 41u);
    auto g = f.tree().get({});
    ASSERT_TRUE(g && g->has_value());
    EXPECT_EQ((*g)->value_u64(), 42u);
    EXPECT_EQ(f.tree().root()->length, 1u);
}

TEST(BtreeReadTest, ReadOnlyViewOfCommittedRoot) {
    TreeFixture f;
    // A view may be made without a root; its lookups succeed and find nothing.
    EXPECT_FALSE(ReadOnlyBtree::make(std::nullopt, f.spec(), ReadSource::Committed, nullptr, f.mem_ptr())
                     ->get(as_bytes("a"))
                     ->has_value());
    for (char c = 'a'; c <= 'z'; ++c) f.put(std::string(1, c), std::string(300, c));
    const auto root = f.commit();
    auto view = ReadOnlyBtree::make(root, f.spec(), ReadSource::Committed, nullptr, f.mem_ptr());
    ASSERT_TRUE(view);
    auto g = view->get(as_bytes("q"));
    ASSERT_TRUE(g && g->has_value());
    EXPECT_EQ(text((*g)->value_bytes()), std::string(300, 'q'));
    auto it = view->range(RangeBound::included(as_bytes("x")), RangeBound::unbounded());
    ASSERT_TRUE(it);
    size_t n = 0;
    // The loop condition stops on an error and the break on the end of the range, so an error
    // before the third entry shows up as a count below 3.
    while (auto e = it->next()) {
        if (!*e) break;
        ++n;
    }
    EXPECT_EQ(n, 3u);
}

TEST(BtreeDrainTest, RemovesWhatItYieldsAndFreesReplacedPagesOnlyWhenDropped) {
    TreeFixture f(512, TreeSpec::of(types::transaction_id_with_pagination(), types::page_list()));
    auto key = [](uint64_t txn, uint64_t page) { return page_list_key(txn, page); };
    // Thirty values of 40 bytes are 1200 bytes, more than two 512-byte pages can hold, so the
    // drain has to work across several leaves.
    for (uint64_t t = 1; t <= 30; ++t) ASSERT_TRUE(f.tree().insert(key(t, 0), std::vector<uint8_t>(40, uint8_t(t))));
    f.commit();
    // These later inserts follow the commit, so the tree being drained mixes committed pages with
    // pages written in the open transaction, and the two are released differently.
    for (uint64_t t = 31; t <= 40; ++t) ASSERT_TRUE(f.tree().insert(key(t, 0), std::vector<uint8_t>(40, uint8_t(t))));
    const size_t pages_before = f.allocated_pages();
    const size_t freed_before = f.freed()->pages.size();
    // Declared outside the drain's scope so that the entries outlive it and can be checked once
    // the pages they came from have been replaced.
    std::vector<RangeEntry> kept;
    {
        // The excluded end leaves transaction 21 in place, so exactly 1 to 20 are drained. The
        // inner scope matters: the replaced pages are handed over when the drain is destroyed at
        // its closing brace.
        auto drain = f.tree().drain(RangeBound::unbounded(), RangeBound::excluded(key(21, 0)));
        ASSERT_TRUE(drain);
        while (true) {
            auto e = drain->next();
            ASSERT_TRUE(e);
            if (!*e) break;
            kept.push_back(**e);
        }
        // Nothing the removals replaced is free yet, and the shared list is untouched.
        EXPECT_GE(f.allocated_pages(), pages_before);
        EXPECT_EQ(f.freed()->pages.size(), freed_before);
    }
    ASSERT_EQ(kept.size(), 20u);
    for (size_t i = 0; i < kept.size(); ++i) {
        // The first eight bytes of the key are the transaction number, so entry 0 reads as 1 and
        // entry 19 as 20.
        EXPECT_EQ(read_u64(kept[i].key(), 0), i + 1);
        EXPECT_EQ(kept[i].value()[0], uint8_t(i + 1));
    }
    EXPECT_GT(f.freed()->pages.size(), freed_before);  // committed pages wait for the commit
    // Of the 40 entries inserted, 20 were drained; the survivors must still form a well-built tree
    // that starts at 21.
    auto rest = f.check_structure();
    ASSERT_EQ(rest.size(), 20u);
    EXPECT_EQ(read_u64(rest.front().first, 0), 21u);
    // The shared list may name committed pages only. A page written in this transaction must not
    // be left waiting there.
    for (PageNumber p : f.freed()->pages) EXPECT_FALSE(f.mem().uncommitted(p));
    f.commit();
    // The page count can fall below its starting value only now, since the commit is what releases
    // the listed pages.
    EXPECT_LT(f.allocated_pages(), pages_before);
    EXPECT_TRUE(*f.untyped().verify());
}

TEST(BtreeWalkTest, VisitsEveryPageOnceRootFirst) {
    TreeFixture f(512);
    // Keys of 7 bytes and values of 20 come to 10800 bytes for 400 entries, at least 22 leaves of
    // 512 bytes, which is meant to give the three levels asserted below.
    for (int i = 0; i < 400; ++i) f.put(fmt_key(i), std::string(20, 'x'));
    f.commit();
    ASSERT_TRUE(f.tree().root());
    // The visitor gets the whole path from the root down to the page being visited, so the last
    // element is that page and the path's length is its depth.
    std::vector<std::vector<PageNumber>> paths;
    ASSERT_TRUE(f.untyped().visit_pages([&](const std::vector<PageNumber>& p) -> StorageResult<void> {
        paths.push_back(p);
        return {};
    }));
    ASSERT_GE(paths.size(), 3u);
    EXPECT_EQ(paths[0], std::vector<PageNumber>{f.tree().root()->root});
    std::vector<PageNumber> walked;
    auto w = TreePageWalker::make(f.tree().root()->root, std::nullopt, std::nullopt, f.mem_ptr());
    ASSERT_TRUE(w);
    while (auto p = w->next()) {
        ASSERT_TRUE(p);
        if (!*p) break;
        walked.push_back(**p);
    }
    ASSERT_EQ(walked.size(), paths.size());
    // Holds the greatest path length seen, not a count of pages at the third level.
    size_t depth3 = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(walked[i], paths[i].back()) << i;  // the same pre-order
        depth3 = std::max(depth3, paths[i].size());
    }
    EXPECT_EQ(depth3, 3u);
    std::vector<PageNumber> collected;
    ASSERT_TRUE(f.untyped().visit_pages(collect_pages(collected)));
    EXPECT_EQ(collected, walked);
    // Sorting puts equal page numbers side by side, so adjacent_find reveals a page visited twice.
    // It comes last because it destroys the visiting order that the comparisons above rely on.
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(std::adjacent_find(walked.begin(), walked.end()), walked.end());
}

TEST(BtreeWalkTest, VisitorFailureStopsTheWalk) {
    TreeFixture f(512);
    f.build_two_levels({{{"a", "1"}}, {{"m", "2"}}, {{"t", "3"}}});
    size_t calls = 0;
    auto r = f.untyped().visit_pages([&](const std::vector<PageNumber>&) -> StorageResult<void> {
        // The tree has four pages, a root and three leaves. Failing on the third call, at the
        // second leaf, leaves one page unvisited, so a walk that carried on would raise the count
        // to 4.
        if (++calls == 3) return std::unexpected(StorageError::previous_io());
        return {};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageError::Kind::PreviousIo);
    EXPECT_EQ(calls, 3u);
}

TEST(BtreeChecksumTest, FinaliseOnlyWhatChangedAndVerify) {
    TreeFixture f(512);
    f.build_two_levels({{{"a", "1"}}, {{"m", "2"}}, {{"t", "3"}}});
    const TreeRoot committed = *f.tree().root();
    EXPECT_TRUE(*f.untyped().verify());
    EXPECT_EQ(*f.tree().finalize_checksums(), committed);  // nothing changed: same root

    // Holding the old root page keeps its bytes in place for the reader below, which looks
    // straight into that memory, after the update has produced a new root.
    const PageImpl before = f.root_page();
    const BranchReader old(before.memory(), std::nullopt);
    f.put("m", "22");  // child 1 is rewritten; children 0 and 2 stay committed
    // The changed root has no computed checksum yet, so checking it against the placeholder must
    // give false, not an error.
    EXPECT_FALSE(*f.untyped().verify_checksums(f.tree().root()->root, PLACEHOLDER_CHECKSUM));
    auto root = f.tree().finalize_checksums();
    ASSERT_TRUE(root && root->has_value());
    // Fetched again after finalising, so that the reader sees the child checksums now stored in
    // the root.
    const PageImpl after = f.root_page();
    const BranchReader now(after.memory(), std::nullopt);
    EXPECT_EQ(now.child_checksum(0), old.child_checksum(0));
    EXPECT_EQ(now.child_checksum(2), old.child_checksum(2));
    EXPECT_NE(now.child_checksum(1), PLACEHOLDER_CHECKSUM);
    // A branch page contains its children's checksums, so the root's value matches a fresh
    // computation only if the children were finalised before it.
    EXPECT_EQ((*root)->checksum, *branch_checksum(after.memory(), after.get_page_number(), std::nullopt));
    EXPECT_TRUE(*f.untyped().verify());

    f.del("m");
    f.del("a");
    f.del("t");
    // With the last entry deleted there is no page left to checksum, and the result is an absent
    // root rather than an empty leaf.
    EXPECT_EQ(*f.tree().finalize_checksums(), std::nullopt);
}

TEST(BtreeChecksumTest, DamagedCommittedPagesVerifyFalseAndReadFailuresAreErrors) {
    auto plan = std::make_shared<testing::FaultPlan>();
    auto file = std::make_shared<testing::MemFile>();
    TreeFixture f(512, TreeSpec::of(types::str(), types::bytes()),
                  std::make_unique<testing::FaultBackend>(std::make_unique<testing::MemBackend>(file), plan));
    f.build_two_levels({{{"a", "1"}}, {{"m", "2"}}});
    ASSERT_TRUE(f.mem().storage().flush());
    const PageNumber leaf = *BranchReader(f.root_page().memory(), std::nullopt).child_page(1);
    // Translates the page number into a position in the backing file, so the test can change bytes
    // beneath the cache. The last argument is the region header's size in bytes.
    const auto [start, len] = leaf.byte_range(512, f.mem().layout().full_region_layout().len(),
                                              uint64_t{f.mem().layout().full_region_layout().header_pages} * 512);
    const size_t used = LeafReader(f.page(leaf).memory(), std::nullopt, std::nullopt).total_length();
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
        bool intact;
    };
    // The checksum covers the used length only: a changed byte at used - 1 must be noticed, while
    // one at used + 5 lies in the slack and must not matter.
    const Case cases[] = {{"inside the used length", used - 1, 'X', false},
                          {"beyond the used length", used + 5, 'X', true},
                          {"type byte 0", PAGE_TYPE_OFFSET, 0, false}};
    for (const auto& c : cases) {
        const auto saved = file->snapshot();
        file->data[start + c.offset] = c.value;
        // Without this, verification could use the intact cached page and miss the damage.
        f.mem().storage().invalidate_all();
        auto ok = f.untyped().verify();
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(*ok, c.intact) << c.name;
        file->data = saved;
        // Needed after the restore as well, so that the next case does not start from a damaged
        // page still in the cache.
        f.mem().storage().invalidate_all();
    }
    // Arms the very next read. The loop left the cache empty, so verification has to make one, and
    // its failure must come back as an error instead of the false that damage gives.
    plan->fail_nth(testing::CallKind::Read, plan->calls(testing::CallKind::Read) + 1, EIO);
    auto err = f.untyped().verify();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().kind(), StorageError::Kind::Io);
}

// A page damaged on disk gives the corrupted error from every operation that meets it; nothing
// stops the program and the tree's root record stays as it was.
TEST(BtreeCorruptionTest, DamagedPagesAreErrorsNotCrashes) {
    struct Case {
        const char* name;
        size_t offset;  // into the second leaf
        std::vector<uint8_t> bytes;
    };
    // The second leaf holds two entries. Its key ends start at offset 4 and take four bytes each,
    // so the first value end is at 4 + 2 * 4 = 12.
    const Case cases[] = {{"unknown page type", 0, {9}},
                          {"no entries", 2, {0, 0}},
                          {"key end beyond the page", 4, {0xFF, 0xFF, 0, 0}},
                          {"value ends decreasing", 12, {0, 0, 0, 0}}};
    for (const auto& c : cases) {
        // Each case gets its own file and fixture, as the failed removal at the end leaves the
        // transaction unusable for another round.
        auto file = std::make_shared<testing::MemFile>();
        TreeFixture f(512, TreeSpec::of(types::str(), types::bytes()), std::make_unique<testing::MemBackend>(file));
        f.build_two_levels({{{"a", "1"}, {"b", "2"}}, {{"m", "3"}, {"n", "4"}}});
        ASSERT_TRUE(f.mem().storage().flush());
        const auto committed = f.tree().root();
        const PageNumber leaf = *BranchReader(f.root_page().memory(), std::nullopt).child_page(1);
        const auto& layout = f.mem().layout();
        const uint64_t start = leaf.byte_range(512, layout.full_region_layout().len(),
                                               uint64_t{layout.full_region_layout().header_pages} * 512)
                                   .first;
        std::copy(c.bytes.begin(), c.bytes.end(), file->data.begin() + static_cast<ptrdiff_t>(start + c.offset));
        f.mem().storage().invalidate_all();

        auto expect_corrupted = [&](const StorageError& e, const char* what) {
            EXPECT_EQ(e.kind(), StorageError::Kind::Corrupted) << c.name << ": " << what << ": " << e.to_string();
        };
        // The back end reaches the damaged leaf when the range opens, or at its first steps.
        auto range = f.tree().range(RangeBound::unbounded(), RangeBound::unbounded());
        if (range) {
            StorageResult<std::optional<RangeEntry>> step = range->next_back();
            // Damage to the offsets may let one entry through from the back, so a second step is
            // taken before an error is demanded.
            if (step) step = range->next_back();
            ASSERT_FALSE(step) << c.name;
            expect_corrupted(step.error(), "range step");
        } else {
            expect_corrupted(range.error(), "range open");
        }
        // A committed read from the front (its back end not placed) reads the first leaf whole and fails on the
        // step into the damaged one; that end is gone after it.
        auto view = ReadOnlyBtree::make(committed, f.spec(), ReadSource::Committed, nullptr, f.mem_ptr());
        ASSERT_TRUE(view) << c.name;
        auto front = view->range(RangeBound::unbounded(), RangeBound::unbounded());
        ASSERT_TRUE(front) << c.name;
        for (const char* key : {"a", "b"}) {
            auto entry = front->next();
            ASSERT_TRUE(entry && *entry) << c.name;
            EXPECT_EQ(as_text((*entry)->key()), key) << c.name;
        }
        auto failed = front->next();
        ASSERT_FALSE(failed) << c.name;
        expect_corrupted(failed.error(), "front step");
        auto after = front->next();
        ASSERT_TRUE(after) << c.name;
        EXPECT_FALSE(after->has_value()) << c.name;
        // A wrong type or entry count must make the lookup fail. For damaged offsets the outcome
        // of looking up "n" is left open, and only the removal below has to report them.
        const bool offsets_only = c.offset >= 4;
        auto got = f.tree().get(as_bytes("n"));
        if (!offsets_only) {
            ASSERT_FALSE(got) << c.name;
            expect_corrupted(got.error(), "get");
        }
        // Runs after the reads because its failure poisons the transaction. The root record must
        // still equal the committed one, so a removal that fails midway leaves no partial change
        // in it.
        auto removed = f.tree().remove(as_bytes("m"));
        ASSERT_FALSE(removed) << c.name;
        expect_corrupted(removed.error(), "remove");
        EXPECT_EQ(f.tree().root(), committed) << c.name;
        EXPECT_FALSE(f.insert("z", "5")) << c.name;  // the failed removal poisoned the transaction
    }
}

}  // namespace
}  // namespace tlvd::test
