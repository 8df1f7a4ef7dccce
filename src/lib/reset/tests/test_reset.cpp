/*
 * Drives reset_app_data through the command dispatcher against real folders and checks both the
 * reply text and what is left on the disk. seed() fills a folder with the canonical entries plus
 * files that must survive, and names_in() compares whole folders, so an unexpected extra file
 * fails a test as well as a missing one. The held-store test replaces the fixture's hub with one
 * on a manual clock, so the wait for the store takes virtual time.
 */
#include "lib/reset/reset.hpp"

#include "backend/mod.hpp"
#include "backend/released_databases.hpp"
#include "common/file.hpp"
#include "common/time.hpp"
#include "lib/quarantine.hpp"
#include "lib/primary_service/tests/primary_fixture.hpp"

#include <dorvikdb/testing/store.hpp>

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace tezgaro::lib::reset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using primary_service::testing::PrimaryFixture;

const std::string STORE_BYTES = "the store's pages";

// A failed ASSERT returns from this helper only; the test that called it is marked failed but runs
// on.
void touch(const fs::path& path, std::string_view bytes = "x") {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(common::write_file_atomic(path, bytes));
}

// Every canonical entry (the folders with content), and what a reset must leave.
void seed(const fs::path& folder) {
    // The store has content of its own so that a test can tell the real file from an empty or
    // partial copy.
    touch(folder / "alldata.tlvd", STORE_BYTES);
    touch(folder / "alldata.tlvd.dorvikdb-0.4.bak");
    touch(folder / "lan-terminals.json", "{}");
    touch(folder / "lan-kitchen.json", "{}");
    touch(folder / "cloud-push.version", "1");
    touch(folder / "backend.pid", "42");
    touch(folder / "pouch-data" / "db" / "000001.log");
    touch(folder / "backups" / "days" / "2026-12-01.json");
    // From here on the names are not in CANONICAL_ENTRIES, so a reset must leave them.
    touch(folder / "tenant.marker", "T1");
    touch(folder / "secure-storage.key", std::string(64, 'a'));
    touch(folder / "printer-allowlist.json", "[]");
}

// Lists one level only: a folder counts by its name, and its content needs a check of its own.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Uses the fixture's own hub, whose stops can be counted. reset() answers the reply as text:
// "resolve null" for success, "reject" and the error otherwise.
struct ResetFixture : PrimaryFixture {
    ResetFixture() { attach_reset_body(bodies, hub->backend()); }
    std::string reset(std::string_view args) { return call("reset_app_data", args); }
};

TEST(Reset, AQuarantiningResetLeavesOnlyWhatIsNotTheRoles) {
    ResetFixture f;
    seed(f.folder);
    touch(f.folder / "role-quarantine" / "alldata-1000.tlvd");  // long past the keep time
    // The stamp is taken inside the reset and cannot be known here, so the two readings around the
    // call bound it.
    const int64_t before = common::now_ms();
    ASSERT_EQ(f.reset(R"({"quarantine":true})"), "resolve null");
    const int64_t after = common::now_ms();

    EXPECT_EQ(names_in(f.folder),
              (std::set<std::string>{"tenant.marker", "secure-storage.key", "printer-allowlist.json", "role-quarantine",
                                     "pouch-data"}));
    // The name alone would also be there if the seeded folder had been left; being empty shows
    // that it was removed and made again.
    EXPECT_TRUE(fs::is_empty(f.folder / "pouch-data"));
    const auto quarantined = names_in(f.folder / "role-quarantine");
    // One file proves two things: the store came in, and alldata-1000.tlvd was purged.
    ASSERT_EQ(quarantined.size(), 1u);
    const auto stamp = quarantine_stamp(*quarantined.begin());
    ASSERT_TRUE(stamp.has_value()) << *quarantined.begin();
    EXPECT_GE(*stamp, before);
    EXPECT_LE(*stamp, after);
    EXPECT_EQ(common::read_file(f.folder / "role-quarantine" / *quarantined.begin()), STORE_BYTES);
}

