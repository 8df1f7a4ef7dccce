// The kitchen display registry: what it reads from its file, when it writes it, and a scripted life of it that
// writes exactly the committed file.
#include "common/file.hpp"
#include "common/hex.hpp"
#include "lan_kitchen/kitchen_registry.hpp"
#include "testing/registry_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using namespace tezgaro::lan_kitchen;
using tezgaro::testing::CountingFileSystem;
using tezgaro::testing::LogCapture;
using tezgaro::testing::TempFolder;

constexpr int64_t T0 = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// Gives each test a fixture of its own, with a folder and a file system that counts renames and
// can be told to fail. load() hands the registry a pointer to fs_, so a registry must not outlive
// the fixture.
class KitchenRegistryTest : public ::testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a following load() reads it.
    void put(std::string_view bytes) { std::ofstream(path(), std::ios::binary) << bytes; }
    std::string held() const { return common::read_file(path()).value_or("<missing>"); }
    std::filesystem::path path() const { return folder_ / FILE_NAME; }
    KitchenRegistry load() { return KitchenRegistry::load(path(), &fs_); }

    TempFolder folder_;
    CountingFileSystem fs_;
};

// Stores the token's digest; its 64 hex characters meet the length rule that load applies.
KitchenDeviceRecord device(std::string name, std::string_view token, int64_t at) {
    return {.name = std::move(name), .tokenHash = common::sha256_hex(token), .pairedAt = at, .lastSeen = at};
}

// Decoding is all or nothing: the good kds-lan-1 would pass the filter alone, yet it is lost with
// its neighbour. The cases are a record without pairedAt, a fractional pairedAt, a repeated
// devices member, a missing one and cut-off JSON. None of them logs a line.
TEST_F(KitchenRegistryTest, AFileWithOneBadRecordLoadsEmpty) {
    const std::string good = R"({"name":"Izgara","tokenHash":")" + std::string(64, 'a') + R"(","pairedAt":1})";
    const std::string cases[] = {
        R"({"devices":{"kds-lan-1":)" + good + R"(,"kds-lan-2":{"name":"x","tokenHash":"y"}}})",
        R"({"devices":{"kds-lan-1":)" + good + R"(,"kds-lan-2":{"name":"x","tokenHash":"y","pairedAt":1.5}}})",
        R"({"devices":{"kds-lan-1":)" + good + R"(},"devices":{}})",
        R"({"devicez":{}})",
        "{",
    };
    for (const std::string& bytes : cases) {
        put(bytes);
        LogCapture log;
        EXPECT_TRUE(load().devices().empty()) << bytes;
        EXPECT_TRUE(log.lines.empty()) << bytes;
    }
    // A valid empty map and an absent file end in the same empty registry as a broken file.
    put(R"({"devices":{}})");
    EXPECT_TRUE(load().devices().empty());
    std::filesystem::remove(path());
    EXPECT_TRUE(load().devices().empty());
}

// Unlike a decoding failure, a record that decodes but breaks the id or length rule is dropped
// alone. The empty id and the 63-character hash go; 64 times Z stays, although Z is no hex digit.
TEST_F(KitchenRegistryTest, LoadKeepsDevicesWithAnIdAndA64CharacterHash) {
    put(R"({"devices":{"kds-lan-a":{"name":"A","tokenHash":")" + std::string(64, 'Z') + R"(","pairedAt":4},)" +
        R"("":{"name":"B","tokenHash":")" + std::string(64, 'a') + R"(","pairedAt":4},)" +
        R"("kds-lan-c":{"name":"C","tokenHash":")" + std::string(63, 'a') + R"(","pairedAt":4}}})");
    KitchenRegistry registry = load();
    ASSERT_EQ(registry.devices().size(), 1u);
    EXPECT_EQ(registry.devices().at("kds-lan-a").lastSeen, 0) << "a missing lastSeen reads as 0";
    EXPECT_EQ(registry.last_saved_at(), 0);
    EXPECT_FALSE(registry.pairing_code());
}

