// A page store on an in-memory file with one writable tree, for the tree tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <tlvd/testing/backends.hpp>

#include "tree_store/btree.hpp"

namespace tlvd::test {

using Entry = std::pair<std::string, std::string>;

// Low byte first, so 1 is 01 00 and 256 is 00 01: the byte order of these keys is not their
// numeric order.
inline std::vector<uint8_t> u64_key(uint64_t v) {
    std::vector<uint8_t> b(8);
    write_u64(b, 0, v);
    return b;
}

// Copies the bytes, so the result stays valid once the guard or page behind `b` is gone.
inline std::string text(Bytes b) { return std::string(as_text(b)); }

// The bytes of `prefix` followed by `n` in decimal: a text key.
inline std::vector<uint8_t> text_key(std::string_view prefix, uint64_t n) {
    // Without zero padding "k10" sorts before "k2" in byte order, so keys do not sort by n once
    // the digit counts differ.
    const std::string k = std::string(prefix) + std::to_string(n);
    return std::vector<uint8_t>(k.begin(), k.end());
}

// A tree of one key layout (text keys or fixed-width ones) and how its n-th key is made: tests of page
// bytes run over both layouts, whose pages differ.
struct KeyLayoutCase {
    const char* name;
    TreeSpec spec;
    std::vector<uint8_t> (*key)(uint64_t);
};

class TreeFixture {
public:
    // A backend passed in replaces the one on file_, and file() then names a file that the store
    // does not use.
    explicit TreeFixture(uint32_t page_size = 4096, TreeSpec spec = TreeSpec::of(types::str(), types::bytes()),
                         std::unique_ptr<StoreBackend> backend = nullptr)
        : spec_(spec) {
        if (!backend) backend = std::make_unique<testing::MemBackend>(file_);
        PageStoreOptions opts;
        opts.allow_initialize = true;
        opts.page_size = page_size;
        opts.read_cache_bytes = 1 << 20;
        opts.write_cache_bytes = 1 << 20;
        auto mem = PageStore::open(std::move(backend), opts);
        // Gtest's fatal assertions return from the function and cannot be used in a constructor,
        // so a failed open throws instead.
        if (!mem) throw std::runtime_error(mem.error().to_string());
        mem_ = std::move(*mem);
        reopen(std::nullopt);
    }

    WritableBtree& tree() { return *tree_; }
    PageStore& mem() { return *mem_; }
    const std::shared_ptr<PageStore>& mem_ptr() const { return mem_; }
    const std::shared_ptr<testing::MemFile>& file() const { return file_; }
    const SharedFreedPages& freed() const { return freed_; }
    const SharedPageTracker& tracker() const { return tracker_; }
    const TreeSpec& spec() const { return spec_; }
    Btree untyped() const { return Btree(tree_->root(), spec_.key_width, spec_.value_width, mem_); }

    // Starts over on a tree with this root, as a new transaction would.
    void reopen(std::optional<TreeRoot> root) { tree_.emplace(root, spec_, mem_, nullptr, freed_, tracker_); }

    // Finalises and commits the tree, then releases the pages it stopped using: no reader of an
    // older state exists in these tests.
    std::optional<TreeRoot> commit() {
        // Has to come first: it puts real checksums in place of the placeholders and gives the
        // root that is then committed.
        auto root = tree_->finalize_checksums();
        EXPECT_TRUE(root.has_value()) << root.error().to_string();
        auto r = mem_->commit(*root, std::nullopt, std::nullopt, ++txn_, false, false);
        EXPECT_TRUE(r.has_value()) << r.error().to_string();
        auto ignore = PageTrackingPolicy::ignore();
        // Freed only after the commit. Until then the last committed state still refers to these
        // pages, and an earlier release could let them be overwritten.
        for (PageNumber p : freed_->pages) mem_->free(p, ignore);
        freed_->pages.clear();
        // From here on the tree stands on committed pages, so a change queues a replaced page in
        // freed_ instead of releasing it at once.
        reopen(*root);
        return *root;
    }

