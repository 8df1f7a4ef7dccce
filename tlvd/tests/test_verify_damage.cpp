// Damage that verify must catch although no tree checksum covers it: the allocator state in the region
// headers and the region-tracker page. One table row per damaged field (the offsets named by the format
// headers), then a sweep of many damaged copies: every copy verify passes must also open, read back
// completely and commit cleanly, so a passed verify means a usable file. Verify opens read-only and leaves
// every byte as it found it.
#include "tree_store/page_store/allocator_format.hpp"
#include "tree_store/page_store/buddy_allocator.hpp"
#include "tree_store/page_store/header_format.hpp"
#include "tree_store/page_store/page_manager.hpp"

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tlvd {
namespace {

namespace af = allocator_format;
namespace hdr = header_format;
using testing::MemBackend;
using testing::MemFile;
using Bytes = std::vector<uint8_t>;
using TableContent = std::map<Bytes, Bytes>;
using Content = std::map<std::string, TableContent>;

constexpr uint32_t PAGE = 4096;
constexpr const char* TABLES[] = {"orders", "notes"};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string_view view(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

KvDatabaseBuilder options(bool read_only = false) {
    KvDatabaseBuilder b;
    b.set_cache_size(16 << 20);
    b.set_read_only(read_only);
    return b;
}

// Mostly small values, every 97th of several pages, so that the allocator holds blocks of many orders.
Bytes value_of(uint64_t n, int round) {
    const size_t len = n % 97 == 0 ? 5000 + n % 9000 : 20 + (n * 37 + round) % 300;
    Bytes v(len);
    for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>('a' + (n + i + round) % 26);
    return v;
}

// One write transaction of inserts, overwrites and removals over both tables, mirrored in `model`.
::testing::AssertionResult write_round(const KvDatabase& db, Content& model, int round) {
    auto w = db.begin_write();
    if (!w) return ::testing::AssertionFailure() << "begin_write: " << w.error().to_string();
    for (const char* name : TABLES) {
        auto table = w->open_table_str(name);
        if (!table) return ::testing::AssertionFailure() << "open " << name << ": " << table.error().to_string();
        for (uint64_t n = 0; n < 700; ++n) {
            const Bytes key = text(std::string(name) + "-" + std::to_string(n * 7919 % 10007));
            if (round >= 2 && (n + round) % 4 == 0) {
                if (!table->remove(view(key))) return ::testing::AssertionFailure() << "remove";
                model[name].erase(key);
            } else if (round == 0 || (n + round) % 3 == 0) {
                const Bytes v = value_of(n, round);
                if (auto r = table->insert(view(key), v); !r)
                    return ::testing::AssertionFailure() << "insert: " << r.error().to_string();
                model[name][key] = v;
            }
        }
    }
    if (auto c = w->commit(); !c) return ::testing::AssertionFailure() << "commit: " << c.error().to_string();
    return ::testing::AssertionSuccess();
}

// Every key of the model with its value, and nothing else: any error or wrong answer is a failure.
::testing::AssertionResult reads_back(const KvDatabase& db, const Content& model) {
    auto r = db.begin_read();
    if (!r) return ::testing::AssertionFailure() << "begin_read: " << r.error().to_string();
    for (const auto& [name, content] : model) {
        auto table = r->open_table_str(name);
        if (!table) return ::testing::AssertionFailure() << "open " << name << ": " << table.error().to_string();
        auto range = table->iter();
        if (!range) return ::testing::AssertionFailure() << "iter: " << range.error().to_string();
        size_t seen = 0;
        while (true) {
            auto item = range->next();
            if (!item) return ::testing::AssertionFailure() << name << " range: " << item.error().to_string();
            if (!*item) break;
            const auto found = content.find((*item)->key.to_vector());
            if (found == content.end() || found->second != (*item)->value.to_vector())
                return ::testing::AssertionFailure() << name << " answered a wrong entry";
            ++seen;
        }
        if (seen != content.size() || table->len() != content.size())
            return ::testing::AssertionFailure() << name << ": " << seen << " entries, expected " << content.size();
    }
    return ::testing::AssertionSuccess();
}

struct Fixture {
    Bytes file;
    Content content;
};

// Four commits with removals and overwrites, closed cleanly.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        auto mem = std::make_shared<MemFile>();
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(mem), true, options());
        EXPECT_TRUE(db) << db.error().to_string();
        for (int round = 0; round < 4; ++round) EXPECT_TRUE(write_round(*db, out.content, round));
        db->close();
        out.file = mem->snapshot();
        return out;
    }();
    return f;
}

