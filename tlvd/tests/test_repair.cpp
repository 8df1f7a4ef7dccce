// Recovery at open: full repair with its progress reports and fall-back to the older commit
// slot when the newer one is damaged, refusal when both are, aborts through the callback that
// leave the file untouched, quick recovery from the allocator state saved by the close, and the short road
// that checks only what the last commit wrote (a file from before that list takes the whole walk).
#include "tree_store/page_store/header.hpp"

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>
#include <tlvd/testing/crash_sim.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tlvd {
namespace repair_test {

using testing::CrashSimulator;
using testing::MemBackend;
using testing::MemFile;

constexpr size_t PAGE = 4096;

struct Opened {
    std::expected<KvDatabase, KvDatabaseError> db;
    std::vector<double> reports;
};

Opened reopen(const std::shared_ptr<MemFile>& file, std::optional<double> abort_at = std::nullopt) {
    auto reports = std::make_shared<std::vector<double>>();
    KvDatabaseBuilder b;
    b.set_cache_size(4 << 20);
    b.set_repair_callback([reports, abort_at](RepairProgress& p) {
        reports->push_back(p.progress);
        if (abort_at && *abort_at == p.progress) p.abort_requested = true;
    });
    auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), false, b);
    return {std::move(db), *reports};
}

std::shared_ptr<MemFile> file_of(std::vector<uint8_t> bytes) {
    auto f = std::make_shared<MemFile>();
    f->data = std::move(bytes);
    return f;
}

bool commit_values(const KvDatabase& db, const std::string& tag) {
    auto w = db.begin_write();
    if (!w) return false;
    {
        auto t = w->open_table_str("t");
        if (!t) return false;
        for (int i = 0; i < 120; ++i)
            if (!t->insert("k" + std::to_string(i), tag + std::string(150, 'x'))) return false;
    }
    return w->commit().has_value();
}

std::string tag_of(const KvDatabase& db) {
    auto r = db.begin_read();
    auto t = r->open_table_str("t");
    if (!t) return "<" + t.error().to_string() + ">";
    auto v = t->get("k77");
    if (!v || !*v) return "<missing>";
    return std::string((*v)->value_str()->substr(0, 1));
}

// Durable images after commit "A", after commit "B", and of B's state left by a crash at the
// start of the close (recovery required, last commit not two-phase).
struct Images {
    std::vector<uint8_t> after_a;
    std::vector<uint8_t> after_b;
    std::shared_ptr<CrashSimulator> sim;
    uint64_t calls_before_close = 0;
};

Images make_images() {
    Images out;
    out.sim = CrashSimulator::create();
    KvDatabaseBuilder b;
    b.set_cache_size(4 << 20);
    auto db = KvDatabase::open_with_backend(out.sim->backend(), true, b);
    EXPECT_TRUE(db.has_value());
    EXPECT_TRUE(commit_values(*db, "A"));
    out.after_a = out.sim->durable_image();
    EXPECT_TRUE(commit_values(*db, "B"));
    out.after_b = out.sim->durable_image();
    out.calls_before_close = out.sim->mutating_calls();
    return out;
}

// Damages every page past the header that `newer` changed against `older`.
std::vector<uint8_t> damage_changed_pages(std::vector<uint8_t> newer, const std::vector<uint8_t>& older) {
    for (size_t at = PAGE; at + PAGE <= newer.size(); at += PAGE) {
        const bool changed = at + PAGE > older.size() ||
            !std::equal(newer.begin() + static_cast<ptrdiff_t>(at), newer.begin() + static_cast<ptrdiff_t>(at + PAGE),
                        older.begin() + static_cast<ptrdiff_t>(at));
        if (changed) newer[at + 100] ^= 0x5a;
    }
    return newer;
}