TEST(Reset, WithoutQuarantineTheStoreGoesAndNoQuarantineFolderIsMade) {
    // Three ways to ask for no quarantine, each on a new fixture so that each run starts from a
    // full folder.
    for (std::string_view args : {R"({})", R"({"quarantine":null})", R"({"quarantine":false})"}) {
        SCOPED_TRACE(args);
        ResetFixture f;
        seed(f.folder);
        ASSERT_EQ(f.reset(args), "resolve null");
        EXPECT_EQ(
            names_in(f.folder),
            (std::set<std::string>{"tenant.marker", "secure-storage.key", "printer-allowlist.json", "pouch-data"}));
    }
    // An empty folder, and a quarantine asked for with no store to move.
    for (std::string_view args : {R"({})", R"({"quarantine":true})"}) {
        SCOPED_TRACE(args);
        ResetFixture f;
        ASSERT_EQ(f.reset(args), "resolve null");
        // With no store the move ends before it makes its folder, so even the quarantining call
        // leaves only pouch-data.
        EXPECT_EQ(names_in(f.folder), std::set<std::string>{"pouch-data"});
    }
    // Another type is refused before anything is done.
    ResetFixture f;
    seed(f.folder);
    // The reply is a plain string, not the object with a code that a failed reset gives, so the
    // refusal came from the argument check. The second call builds the failure message and runs
    // only if the check fails.
    EXPECT_TRUE(f.reset(R"({"quarantine":"yes"})").starts_with("reject \"")) << f.reset(R"({"quarantine":"yes"})");
    EXPECT_TRUE(fs::exists(f.folder / "alldata.tlvd"));
}

TEST(Reset, TheResetStopsTheRunningServiceFirst) {
    ResetFixture f;
    ASSERT_TRUE(f.start(R"({"exposeLan":false})").starts_with("resolve {")) << f.start(R"({"exposeLan":false})");
    ASSERT_TRUE(f.server_stored());
    // Read after the start, so that only the stops made by the reset are counted.
    const int stops = f.hub->stops();
    ASSERT_EQ(f.reset("{}"), "resolve null");
    EXPECT_FALSE(f.server_stored());
    EXPECT_EQ(f.hub->stops(), stops + 1);
}

TEST(Reset, AnEntryThatCannotBeRemovedStopsTheResetWithItsBareName) {
    ResetFixture f;
    seed(f.folder);
    // A folder where a file belongs fails as a locked file does.
    fs::remove(f.folder / "lan-kitchen.json");
    // touch() makes the parent folders, so this turns lan-kitchen.json into a folder with a file
    // in it; unlink refuses it with "Is a directory".
    touch(f.folder / "lan-kitchen.json" / "inner");
    EXPECT_EQ(f.reset(R"({"quarantine":true})"),
              R"(reject {"code":"app_data","detail":"lan-kitchen.json silinemedi: Is a directory"})");
    // lan-kitchen.json is the fourth of eight entries: the three before it are gone, while it and
    // the four after it remain.
    for (std::string_view gone : {"alldata.tlvd", "alldata.tlvd.dorvikdb-0.4.bak", "lan-terminals.json"}) {
        EXPECT_FALSE(fs::exists(f.folder / gone)) << gone;
    }
    for (std::string_view kept : {"lan-kitchen.json", "cloud-push.version", "backend.pid", "pouch-data", "backups"}) {
        EXPECT_TRUE(fs::exists(f.folder / kept)) << kept;
    }
    EXPECT_FALSE(fs::is_empty(f.folder / "pouch-data")) << "pouch-data was made anew after the failure";
    // The quarantine ran before the removal failed, so the store's copy is kept although the reset
    // was rejected.
    EXPECT_EQ(names_in(f.folder / "role-quarantine").size(), 1u);

    // The next reset goes on where this one stopped.
    fs::remove_all(f.folder / "lan-kitchen.json");
    // No quarantine is asked for and no store is left; the file quarantined by the first reset is
    // moments old, so the purge keeps it.
    ASSERT_EQ(f.reset("{}"), "resolve null");
    EXPECT_EQ(names_in(f.folder),
              (std::set<std::string>{"tenant.marker", "secure-storage.key", "printer-allowlist.json", "role-quarantine",
                                     "pouch-data"}));
    EXPECT_EQ(names_in(f.folder / "role-quarantine").size(), 1u);
}