enum class Outcome { Refused, Fails, Passes };
const char* name_of(Outcome o) { return o == Outcome::Refused ? "refused" : o == Outcome::Fails ? "fails" : "passes"; }

// The read-only open and verify of a copy; neither may change a byte of it.
Outcome verify_copy(const Bytes& damaged, std::string& why) {
    auto mem = std::make_shared<MemFile>();
    mem->data = damaged;
    Outcome outcome = Outcome::Fails;
    {
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(mem), false, options(true));
        if (!db) {
            why = db.error().to_string();
            outcome = Outcome::Refused;
        } else if (auto ok = db->verify(); !ok) {
            why = ok.error().to_string();
        } else if (*ok) {
            outcome = Outcome::Passes;
        }
    }
    if (mem->snapshot() != damaged) why += " (and the read-only verify changed the file)";
    return outcome;
}

// What verify's pass promises: the file opens for writing, reads back, takes two more commits that land
// where nothing lives, reads back again after a reopen and verifies again.
::testing::AssertionResult usable(const Bytes& damaged, Content model) {
    auto mem = std::make_shared<MemFile>();
    mem->data = damaged;
    {
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(mem), false, options());
        if (!db) return ::testing::AssertionFailure() << "open: " << db.error().to_string();
        if (auto r = reads_back(*db, model); !r) return r;
        for (int round = 4; round < 6; ++round) {
            if (auto r = write_round(*db, model, round); !r) return r;
        }
        if (auto r = reads_back(*db, model); !r) return r << " (after the commits)";
    }
    auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(mem), false, options());
    if (!db) return ::testing::AssertionFailure() << "reopen: " << db.error().to_string();
    if (auto r = reads_back(*db, model); !r) return r << " (after the reopen)";
    auto ok = db->verify();
    if (!ok || !*ok) return ::testing::AssertionFailure() << "verify after the commits failed";
    return ::testing::AssertionSuccess();
}

// Where the allocator state lies in the fixture's file.
struct AllocatorMap {
    uint64_t region_header = 0;  // region 0
    uint64_t tracker_page = 0;
    uint8_t max_order = 0;
    Bytes record;  // region 0's allocator record
    std::vector<PageNumber> in_use;

    uint64_t record_at(size_t offset) const { return region_header + af::REGION_HEADER_RECORD_OFFSET + offset; }
    // The first leaf word of bit tree record `tree` (offset in the allocator record).
    size_t leaf_word(size_t tree) const {
        const uint32_t height = read_u32(record, tree + af::BIT_TREE_HEIGHT_OFFSET);
        const size_t leaf = height == 1
            ? af::bit_tree_header_size(1)
            : read_u32(record, tree + af::BIT_TREE_ENDS_OFFSET + af::END_OFFSET_SIZE * (height - 2));
        return tree + leaf + af::BITMAP_WORDS_OFFSET;
    }
    size_t root_word(size_t tree) const {
        const uint32_t height = read_u32(record, tree + af::BIT_TREE_HEIGHT_OFFSET);
        return tree + af::bit_tree_header_size(height) + af::BITMAP_WORDS_OFFSET;
    }
    size_t free_tree(uint8_t order) const {
        return order == 0 ? af::allocator_header_size(max_order)
                          : read_u32(record, af::ALLOCATOR_ENDS_OFFSET + af::END_OFFSET_SIZE * (order - 1));
    }
    size_t allocated_bitmap(uint8_t order) const {
        return read_u32(record, af::ALLOCATOR_ENDS_OFFSET + af::END_OFFSET_SIZE * (max_order + order));
    }
};

