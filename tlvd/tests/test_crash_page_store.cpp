// Cuts a scripted page-store workload at every mutating backend call and checks what a crash at
// that point leaves behind, with unsynced writes dropped, kept, reordered or torn.
#include "tree_store/page_store/page_manager.hpp"

#include <tlvd/testing/backends.hpp>
#include <tlvd/testing/crash_sim.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>

namespace tlvd {
namespace crash_page_store_test {

using testing::CrashMode;
using testing::CrashSimulator;
using testing::MemBackend;

constexpr uint64_t PAGE = 512;
constexpr uint64_t ROOT_MAGIC = 0x746c7664726f6f74;

PageStoreOptions options(bool format3) {
    PageStoreOptions o;
    o.allow_initialize = true;
    o.page_size = PAGE;
    o.region_size = 64 * PAGE;  // small regions so that growth and shrinking happen quickly
    o.new_file_format_3 = format3;
    return o;
}

void fill_page(std::span<uint8_t> bytes, uint64_t txn, PageNumber page) {
    uint64_t x = txn * 0x9E3779B97F4A7C15ull ^ page.to_u64();
    for (auto& b : bytes) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<uint8_t>(x >> 56);
    }
}

struct LivePage {
    PageNumber page;
    Checksum checksum;
    bool operator==(const LivePage&) const = default;
};

// What a committed state holds: the pages listed by its root page.
struct State {
    TransactionId txn = 0;
    std::vector<LivePage> pages;
    std::optional<PageNumber> root;
};

// The root page: magic, transaction id, page count, then (page number, checksum) entries.
StorageResult<TreeRoot> write_root(PageStore& store, PageTrackingPolicy& t, TransactionId txn,
                                   const std::vector<LivePage>& pages) {
    auto root = store.allocate(24 + 24 * pages.size(), t);
    if (!root) return std::unexpected(root.error());
    auto b = root->memory_mut();
    write_u64(b, 0, ROOT_MAGIC);
    write_u64(b, 8, txn);
    write_u64(b, 16, pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        write_u64(b, 24 + 24 * i, pages[i].page.to_u64());
        write_checksum(b, 32 + 24 * i, pages[i].checksum);
    }
    return TreeRoot{root->get_page_number(), xxh3_checksum(b), pages.size()};
}

// Reads a state back; nothing when any checksum fails or a page cannot be read.
std::optional<State> read_state(PageStore& store) {
    State s;
    s.txn = *store.last_committed_transaction();
    auto root = store.get_data_root();
    if (!root) return s;
    auto page = store.get_page(root->root);
    if (!page || xxh3_checksum(page->memory()) != root->checksum) return std::nullopt;
    auto b = page->memory();
    if (read_u64(b, 0) != ROOT_MAGIC || read_u64(b, 8) != s.txn) return std::nullopt;
    s.root = root->root;
    const uint64_t n = read_u64(b, 16);
    for (uint64_t i = 0; i < n; ++i) {
        LivePage lp{PageNumber::from_u64(read_u64(b, 24 + 24 * i)), read_checksum(b, 32 + 24 * i)};
        auto data = store.get_page(lp.page);
        if (!data || xxh3_checksum(data->memory()) != lp.checksum) return std::nullopt;
        s.pages.push_back(lp);
    }
    return s;
}

struct Outcome {
    bool created = false;  // the store's creation returned
    TransactionId acked = 0;
    std::optional<TransactionId> in_flight;
    std::map<TransactionId, std::vector<LivePage>> states;
};

// The workload: create, grow past the initial regions, commit in both modes, free so that the
// file shrinks, close. Stops at the first error, as a crashed program would.
Outcome run_workload(std::unique_ptr<StoreBackend> backend, bool format3) {
    Outcome out;
    out.states[0] = {};
    auto opened = PageStore::open(std::move(backend), options(format3));
    if (!opened) return out;
    std::shared_ptr<PageStore> store = *opened;
    out.created = true;
    if (!store->mark_in_use()) return out;
    std::mt19937_64 rng(7);
    auto t = PageTrackingPolicy::ignore();
    std::vector<LivePage> live;
    std::vector<PageNumber> deferred;
    std::optional<PageNumber> root;
    for (TransactionId txn = 1; txn <= 7; ++txn) {
        for (const auto& p : deferred) store->free(p, t);
        deferred.clear();
        if (root) deferred.push_back(*root);
        std::vector<LivePage> next;
        for (const auto& lp : live) {
            const bool drop_all_big = txn == 5 && lp.page.order >= 5;
            if (drop_all_big || rng() % 4 == 0) {
                deferred.push_back(lp.page);
            } else {
                next.push_back(lp);
            }
        }
        std::vector<uint64_t> sizes = {PAGE, 3 * PAGE, PAGE / 2, 2 * PAGE};
        if (txn == 2) sizes.insert(sizes.end(), 34, 64 * PAGE);  // more whole regions than the file has
        if (txn == 3) sizes.push_back(16 * PAGE);
        for (uint64_t size : sizes) {
            auto page = store->allocate(size, t);
            if (!page) return out;
            fill_page(page->memory_mut(), txn, page->get_page_number());
            next.push_back({page->get_page_number(), xxh3_checksum(page->memory())});
        }
        {
            auto scratch = store->allocate(PAGE, t);  // allocated and given back in the same transaction
            if (!scratch) return out;
            const PageNumber n = scratch->get_page_number();
            scratch.value().memory_mut()[0] = 1;
            scratch = std::unexpected(StorageError::previous_io());
            if (!store->free_if_uncommitted(n, t)) ADD_FAILURE() << "scratch page was not uncommitted";
        }
        auto tree = write_root(*store, t, txn, next);
        if (!tree) return out;
        out.states[txn] = next;
        out.in_flight = txn;
        if (!store->commit(*tree, std::nullopt, std::nullopt, txn, false, txn % 2 == 0)) return out;
        out.in_flight.reset();
        out.acked = txn;
        live = std::move(next);
        root = tree->root;
    }
    return out;
}

// Brings a crashed file back the way the database's opening does: verify the primary, fall back
// to the other slot when it fails without two-phase commit, and rebuild the allocator state.
struct Recovered {
    std::shared_ptr<PageStore> store;
    State state;
};

std::optional<Recovered> recover(std::vector<uint8_t> image, bool format3, std::string& why) {
    auto opened = PageStore::open(std::make_unique<MemBackend>(std::move(image)), options(format3));
    if (!opened) {
        why = "open: " + opened.error().to_string();
        return std::nullopt;
    }
    auto store = *opened;
    const bool repair = store->needs_repair() || store->file_format() == FILE_FORMAT_VERSION3;
    auto state = read_state(*store);
    if (!state) {
        if (!repair || store->used_two_phase_commit()) {
            why = "primary state unreadable";
            return std::nullopt;
        }
        store->swap_primary_slot();
        store->storage().invalidate_all();
        state = read_state(*store);
        if (!state) {
            why = "both states unreadable";
            return std::nullopt;
        }
    }
    if (repair) {
        store->begin_repair();
        std::vector<PageNumber> reachable;
        if (state->root) reachable.push_back(*state->root);
        for (const auto& lp : state->pages) reachable.push_back(lp.page);
        for (const auto& p : reachable) {
            if (auto r = store->mark_allocated(p); !r) {
                why = "mark: " + r.error().to_string();
                return std::nullopt;
            }
        }
        if (auto r = store->end_repair(); !r) {
            why = "end_repair: " + r.error().to_string();
            return std::nullopt;
        }
    }
    if (auto r = store->mark_in_use(); !r) {
        why = "mark_in_use: " + r.error().to_string();
        return std::nullopt;
    }
    return Recovered{store, *state};
}

// Every reachable page is handed out, and no two cover the same base page.
void expect_allocated_once(PageStore& store, const State& s, const std::string& where) {
    std::set<std::pair<uint32_t, uint64_t>> base_pages;
    std::vector<PageNumber> pages;
    if (s.root) pages.push_back(*s.root);
    for (const auto& lp : s.pages) pages.push_back(lp.page);
    for (const auto& p : pages) {
        EXPECT_TRUE(store.is_allocated(p)) << where << " " << p.to_string();
        for (uint64_t b = p.first_base_page(); b < p.first_base_page() + (1ull << p.order); ++b) {
            EXPECT_TRUE(base_pages.insert({p.region, b}).second) << where << " overlap at " << p.to_string();
        }
    }
    // New allocations never hand out a reachable page.
    auto t = PageTrackingPolicy::ignore();
    for (int i = 0; i < 40; ++i) {
        auto page = store.allocate(PAGE << (i % 3), t);
        ASSERT_TRUE(page) << where;
        const PageNumber p = page->get_page_number();
        for (uint64_t b = p.first_base_page(); b < p.first_base_page() + (1ull << p.order); ++b) {
            ASSERT_FALSE(base_pages.contains({p.region, b})) << where << " reused " << p.to_string();
        }
    }
    store.rollback_uncommitted_writes();
}

class CrashCut : public ::testing::TestWithParam<bool> {};

TEST_P(CrashCut, EveryCutPointRecoversACommittedState) {
    const bool format3 = GetParam();
    uint64_t total_calls = 0;
    {
        auto sim = CrashSimulator::create();
        const Outcome full = run_workload(sim->backend(), format3);
        ASSERT_EQ(full.acked, 7u);
        total_calls = sim->mutating_calls();
        // A clean run ends with a file that opens without repair (format 2) and holds the last state.
        std::string why;
        auto rec = recover(sim->durable_image(), format3, why);
        ASSERT_TRUE(rec) << why;
        EXPECT_EQ(rec->state.txn, 7u);
        EXPECT_EQ(rec->state.pages, full.states.at(7));
    }
    ASSERT_GT(total_calls, 50u);
    const CrashMode modes[] = {CrashMode::DropUnsynced, CrashMode::KeepUnsynced, CrashMode::RandomSubset,
                               CrashMode::Reorder,      CrashMode::Tear512,      CrashMode::Tear1};
    size_t in_flight_seen = 0;
    for (uint64_t cut = 1; cut <= total_calls + 1; ++cut) {
        auto sim = CrashSimulator::create();
        sim->cut_at(cut);
        const Outcome out = run_workload(sim->backend(), format3);
        for (CrashMode mode : modes) {
            for (uint64_t seed = 1;
                 seed <= (mode == CrashMode::DropUnsynced || mode == CrashMode::KeepUnsynced ? 1u : 2u); ++seed) {
                const std::string where =
                    "cut " + std::to_string(cut) + " " + to_string(mode) + " seed " + std::to_string(seed);
                std::string why;
                auto rec = recover(sim->crash_image(mode, seed * 1000 + cut), format3, why);
                if (!rec) {
                    // Only a creation that never returned may leave an unusable file.
                    EXPECT_FALSE(out.created) << where << ": " << why;
                    continue;
                }
                const TransactionId got = rec->state.txn;
                const bool expected = got == out.acked || (out.in_flight && got == *out.in_flight);
                ASSERT_TRUE(expected) << where << ": got state " << got << ", acknowledged " << out.acked;
                if (got != out.acked) ++in_flight_seen;
                ASSERT_EQ(rec->state.pages, out.states.at(got)) << where;
                expect_allocated_once(*rec->store, rec->state, where);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
    EXPECT_GT(in_flight_seen, 0u);  // some crashes keep the commit that was in flight
}

INSTANTIATE_TEST_SUITE_P(Formats, CrashCut, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "format3" : "format2"; });

}  // namespace crash_page_store_test
}  // namespace tlvd