TEST(Repair, CrashedFileIsRepairedWithReports) {
    auto images = make_images();
    auto opened = reopen(file_of(images.after_b));
    ASSERT_TRUE(opened.db.has_value()) << opened.db.error().to_string();
    EXPECT_EQ(opened.reports, (std::vector<double>{0.0, 0.6, 0.9}));
    EXPECT_EQ(tag_of(*opened.db), "B");
    EXPECT_EQ(opened.db->verify(), StorageResult<bool>(true));
}

// Reads of a reopen after a crash, in bytes, and how it recovered.
struct Counted {
    uint64_t bytes_read = 0;
    RecoveryRoad road = RecoveryRoad::None;
    std::string tag;
    bool verified = false;
};

Counted reopen_counted(const std::shared_ptr<MemFile>& file) {
    auto counts = std::make_shared<testing::CallCounts>();
    KvDatabaseBuilder b;
    b.set_cache_size(4 << 20);
    auto db = KvDatabase::open_with_backend(
        std::make_unique<testing::CountingBackend>(std::make_unique<MemBackend>(file), counts), false, b);
    EXPECT_TRUE(db.has_value()) << db.error().to_string();
    if (!db) return {};
    Counted out{counts->bytes_read.load(), db->recovery_road(), tag_of(*db), false};
    out.verified = db->verify() == StorageResult<bool>(true);
    return out;
}

TEST(Repair, CrashAfterASmallCommitReadsWhatItWroteNotTheWholeFile) {
    auto file = std::make_shared<MemFile>();
    std::vector<uint8_t> crashed;
    {
        KvDatabaseBuilder b;
        b.set_cache_size(4 << 20);
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), true, b);
        ASSERT_TRUE(db.has_value());
        // A large table, then one small change: the crash image holds the whole history.
        auto w = db->begin_write();
        ASSERT_TRUE(w.has_value());
        {
            auto t = w->open_table_str("big");
            ASSERT_TRUE(t.has_value());
            for (int i = 0; i < 20000; ++i)
                ASSERT_TRUE(t->insert("doc" + std::to_string(100000 + i), std::string(300, 'v')).has_value());
        }
        ASSERT_TRUE(w->commit().has_value());
        ASSERT_TRUE(commit_values(*db, "S"));
        crashed = file->snapshot();
    }
    auto first = file_of(crashed);
    const Counted bounded = reopen_counted(first);
    EXPECT_EQ(bounded.road, RecoveryRoad::PageLog);
    EXPECT_EQ(bounded.tag, "S");
    EXPECT_TRUE(bounded.verified);
    EXPECT_LT(bounded.bytes_read * 10, crashed.size()) << bounded.bytes_read << " of " << crashed.size();

    // A crash right after that recovery: its commit wrote the other slot's trees again, so the same list serves.
    std::vector<uint8_t> again;
    auto second = std::make_shared<MemFile>();
    {
        second->data = crashed;
        KvDatabaseBuilder b;
        b.set_cache_size(4 << 20);
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(second), false, b);
        ASSERT_TRUE(db.has_value());
        again = second->snapshot();
    }
    const Counted twice = reopen_counted(file_of(again));
    EXPECT_EQ(twice.road, RecoveryRoad::PageLog);
    EXPECT_EQ(twice.tag, "S");
    EXPECT_TRUE(twice.verified);
    EXPECT_LT(twice.bytes_read * 10, crashed.size());
}

// A crash image written before commits listed their pages: the file length, then (offset, length, bytes) of
// each page that is not all zeros, its trailing zeros cut.
std::vector<uint8_t> load_pages_fixture(const std::string& name) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    auto read_le = [&in](size_t bytes) {
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v |= uint64_t{static_cast<uint8_t>(in.get())} << (8 * i);
        return v;
    };
    std::vector<uint8_t> image(read_le(8));
    while (in.peek() != std::char_traits<char>::eof()) {
        const uint64_t at = read_le(8);
        const uint64_t len = read_le(4);
        EXPECT_LE(at + len, image.size());
        if (at + len > image.size()) break;
        in.read(reinterpret_cast<char*>(image.data() + at), static_cast<std::streamsize>(len));
    }
    return image;
}