const AllocatorMap& allocator_map() {
    static const AllocatorMap m = [] {
        AllocatorMap out;
        auto store = PageStore::open(std::make_unique<MemBackend>(fixture().file), PageStoreOptions{});
        EXPECT_TRUE(store);
        const FileLayout layout = (*store)->layout();
        const uint64_t header_bytes = uint64_t{layout.header_pages()} * PAGE;
        out.region_header = layout.region_base_address(0);
        const PageNumber tracker = (*store)->header().region_tracker();
        out.tracker_page = tracker.byte_range(PAGE, layout.full_region_layout().len(), header_bytes).first;
        const Bytes& f = fixture().file;
        const uint32_t len = read_u32(f, out.region_header + af::REGION_HEADER_LENGTH_OFFSET);
        const auto begin = f.begin() + static_cast<std::ptrdiff_t>(out.region_header + af::REGION_HEADER_RECORD_OFFSET);
        out.record.assign(begin, begin + len);
        out.max_order = out.record[af::ALLOCATOR_MAX_ORDER_OFFSET];
        auto allocator = BuddyAllocator::from_bytes(out.record);
        EXPECT_TRUE(allocator);
        for (uint8_t order = 0; order <= out.max_order; ++order)
            for (uint32_t i = 0; (uint64_t{i} + 1) << order <= allocator->len(); ++i)
                if (allocator->is_allocated(i, order) && !(i == tracker.page_index && order == tracker.order))
                    out.in_use.emplace_back(0, i, order);
        return out;
    }();
    return m;
}

// Rewrites region 0's allocator record after `change`, as a damaged disk or a foreign writer could leave it.
std::function<void(Bytes&)> edit_allocator(std::function<void(BuddyAllocator&)> change) {
    return [change](Bytes& b) {
        const AllocatorMap& map = allocator_map();
        auto allocator = BuddyAllocator::from_bytes(map.record);
        ASSERT_TRUE(allocator);
        change(*allocator);
        const Bytes record = allocator->to_bytes();
        ASSERT_EQ(record.size(), map.record.size());
        std::copy(record.begin(), record.end(), b.begin() + static_cast<std::ptrdiff_t>(map.record_at(0)));
    };
}

struct Row {
    const char* name;
    std::function<void(Bytes&)> damage;
    Outcome expected;
};

std::vector<Row> rows() {
    const AllocatorMap& map = allocator_map();
    const auto flip = [](uint64_t at, uint8_t mask) { return [=](Bytes& b) { b.at(at) ^= mask; }; };
    const PageNumber used = map.in_use.at(map.in_use.size() / 2);
    return {
        {"region header: version", flip(map.region_header + af::REGION_HEADER_VERSION_OFFSET, 0x01), Outcome::Refused},
        {"region header: record length", flip(map.region_header + af::REGION_HEADER_LENGTH_OFFSET + 1, 0x40),
         Outcome::Refused},
        {"allocator record: page count", flip(map.record_at(af::ALLOCATOR_LEN_OFFSET), 0x01), Outcome::Refused},
        // Each of these would let the next commit hand out a page a tree still uses, or keeps one forever.
        {"allocator record: a page in use freed",
         edit_allocator([used](BuddyAllocator& a) { a.free(used.page_index, used.order); }), Outcome::Fails},
        {"allocator record: a free page handed out", edit_allocator([](BuddyAllocator& a) { (void)a.alloc(0); }),
         Outcome::Fails},
        {"allocator record: order-0 free tree leaf word", flip(map.record_at(map.leaf_word(map.free_tree(0))), 0xFF),
         Outcome::Fails},
        {"allocator record: order-0 free tree root word", flip(map.record_at(map.root_word(map.free_tree(0))), 0x01),
         Outcome::Fails},
        {"allocator record: highest-order free tree leaf word",
         flip(map.record_at(map.leaf_word(map.free_tree(map.max_order))), 0x01), Outcome::Fails},
        {"allocator record: order-0 allocated bitmap word",
         flip(map.record_at(map.allocated_bitmap(0) + af::BITMAP_WORDS_OFFSET), 0x10), Outcome::Fails},
        {"region tracker: a summary word of order 0",
         flip(map.tracker_page + af::TRACKER_TREES_OFFSET + af::bit_tree_header_size(2) + af::BITMAP_WORDS_OFFSET,
              0x01),
         Outcome::Fails},
        {"region tracker: record length", flip(map.tracker_page + af::TRACKER_TREE_LENGTH_OFFSET, 0x01),
         Outcome::Refused},
        // A clean file flagged for recovery loads the allocator state saved with its last commit instead.
        {"recovery flag set and the region header damaged",
         [used](Bytes& b) {
             b[hdr::FLAGS_OFFSET] |= hdr::FLAG_RECOVERY_REQUIRED;
             edit_allocator([used](BuddyAllocator& a) { a.free(used.page_index, used.order); })(b);
         },
         Outcome::Passes},
        {"a page nothing uses", [](Bytes& b) { std::fill(b.end() - PAGE, b.end(), 0x5A); }, Outcome::Passes},
    };
}