    StorageResult<std::optional<ValueGuard>> insert(std::string_view k, std::string_view v) {
        return tree_->insert(as_bytes(k), as_bytes(v));
    }
    // The guard of the previous value is dropped on return. A failed assertion leaves this helper,
    // not the test that called it.
    void put(std::string_view k, std::string_view v) {
        auto r = insert(k, v);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
    }
    // A removal still pending in the guard is carried out when `r` is destroyed on return, so the
    // tree can be used right afterwards. An absent key fails the test.
    void del(std::string_view k) {
        auto r = tree_->remove(as_bytes(k));
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        ASSERT_TRUE(r->has_value()) << k;
    }
    // Returns a copy and drops the guard; a guard left alive would make a later change copy its
    // page. A read error is reported and also gives nullopt.
    std::optional<std::string> get(std::string_view k) {
        auto r = tree_->get(as_bytes(k));
        EXPECT_TRUE(r.has_value());
        if (!r || !*r) return std::nullopt;
        return text((*r)->value_bytes());
    }

    PageImpl page(PageNumber p) { return *mem_->get_page(p); }
    // The tree must have a root.
    PageImpl root_page() { return page(tree_->root()->root); }

    // Builds a committed two-level tree of these leaves directly with the page builders.
    void build_two_levels(const std::vector<std::vector<Entry>>& leaves, bool committed = true) {
        BranchBuilder branch(*mem_, tracker_, leaves.size(), spec_.key_width);
        std::vector<std::string> seps;
        uint64_t length = 0;
        for (size_t i = 0; i < leaves.size(); ++i) {
            LeafBuilder b(*mem_, tracker_, leaves[i].size(), spec_.key_width, spec_.value_width);
            for (const auto& [k, v] : leaves[i]) b.push(as_bytes(k), as_bytes(v));
            auto page = b.build();
            ASSERT_TRUE(page.has_value());
            branch.push_child(page->get_page_number(), PLACEHOLDER_CHECKSUM);
            length += leaves[i].size();
            // A separator is the last key of the leaf to its left, and the last leaf gives none:
            // leaves {a, b}, {m, n}, {t} yield "b" and "n". Leaves must therefore not be empty.
            if (i + 1 < leaves.size()) seps.push_back(leaves[i].back().first);
        }
        for (const auto& s : seps) branch.push_key(as_bytes(s));
        if (leaves.size() == 1) {
            // A single leaf is its own root.
            auto only = branch.child(0);
            reopen(TreeRoot{only.first, PLACEHOLDER_CHECKSUM, length});
        } else {
            auto page = branch.build();
            ASSERT_TRUE(page.has_value());
            reopen(TreeRoot{page->get_page_number(), PLACEHOLDER_CHECKSUM, length});
        }
        // Left uncommitted, the pages belong to the running transaction and may be edited in
        // place; after a commit a change has to copy them.
        if (committed) commit();
    }

    // Pages handed out in any region, of any order.
    size_t allocated_pages() const {
        const FileLayout layout = mem_->layout();
        size_t count = 0;
        for (uint32_t r = 0; r < layout.num_regions(); ++r) {
            const uint32_t n = layout.region_layout(r).num_pages;
            for (uint8_t order = 0; (uint32_t{1} << order) <= n; ++order)
                for (uint32_t i = 0; (uint64_t{i} + 1) << order <= n; ++i)
                    if (mem_->is_allocated(PageNumber(r, i, order))) ++count;
        }
        return count;
    }