// Crash images written by earlier versions: before commits listed their pages, they recover by checking every
// page; before commits logged their user-table pages, by checking what the last commit wrote and walking the
// user tables' branches. Either way the allocators match a walk of every page, and the first commit of the new
// version starts the log, so that the next crash reads neither.
TEST(Repair, FilesCrashedByEarlierVersionsRecoverByTheRoadTheirCommitsAllow) {
    struct Case {
        const char* name;
        RecoveryRoad road;
        const char* tag;
    };
    for (const Case& c : {Case{"crashed_before_page_lists_v2.pages", RecoveryRoad::FullWalk, "O"},
                          Case{"crashed_before_page_lists_v3.pages", RecoveryRoad::FullWalk, "O"},
                          Case{"crashed_before_page_log_v2.pages", RecoveryRoad::WrittenPages, "P"},
                          Case{"crashed_before_page_log_v3.pages", RecoveryRoad::WrittenPages, "P"}}) {
        SCOPED_TRACE(c.name);
        auto file = file_of(load_pages_fixture(c.name));
        std::vector<uint8_t> crashed_again;
        {
            KvDatabaseBuilder b;
            b.set_cache_size(4 << 20);
            auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), false, b);
            ASSERT_TRUE(db.has_value()) << db.error().to_string();
            EXPECT_EQ(db->recovery_road(), c.road);
            auto r = db->begin_read();
            auto t = r->open_table_str("t");
            ASSERT_TRUE(t.has_value());
            auto v = t->get("k7");
            ASSERT_TRUE(v && *v);
            EXPECT_EQ((*v)->value_str()->substr(0, 1), c.tag);
            EXPECT_EQ(db->verify(), StorageResult<bool>(true));
            ASSERT_TRUE(commit_values(*db, "N"));
            crashed_again = file->snapshot();
        }
        const Counted next = reopen_counted(file_of(crashed_again));
        EXPECT_EQ(next.road, RecoveryRoad::PageLog);
        EXPECT_EQ(next.tag, "N");
        EXPECT_TRUE(next.verified);
    }
}

TEST(Repair, DamagedNewerSlotFallsBackToTheOlderCommit) {
    auto images = make_images();
    auto file = file_of(damage_changed_pages(images.after_b, images.after_a));
    {
        auto opened = reopen(file);
        ASSERT_TRUE(opened.db.has_value()) << opened.db.error().to_string();
        EXPECT_EQ(opened.reports, (std::vector<double>{0.0, 0.3, 0.6, 0.9}));
        EXPECT_EQ(tag_of(*opened.db), "A");
        EXPECT_EQ(opened.db->verify(), StorageResult<bool>(true));
        EXPECT_TRUE(commit_values(*opened.db, "C"));
    }
    auto again = reopen(file);
    ASSERT_TRUE(again.db.has_value());
    EXPECT_TRUE(again.reports.empty());
    EXPECT_EQ(tag_of(*again.db), "C");
}

TEST(Repair, BothSlotsDamagedIsRefused) {
    auto images = make_images();
    auto bytes = images.after_b;
    for (size_t at = PAGE; at + PAGE <= bytes.size(); at += PAGE) bytes[at + 100] ^= 0x5a;
    auto file = file_of(bytes);
    auto opened = reopen(file);
    ASSERT_FALSE(opened.db.has_value());
    EXPECT_EQ(opened.db.error().to_string(), "DB corrupted: Failed to repair database. All roots are corrupted");
    EXPECT_EQ(file->snapshot(), bytes);
}