TEST(VerifyDamage, AllocatorStateDamageFailsVerifyAndEveryPassedFileIsUsable) {
    std::string why;
    ASSERT_EQ(verify_copy(fixture().file, why), Outcome::Passes) << why;
    ASSERT_TRUE(usable(fixture().file, fixture().content));
    ASSERT_FALSE(allocator_map().in_use.empty());
    for (const Row& row : rows()) {
        Bytes damaged = fixture().file;
        row.damage(damaged);
        ASSERT_NE(damaged, fixture().file) << row.name;
        std::string reason;
        const Outcome got = verify_copy(damaged, reason);
        EXPECT_STREQ(name_of(got), name_of(row.expected)) << row.name << ": " << reason;
        if (got == Outcome::Passes) {
            EXPECT_TRUE(usable(damaged, fixture().content)) << row.name;
        }
    }
}

// A store killed after its last commit: the read-only verify neither repairs nor marks it, and a
// damaged region header is no harm there (the repair rebuilds the state), while a damaged tree still fails.
TEST(VerifyDamage, KilledStoreVerifiesWithoutBeingWritten) {
    Content model = fixture().content;
    auto mem = std::make_shared<MemFile>();
    mem->data = fixture().file;
    Bytes killed;
    {
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(mem), false, options());
        ASSERT_TRUE(db);
        ASSERT_TRUE(write_round(*db, model, 4));
        killed = mem->snapshot();
    }
    ASSERT_NE(killed[hdr::FLAGS_OFFSET] & hdr::FLAG_RECOVERY_REQUIRED, 0);
    std::string why;
    EXPECT_EQ(verify_copy(killed, why), Outcome::Passes) << why;
    Bytes header_damaged = killed;
    header_damaged[allocator_map().record_at(allocator_map().leaf_word(allocator_map().free_tree(0)))] ^= 0xFF;
    EXPECT_EQ(verify_copy(header_damaged, why), Outcome::Passes) << why;
    EXPECT_TRUE(usable(header_damaged, model));
}

// Damage of a kind disks produce, mostly in the allocator state and in pages that no tree uses.
struct Sweep {
    std::mt19937_64 rng;
    uint64_t below(uint64_t n) { return rng() % n; }
    uint64_t offset(const AllocatorMap& map, uint64_t file_len) {
        switch (below(4)) {
            case 0:
                return map.record_at(below(map.record.size()));
            case 1:
                return map.tracker_page + below(PAGE);
            default:
                return below(file_len);
        }
    }
    void damage(Bytes& b, const AllocatorMap& map) {
        const uint64_t at = offset(map, b.size());
        if (below(2) == 0) {
            b[at] ^= static_cast<uint8_t>(1u << below(8));
        } else {
            for (uint64_t i = at; i < std::min<uint64_t>(b.size(), at + 8); ++i) b[i] = static_cast<uint8_t>(rng());
        }
    }
};

TEST(VerifyDamage, EveryCopyVerifyPassesOpensReadsAndCommits) {
    const AllocatorMap& map = allocator_map();
    Sweep sweep{std::mt19937_64(0x5eed6b1fu)};
    std::map<std::string, int> outcomes;
    constexpr int COPIES = 240;
    for (int copy = 0; copy < COPIES; ++copy) {
        Bytes damaged = fixture().file;
        sweep.damage(damaged, map);
        std::string why;
        const Outcome got = verify_copy(damaged, why);
        ASSERT_EQ(why.find("changed the file"), std::string::npos) << "copy " << copy << why;
        ++outcomes[name_of(got)];
        if (got == Outcome::Passes) {
            ASSERT_TRUE(usable(damaged, fixture().content)) << "copy " << copy;
        }
    }
    std::string summary;
    for (const auto& [outcome, n] : outcomes) summary += outcome + " " + std::to_string(n) + "; ";
    RecordProperty("outcomes", summary);
    std::printf("%d damaged copies: %s\n", COPIES, summary.c_str());
}

}  // namespace
}  // namespace tlvd
