// Local documents written without a sync of their own: read back at once, written by the next commit, by a
// flush of their own after the delay, or at close; a crash before that leaves the one written before them.
#include "test_ops_support.hpp"

#include <tlvd/testing/backends.hpp>
#include <tlvd/testing/crash_sim.hpp>

#include <chrono>
#include <thread>

using namespace ops_test;

namespace deferred_locals_test {

using namespace std::chrono_literals;

// A delay no test waits out: only a commit or the close writes what is held.
constexpr std::chrono::milliseconds NEVER = 24h;

std::shared_ptr<TlvdAdapter> open_on(std::unique_ptr<tlvd::StoreBackend> backend, std::chrono::milliseconds delay) {
    auto db = tlvd::KvDatabase::open_with_backend(std::move(backend), true, tlvd::KvDatabaseBuilder());
    if (!db) throw std::runtime_error("open: " + db.error().to_string());
    if (auto ok = prepare_store(*db, "deferred.tlvd"); !ok) throw std::runtime_error(ok.error().message());
    return std::make_shared<TlvdAdapter>(
        TlvdAdapter::from_store(std::move(*db), "deferred.tlvd", "alldata", {.deferred_local_delay = delay}));
}

// The local document `name` in what the disk held at that moment, as text; "missing" when it is not there.
std::string after_crash(const tlvd::testing::CrashSimulator& sim, std::string_view name) {
    auto reopened = open_on(std::make_unique<tlvd::testing::MemBackend>(
                                sim.crash_image(tlvd::testing::CrashMode::DropUnsynced, 1)),
                            NEVER);
    auto found = run(reopened->get_local(name));
    return found ? text(*found) : "missing";
}

std::size_t doc_count_after_crash(const tlvd::testing::CrashSimulator& sim) {
    auto reopened = open_on(std::make_unique<tlvd::testing::MemBackend>(
                                sim.crash_image(tlvd::testing::CrashMode::DropUnsynced, 1)),
                            NEVER);
    return run(reopened->info())->doc_count;
}

TEST(DeferredLocals, AreReadAtOnceAndACrashBeforeTheirCommitLeavesTheCheckpointBefore) {
    auto sim = tlvd::testing::CrashSimulator::create();
    auto db = open_on(sim->backend(), NEVER);
    ASSERT_TRUE(run(db->put_local_deferred("cp", json(R"({"last_seq":"1"})"))));
    // Seen by every read of a local document before any commit wrote it.
    EXPECT_EQ(text(*run(db->get_local("cp"))), R"({"last_seq":"1"})");
    EXPECT_EQ(*run(db->get_local_text("cp")), R"({"last_seq":"1"})");
    auto as_doc = run(db->get("_local/cp", {}));
    ASSERT_TRUE(as_doc);
    EXPECT_EQ(text(as_doc->body), R"({"last_seq":"1"})");
    EXPECT_EQ(after_crash(*sim, "cp"), "missing");

    // The next document write takes it along.
    const auto written = run(db->bulk_docs({doc(R"({"_id":"d1"})")}, {}));
    ASSERT_TRUE(written && written->at(0).ok);
    EXPECT_EQ(after_crash(*sim, "cp"), R"({"last_seq":"1"})");

    // A newer one not yet committed: the crash leaves the one before, older and true, with the documents.
    ASSERT_TRUE(run(db->put_local_deferred("cp", json(R"({"last_seq":"2"})"))));
    EXPECT_EQ(text(*run(db->get_local("cp"))), R"({"last_seq":"2"})");
    EXPECT_EQ(after_crash(*sim, "cp"), R"({"last_seq":"1"})");
    EXPECT_EQ(doc_count_after_crash(*sim), 1u);

    // A write that needs no commit (nothing to write) does not count as one.
    ASSERT_TRUE(run(db->bulk_docs({}, {})));
    EXPECT_EQ(after_crash(*sim, "cp"), R"({"last_seq":"1"})");
}

TEST(DeferredLocals, AreWrittenByTheirOwnFlushAfterTheDelayAndAtClose) {
    auto sim = tlvd::testing::CrashSimulator::create();
    auto db = open_on(sim->backend(), 1ms);
    const uint64_t syncs = sim->syncs();
    ASSERT_TRUE(run(db->put_local_deferred("cp", json(R"({"n":1})"))));
    // Waits for the flush's sync, however long the machine takes.
    for (int i = 0; i < 60'000 && sim->syncs() == syncs; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(after_crash(*sim, "cp"), R"({"n":1})");

    auto file = std::make_shared<tlvd::testing::MemFile>();
    {
        auto closing = open_on(std::make_unique<tlvd::testing::MemBackend>(file), NEVER);
        ASSERT_TRUE(run(closing->put_local_deferred("kept", json(R"({"n":2})"))));
    }
    auto reopened = open_on(std::make_unique<tlvd::testing::MemBackend>(file), NEVER);
    EXPECT_EQ(text(*run(reopened->get_local("kept"))), R"({"n":2})");
}

// Each step on one local document, then what the store holds after the close: the latest write wins whichever
// way each was written, and a removal finds a document that was only held.
TEST(DeferredLocals, MixWithSyncedWritesAndRemovalsInTheOrderTheyCame) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, const char*>> steps;  // 'd' deferred, 's' synced, 'r' removed
        const char* read;                                  // before the close
        const char* kept;                                  // after it
    };
    const std::vector<Case> cases = {
        {"synced after deferred", {{'d', R"({"v":1})"}, {'s', R"({"v":2})"}}, R"({"v":2})", R"({"v":2})"},
        {"deferred after synced", {{'s', R"({"v":1})"}, {'d', R"({"v":2})"}}, R"({"v":2})", R"({"v":2})"},
        {"removed while held", {{'d', R"({"v":1})"}, {'r', ""}}, "missing", "missing"},
        {"held again after a removal", {{'s', R"({"v":1})"}, {'r', ""}, {'d', R"({"v":3})"}}, R"({"v":3})",
         R"({"v":3})"},
    };
    for (const Case& c : cases) {
        auto file = std::make_shared<tlvd::testing::MemFile>();
        {
            auto db = open_on(std::make_unique<tlvd::testing::MemBackend>(file), NEVER);
            for (const auto& [kind, body] : c.steps) {
                const auto done = kind == 'd' ? run(db->put_local_deferred("cp", json(body)))
                    : kind == 's'             ? run(db->put_local("cp", json(body)))
                                              : run(db->remove_local("cp"));
                ASSERT_TRUE(done) << c.name << " " << kind;
            }
            auto read = run(db->get_local("cp"));
            EXPECT_EQ(read ? text(*read) : "missing", c.read) << c.name;
            EXPECT_EQ(run(db->remove_local("absent")).error().kind(), DbErrorKind::NotFound) << c.name;
        }
        auto reopened = open_on(std::make_unique<tlvd::testing::MemBackend>(file), NEVER);
        auto kept = run(reopened->get_local("cp"));
        EXPECT_EQ(kept ? text(*kept) : "missing", c.kept) << c.name;
    }
}

TEST(DeferredLocals, AreRefusedAsSyncedOnesAreAndGoneWithADestroyedDatabase) {
    auto file = std::make_shared<tlvd::testing::MemFile>();
    {
        auto db = open_on(std::make_unique<tlvd::testing::MemBackend>(file), NEVER);
        const std::string deep = std::string(1001, '[') + std::string(1001, ']');
        auto refused = run(db->put_local_deferred("deep", json(deep)));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "bad request: Document nesting exceeds the maximum depth of 1000");
        EXPECT_FALSE(run(db->get_local("deep")));

        ASSERT_TRUE(run(db->put_local_deferred("cp", json("{}"))));
        ASSERT_TRUE(run(db->destroy()));
        EXPECT_FALSE(run(db->get_local("cp")));
    }
    auto reopened = open_on(std::make_unique<tlvd::testing::MemBackend>(file), NEVER);
    EXPECT_FALSE(run(reopened->get_local("cp")));
}

}  // namespace deferred_locals_test