    // Walks the tree and checks what every reader relies on: page kinds, at least one entry or key
    // per page, keys in order and inside their separators, leaves at one depth, the entry count.
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> check_structure() {
        std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> out;
        const auto& root = tree_->root();
        if (!root) return out;
        // Set by the first leaf reached; later leaves are compared with it.
        std::optional<size_t> leaf_depth;
        check_page(root->root, 0, std::nullopt, std::nullopt, leaf_depth, out);
        // An assertion that fails in check_page ends only that call, so the list may be short and
        // this count then fails too.
        EXPECT_EQ(out.size(), root->length);
        return out;
    }

private:
    // `lo` is exclusive and `hi` inclusive, because a key equal to a separator belongs to the
    // child on its left. nullopt leaves that side open.
    void check_page(PageNumber pn, size_t depth, std::optional<std::vector<uint8_t>> lo,
                    std::optional<std::vector<uint8_t>> hi, std::optional<size_t>& leaf_depth,
                    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>& out) {
        // Keeps the page alive while `b` and the readers point into it.
        const PageImpl p = page(pn);
        const Bytes b = p.memory();
        ASSERT_TRUE(b[0] == LEAF || b[0] == BRANCH) << page_text(pn);
        auto in_bounds = [&](Bytes k) {
            if (lo) {
                EXPECT_TRUE(spec_.compare(k, *lo) > 0) << page_text(pn);
            }
            if (hi) {
                EXPECT_TRUE(spec_.compare(k, *hi) <= 0) << page_text(pn);
            }
        };
        if (b[0] == LEAF) {
            if (!leaf_depth) leaf_depth = depth;
            EXPECT_EQ(*leaf_depth, depth) << "leaves at different depths";
            LeafReader r(b, spec_.key_width, spec_.value_width);
            ASSERT_GE(r.num_pairs(), 1u);
            ASSERT_LE(r.total_length(), b.size());
            for (size_t i = 0; i < r.num_pairs(); ++i) {
                auto e = r.entry(i);
                ASSERT_TRUE(e.has_value());
                in_bounds(e->first);
                // `out` runs across leaves, so the first key of a leaf is checked against the last
                // key of the leaf before it. Equal keys fail as well.
                if (!out.empty()) {
                    const std::vector<uint8_t>& prev = out.back().first;
                    EXPECT_TRUE(spec_.compare(prev, e->first) < 0) << "keys out of order in " << page_text(pn);
                }
                out.emplace_back(std::vector<uint8_t>(e->first.begin(), e->first.end()),
                                 std::vector<uint8_t>(e->second.begin(), e->second.end()));
            }
            return;
        }
        BranchReader r(b, spec_.key_width);
        ASSERT_GE(r.num_keys(), 1u);
        for (size_t i = 0; i <= r.num_keys(); ++i) {
            // The first child inherits the lower bound and the last child the upper one.
            // Separators "b" and "n" under an upper bound "t" give the ranges up to "b", after "b"
            // to "n", and after "n" to "t".
            std::optional<std::vector<uint8_t>> clo = lo, chi = hi;
            if (i > 0) {
                auto k = *r.key(i - 1);
                clo = std::vector<uint8_t>(k.begin(), k.end());
            }
            if (i < r.num_keys()) {
                auto k = *r.key(i);
                in_bounds(k);
                chi = std::vector<uint8_t>(k.begin(), k.end());
            }
            check_page(*r.child_page(i), depth + 1, clo, chi, leaf_depth, out);
        }
    }

    std::shared_ptr<testing::MemFile> file_ = std::make_shared<testing::MemFile>();
    TreeSpec spec_;
    std::shared_ptr<PageStore> mem_;
    // Handed to each tree that reopen() makes, so pages queued before a reopen stay queued until
    // commit() frees them.
    SharedFreedPages freed_ = std::make_shared<FreedPageList>();
    SharedPageTracker tracker_ = std::make_shared<PageTracker>(PageTrackingPolicy::ignore());
    // Empty until the constructor has opened the store. Declared after the members it is built
    // from, so it is destroyed before them.
    std::optional<WritableBtree> tree_;
    TransactionId txn_ = 0;
};

}  // namespace tlvd::test