// Each save that succeeds ends in one rename, so the rename count is the number of writes. The
// minute runs from the last save of the whole registry, not per device: after the write at +60,000
// a sighting at +60,001 waits, and the one at +120,000 writes again.
TEST_F(KitchenRegistryTest, SeenDevicesReachTheFileAtMostOnceAMinute) {
    KitchenRegistry registry = load();
    registry.devices()["kds-lan-1"] = device("Izgara", "t1", T0);
    registry.devices()["kds-lan-2"] = device("Tatlı", "t2", T0);
    registry.save(T0);
    ASSERT_EQ(fs_.renames, 1);
    const struct {
        const char* device;
        int64_t at;
        int saves;  // in all, so far
    } steps[] = {
        {"kds-lan-1", T0 + 59'999, 1},  {"kds-lan-2", T0 + 59'999, 1},
        {"kds-lan-2", T0 + 60'000, 2},  // more than 59,999 ms after the last save, whichever device
        {"kds-lan-1", T0 + 60'001, 2},  {"kds-lan-1", T0 + 120'000, 3},
        {"kds-lan-9", T0 + 999'999, 3},  // no such device
    };
    for (const auto& step : steps) {
        registry.mark_seen(step.device, step.at);
        EXPECT_EQ(fs_.renames, step.saves) << step.device << " at +" << step.at - T0;
    }
    // The unknown kds-lan-9 at +999,999 changed neither a record nor the save time.
    EXPECT_EQ(registry.devices().at("kds-lan-1").lastSeen, T0 + 120'000);
    EXPECT_EQ(registry.devices().at("kds-lan-2").lastSeen, T0 + 60'000);
    EXPECT_EQ(registry.last_saved_at(), T0 + 120'000);
}

// The file is removed at the start of each round, so its absence after the failed save shows that
// this save left nothing at the final path, even when only the rename failed.
TEST_F(KitchenRegistryTest, AFailedSaveIsLoggedKeepsMemoryAndTheNextSaveWritesEverything) {
    using Fail = CountingFileSystem::Fail;
    for (Fail fail : {Fail::write, Fail::fsync, Fail::rename}) {
        std::filesystem::remove(path());
        KitchenRegistry registry = load();
        registry.devices()["kds-lan-1"] = device("Izgara", "t1", T0);
        // Set after load: the registry reaches fs_ through its pointer, so the failure takes
        // effect at the next save.
        fs_.fail = fail;
        LogCapture log;
        registry.save(T0 + 5);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.lines[0].starts_with("[LAN] Mutfak ekranı kayıtları yazılamadı: ")) << log.lines[0];
        EXPECT_EQ(registry.last_saved_at(), T0 + 5) << "the save time moves even when nothing was written";
        EXPECT_FALSE(std::filesystem::exists(path()));
        fs_.fail = Fail::nothing;
        // Added after the failure, so the next save must hold both devices: it encodes the whole
        // map, not just the latest change.
        registry.devices()["kds-lan-2"] = device("Tatlı", "t2", T0);
        registry.save(T0 + 6);
        EXPECT_EQ(held(), common::json::encode(Persisted{.devices = registry.devices()}));
    }
}

// Without a path the registry works in memory alone: a save still moves last_saved_at, and a
// pairing code can be issued.
TEST_F(KitchenRegistryTest, WithoutAPathNothingIsWritten) {
    KitchenRegistry registry = KitchenRegistry::load(std::nullopt);
    registry.devices()["kds-lan-1"] = device("Izgara", "t1", T0);
    registry.save(T0);
    ASSERT_TRUE(registry.issue_pairing_code(T0));
    EXPECT_EQ(registry.last_saved_at(), T0);
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST(KitchenFile, AScriptedSequenceWritesTheGoldenBytes) {
    TempFolder folder;
    const auto path = folder / FILE_NAME;
    KitchenRegistry registry = KitchenRegistry::load(path);
    // What pairing and removal leave behind (their endpoints save at once, as here).
    registry.devices()["kds-lan-00ff00ff00ff00ff"] = device("Izgara", "token-1", T0);
    registry.save(T0);
    // The quotes and the non-ASCII letter bring JSON escaping and UTF-8 into the compared bytes.
    registry.devices()["kds-lan-0123456789abcdef"] = device("Soğuk mutfak \"2\"", "token-2", T0 + 1'000);
    registry.save(T0 + 1'000);
    registry.devices()["kds-lan-a0a0a0a0a0a0a0a0"] = device("Tatlı", "token-3", T0 + 2'000);
    registry.save(T0 + 2'000);
    // This is 88,000 ms after the save at T0 + 2,000, so mark_seen writes by itself. The last save
    // then leaves two devices, this one with its new lastSeen.
    registry.mark_seen("kds-lan-0123456789abcdef", T0 + 90'000);
    registry.devices().erase("kds-lan-00ff00ff00ff00ff");
    registry.save(T0 + 100'000);

    const std::string written = common::read_file(path).value_or("<missing>");
    const std::string golden =
        common::read_file(std::filesystem::path(TEZGARO_GOLDEN_DIR) / FILE_NAME).value_or("<missing golden>");
    EXPECT_EQ(written, golden);
    // The member name tokenHash has no hyphen, so the search can only hit a plain token such as
    // token-1.
    EXPECT_EQ(written.find("token-"), std::string::npos) << "only digests reach the file";

    KitchenRegistry reloaded = KitchenRegistry::load(path);
    // Saving at another time gives the same bytes: loading loses nothing, and the save time is not
    // part of the file.
    reloaded.save(T0 + 200'000);
    EXPECT_EQ(common::read_file(path).value_or("<missing>"), written);
    // The records tool must read the file as the same type and print the same text, with a newline
    // at its end.
    EXPECT_EQ(tezgaro::testing::run_records_tool(TEZGARO_RECORDS_TOOL, "lan_kitchen.Persisted", path), written + "\n");
}

}  // namespace