TEST(Reset, EntriesOfTheWrongKindOrLinksNeverTakeWhatTheyPointTo) {
    ResetFixture f;
    // The target lies beside the data folder, not in it, so it can vanish only if a link is
    // followed.
    const auto outside = f.folder.parent_path() / (f.folder.filename().string() + "-outside");
    touch(outside / "keep");
    // One link stands where a folder belongs and one where a file belongs, to cover both kinds of
    // entry.
    fs::create_directory_symlink(outside, f.folder / "backups");
    fs::create_symlink(outside / "keep", f.folder / "backend.pid");
    ASSERT_EQ(f.reset("{}"), "resolve null");
    // symlink_status looks at the link itself; a plain exists() would answer for the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.folder / "backups")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.folder / "backend.pid")));
    EXPECT_TRUE(fs::exists(outside / "keep"));
    fs::remove_all(outside);

    // The first reset freed the name, and now a plain file takes it: the folder kind must refuse
    // the file, not delete it.
    touch(f.folder / "backups", "a file");
    EXPECT_EQ(f.reset("{}"), R"(reject {"code":"app_data","detail":"backups silinemedi: Not a directory"})");
}

// Runs the blocking reset on a thread and moves the virtual clock to each deadline it sleeps for.
template <class F>
auto in_virtual_time(const common::async::Clock& clock, F body) {
    // The body blocks until the clock moves, so it needs a thread of its own while this one moves
    // the clock.
    auto done = std::async(std::launch::async, std::move(body));
    while (done.wait_for(100us) != std::future_status::ready) {
        // No deadline means that the body is not sleeping just now; the loop looks again after 100
        // microseconds.
        if (auto deadline = clock.next_deadline()) clock.advance_to(*deadline);
    }
    return done.get();
}

TEST(Reset, AStoreStillHeldByAStoppedHubIsNeitherMovedNorRemoved) {
    auto clock = common::async::Clock::manual();
    // The plain fixture is used because the body must be attached with a backend on the manual
    // clock, not with the fixture's hub.
    PrimaryFixture f;
    attach_reset_body(f.bodies, backend::lan_hub_backend({.clock = clock}));
    seed(f.folder);
    // A slow connection of the stopped hub still holds its copy of the store.
    auto holder = dorvikdb::testing::memory_adapter();
    // Filed under the key path of this data folder, so that the backend finds it when the reset
    // asks whether the store is released.
    backend::put_released_database(backend::store_key_path(f.folder), holder);

    // The two calls fail at different steps, the move and the removal, hence the different labels
    // before the same system text.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {R"({"quarantine":true})",
         R"(reject {"code":"app_data","detail":"kasa deposu karantinaya alınamadı: Device or resource busy"})"},
        {R"({})", R"(reject {"code":"app_data","detail":"alldata.tlvd silinemedi: Device or resource busy"})"},
    };
    for (const auto& [args, reply] : cases) {
        SCOPED_TRACE(args);
        const auto waited_from = clock.now();
        EXPECT_EQ(in_virtual_time(clock, [&] { return f.call("reset_app_data", args); }), reply);
        // The refusal may come only after the whole wait has passed on the virtual clock, not at
        // the first look.
        EXPECT_GE(clock.now() - waited_from, backend::PREVIOUS_HOLDER_TIMEOUT);
        EXPECT_EQ(common::read_file(f.folder / "alldata.tlvd"), STORE_BYTES);
        // The entry right after the store in the table is still there, so the removal went no
        // further.
        EXPECT_TRUE(fs::exists(f.folder / "lan-terminals.json"));
        // The quarantining case makes the folder before it refuses the move, so an empty folder is
        // accepted.
        EXPECT_TRUE(!fs::exists(f.folder / "role-quarantine") || fs::is_empty(f.folder / "role-quarantine"));
    }
    // Once the holder lets go, the same call succeeds: the refusals before it left nothing that
    // blocks a later reset.
    holder.reset();
    EXPECT_EQ(in_virtual_time(clock, [&] { return f.call("reset_app_data", R"({"quarantine":true})"); }),
              "resolve null");
    EXPECT_EQ(names_in(f.folder / "role-quarantine").size(), 1u);
    EXPECT_FALSE(fs::exists(f.folder / "alldata.tlvd"));
}

}  // namespace
}  // namespace tezgaro::lib::reset