TEST(Repair, AbortThroughTheCallbackLeavesTheFileForTheNextOpen) {
    auto images = make_images();
    for (double at : {0.0, 0.6, 0.9}) {
        auto file = file_of(images.after_b);
        auto aborted = reopen(file, at);
        ASSERT_FALSE(aborted.db.has_value());
        EXPECT_EQ(aborted.db.error().to_string(), "Database repair aborted.");
        EXPECT_EQ(aborted.reports.back(), at);
        EXPECT_EQ(file->snapshot(), images.after_b) << "abort at " << at;
        auto next = reopen(file);
        ASSERT_TRUE(next.db.has_value());
        EXPECT_EQ(next.reports.front(), 0.0);
        EXPECT_EQ(tag_of(*next.db), "B");
    }
}

TEST(Repair, CrashAfterTheClosingCommitRecoversWithoutRepair) {
    // Find the cut inside the close after which the durable file opens by quick recovery.
    auto probe = make_images();
    uint64_t close_calls = 0;
    {
        auto sim = CrashSimulator::create(probe.after_b);
        KvDatabaseBuilder b;
        b.set_cache_size(4 << 20);
        auto db = KvDatabase::open_with_backend(sim->backend(), false, b);
        ASSERT_TRUE(db.has_value());
        const uint64_t before = sim->mutating_calls();
        db->close();
        close_calls = sim->mutating_calls() - before;
        ASSERT_GT(close_calls, 2u);
    }
    int quick = 0;
    for (uint64_t cut = 1; cut <= close_calls; ++cut) {
        auto sim = CrashSimulator::create(probe.after_b);
        KvDatabaseBuilder b;
        b.set_cache_size(4 << 20);
        auto db = KvDatabase::open_with_backend(sim->backend(), false, b);
        ASSERT_TRUE(db.has_value());
        sim->cut_at(sim->mutating_calls() + cut);
        db->close();
        auto opened = reopen(file_of(sim->durable_image()));
        ASSERT_TRUE(opened.db.has_value()) << opened.db.error().to_string();
        EXPECT_EQ(tag_of(*opened.db), "B");
        EXPECT_EQ(opened.db->verify(), StorageResult<bool>(true));
        if (opened.reports.empty()) ++quick;
    }
    // The closing commit is two-phase and saves the allocator state: the last cuts need no repair.
    EXPECT_GT(quick, 0);
}

TEST(Repair, FailedCommitLeavesTheFileMarkedForRecovery) {
    // A commit that fails on a damaged page (not an I/O error) may leave the allocator out of step
    // with the file; the close must not then write allocator state and the clean marker.
    auto file = std::make_shared<MemFile>();
    {
        KvDatabaseBuilder b;
        b.set_cache_size(4 << 20);
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), true, b);
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(commit_values(*db, "A"));
    }
    auto header_of = [](const std::vector<uint8_t>& bytes) {
        auto h = FileHeader::from_bytes(std::span<const uint8_t>(bytes.data(), DB_HEADER_SIZE));
        EXPECT_TRUE(h.has_value());
        return h->first;
    };
    ASSERT_FALSE(header_of(file->data).recovery_required);
    // Give every user-table leaf an unknown page type.
    const std::string needle = "k77";
    int damaged = 0;
    for (size_t at = PAGE; at + PAGE <= file->data.size(); at += PAGE) {
        auto first = file->data.begin() + static_cast<ptrdiff_t>(at);
        if (file->data[at] == 1 && std::search(first, first + PAGE, needle.begin(), needle.end()) != first + PAGE) {
            file->data[at] = 0x7f;
            ++damaged;
        }
    }
    ASSERT_GT(damaged, 0);
    {
        KvDatabaseBuilder b;
        b.set_cache_size(4 << 20);
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), false, b);
        ASSERT_TRUE(db.has_value()) << db.error().to_string();
        auto w = db->begin_write();
        ASSERT_TRUE(w.has_value());
        {
            auto t = w->open_table_str("t");
            ASSERT_TRUE(t.has_value());
            EXPECT_FALSE(t->insert("k77", "changed").has_value());
        }
        EXPECT_FALSE(w->commit().has_value());
    }
    EXPECT_TRUE(header_of(file->data).recovery_required);
}

}  // namespace repair_test
}  // namespace tlvd
