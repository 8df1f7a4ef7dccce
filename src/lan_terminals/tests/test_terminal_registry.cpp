// The terminal registry: what it reads from its file, when it writes it, and whom it lets in.
#include "common/hex.hpp"
#include "lan_terminals/terminal_registry.hpp"
#include "testing/registry_folder.hpp"

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::lan_terminals;
using tezgaro::testing::CountingFileSystem;
using tezgaro::testing::LogCapture;
using tezgaro::testing::TempFolder;

// Counted in milliseconds. The tests hand the time to the registry themselves, so ages can be set
// to the exact millisecond.
constexpr int64_t NOW = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// A record stores this digest and not the key. The registry digests the key it is given and looks
// for a record with the same text.
std::string hash_of(std::string_view key) { return common::sha256_hex(key); }

// A record that loading would accept unchanged: the hash is a real digest, the name is not blank
// and pairedAt equals last_seen.
TerminalRecord record(std::string_view key, int64_t last_seen, std::optional<std::string> device_id = {}) {
    return {.keyHash = hash_of(key),
            .lastSeen = last_seen,
            .pairedAt = last_seen,
            .name = "Kasa",
            .deviceId = std::move(device_id)};
}

// Each test gets its own folder and its own counting file system. The registry is handed a pointer
// to fs_, so a registry must not outlive the fixture. A save shows up as one rename in
// fs_.renames, which is how the tests count saves.
class TerminalRegistryTest : public ::testing::Test {
protected:
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next load. Binary mode keeps them exactly as given.
    void put(std::string_view bytes) { std::ofstream(path(), std::ios::binary) << bytes; }
    // The marker keeps a missing file apart from an empty one, which would read as an empty
    // string.
    std::string held() const { return common::read_file(path()).value_or("<missing>"); }
    std::filesystem::path path() const { return folder_ / FILE_NAME; }
    TerminalRegistry load() { return TerminalRegistry::load(path(), &fs_); }
    // A registry on an empty file with the given terminals.
    TerminalRegistry with(Terminals terminals) {
        // Loading first gives the registry its path and file system. The terminals are then put
        // straight into memory, so they skip the checks made on load, and nothing is written yet.
        TerminalRegistry registry = load();
        registry.terminals() = std::move(terminals);
        return registry;
    }

    TempFolder folder_;
    CountingFileSystem fs_;
};

// A file that cannot be read as a whole gives an empty registry, not the part that was readable.
// This differs from a record that reads well but holds an unusable id or hash: that one is dropped
// alone, as a later test shows.
TEST_F(TerminalRegistryTest, AFileWithOneBadRecordLoadsEmpty) {
    // Valid by itself, so when the registry comes up empty the cause is the other part of the
    // file.
    const std::string good = R"({"keyHash":")" + hash_of("k") + R"(","lastSeen":1})";
    const std::string cases[] = {
        R"({"terminals":{"a":)" + good + R"(,"b":{"keyHash":"x","lastSeen":1.5}}})",
        R"({"terminals":{"a":)" + good + R"(,"b":{"keyHash":"x","lastSeen":1,"lastSeen":2}}})",
        R"({"terminals":{"a":)" + good + R"(,"b":{"lastSeen":1}}})",
        R"({"terminals":{"a":)" + good + R"(},"registered":[{"deviceId":"d","name":"n"}]})",
        R"({"registered":[]})",
        R"({"terminals":{"a":)" + good + "}",
        "",
    };
    for (const std::string& bytes : cases) {
        put(bytes);
        LogCapture log;
        TerminalRegistry registry = load();
        EXPECT_TRUE(registry.terminals().empty()) << bytes;
        EXPECT_FALSE(registry.registered()) << bytes;
        EXPECT_TRUE(log.lines.empty()) << bytes;
        EXPECT_EQ(held(), bytes) << "loading leaves the file alone";
    }
    std::filesystem::remove(path());
    EXPECT_TRUE(load().terminals().empty()) << "a missing file";
    // Without a path the registry works in memory alone, and save does nothing.
    TerminalRegistry pathless = TerminalRegistry::load(std::nullopt);
    pathless.terminals()["a"] = record("k", NOW);
    pathless.save();
    EXPECT_FALSE(std::filesystem::exists(path())) << "no path: nothing is saved";
}

// Null means no list was ever received, [] means a list that names nobody. A save that merged the
// two would change what the next start believes. A file without the field gets it written as null.
TEST_F(TerminalRegistryTest, NoListAndAnEmptyListSurviveASave) {
    const struct {
        std::string file, saved;
    } cases[] = {
        {R"({"terminals":{}})", R"({"terminals":{},"registered":null})"},
        {R"({"terminals":{},"registered":null})", R"({"terminals":{},"registered":null})"},
        {R"({"terminals":{},"registered":[]})", R"({"terminals":{},"registered":[]})"},
    };
    for (const auto& c : cases) {
        put(c.file);
        TerminalRegistry registry = load();
        registry.save();
        EXPECT_EQ(held(), c.saved) << c.file;
    }
}

// Loading filters the terminals but not the registered list. Of the five terminals, three go: one
// for the space in its id, one for an upper-case hash, one for a hash of 63 characters. The
// registered entries stay although T and A are no digests and one device id is empty.
TEST_F(TerminalRegistryTest, LoadKeepsWellFormedTerminalsAndFillsTheirDefaults) {
    const std::string h = hash_of("k");
    put(R"({"terminals":{"ok":{"keyHash":")" + h + R"(","lastSeen":7},)" +  //
        R"("named":{"keyHash":")" + h + R"(","lastSeen":7,"pairedAt":3,"name":"Bar","deviceId":"d"},)" +
        R"("bad id":{"keyHash":")" + h + R"(","lastSeen":7},)" +  //
        R"("upper":{"keyHash":")" + std::string(64, 'A') + R"(","lastSeen":7},)" + R"("short":{"keyHash":")" +
        std::string(63, 'a') + R"(","lastSeen":7}},)" +
        R"("registered":[{"deviceId":"d","name":"first","tokenHash":"T"},)" +
        R"({"deviceId":"e","name":"second","tokenHash":"T"},{"deviceId":"","name":"","tokenHash":"A"}]})");
    TerminalRegistry registry = load();
    ASSERT_EQ(registry.terminals().size(), 2u);
    const TerminalRecord& ok = registry.terminals().at("ok");
    EXPECT_EQ(ok.pairedAt, 7) << "a missing pairedAt takes lastSeen";
    EXPECT_EQ(ok.name, "ok") << "a missing name takes the id";
    EXPECT_EQ(ok.deviceId, std::nullopt);
    EXPECT_EQ(registry.terminals().at("named").pairedAt, 3);
    EXPECT_EQ(registry.terminals().at("named").name, "Bar");
    // The registered list is taken as stored, keyed by token hash, the later of two entries winning.
    ASSERT_TRUE(registry.registered());
    // Three entries become two, because the first two share the hash T.
    ASSERT_EQ(registry.registered()->size(), 2u);
    EXPECT_EQ(registry.registered()->at("T").name, "second");
    EXPECT_EQ(registry.registered()->at("A").deviceId, "");
    // Loading a list does not count as a change of it; the version moves when set_registered is
    // called.
    EXPECT_EQ(registry.registered_version(), 0u);
}

// A terminal goes when now minus lastSeen is greater than STALE_AFTER_MS, so an age of exactly the
// limit stays and one millisecond more does not. A lastSeen in the future gives a negative age and
// stays.
TEST_F(TerminalRegistryTest, PruneRemovesOnlyTerminalsPastSevenDays) {
    // The two ends of the range make the subtraction overflow. NOW minus MIN must count as very
    // old, and MIN minus MAX as not old at all.
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t now, last_seen;
        bool stays;
    } cases[] = {
        {NOW, NOW - STALE_AFTER_MS, true},
        {NOW, NOW - STALE_AFTER_MS - 1, false},
        {NOW, NOW + 1'000'000, true},
        {NOW, MIN, false},  // the difference saturates instead of wrapping to a negative one
        {MIN, MAX, true},
        {0, -STALE_AFTER_MS, true},
        {MAX, 0, false},
    };
    for (const auto& c : cases) {
        TerminalRegistry registry;
        registry.terminals()["t"] = record("k", c.last_seen);
        // The return value tells whether anything was removed, which lets a caller skip a save
        // when nothing was.
        EXPECT_EQ(registry.prune_stale(c.now), !c.stays) << c.now << " " << c.last_seen;
        EXPECT_EQ(registry.terminals().contains("t"), c.stays) << c.now << " " << c.last_seen;
    }
    TerminalRegistry registry;
    registry.terminals()["old"] = record("k", 0);
    registry.terminals()["gone"] = record("g", 0);
    // Both terminals are equally old, so the spared id is the sole reason one remains. The second
    // call finds nothing else to remove and returns false.
    EXPECT_TRUE(registry.prune_stale(NOW, "old"));
    EXPECT_TRUE(registry.terminals().contains("old")) << "the terminal being paired is spared";
    EXPECT_FALSE(registry.prune_stale(NOW, "old"));
}

// A passing key always updates lastSeen in memory, but the file is written when the previous
// lastSeen is at least 60,000 ms old or when the same call pruned a terminal. This keeps frequent
// checks from rewriting the file each time.
TEST_F(TerminalRegistryTest, AKeyCheckSavesAtMostOnceAMinutePerTerminal) {
    const struct {
        const char* label;
        int64_t seen_ago;
        bool stale_other;
        int saves;
    } cases[] = {
        {"59,999 ms", 59'999, false, 0},
        {"60,000 ms", 60'000, false, 1},
        {"just seen, but another pruned", 0, true, 1},
        {"a last seen in the future", -120'000, false, 0},
    };
    for (const auto& c : cases) {
        // Reset before the registry is built, so a write made while setting it up would be counted
        // as well and fail the case.
        fs_.renames = 0;
        Terminals terminals{{"t", record("key", NOW - c.seen_ago)}};
        // One millisecond past the limit, so the key check itself prunes it and has to save, even
        // though t was seen just now.
        if (c.stale_other) terminals["z"] = record("z", NOW - STALE_AFTER_MS - 1);
        TerminalRegistry registry = with(std::move(terminals));
        EXPECT_TRUE(registry.authenticate("key", NOW)) << c.label;
        EXPECT_EQ(registry.terminals().at("t").lastSeen, NOW) << c.label << ": memory is always current";
        EXPECT_EQ(fs_.renames, c.saves) << c.label;
    }
}

// An empty key is refused before any other work. An unknown key is refused too, but stale
// terminals are pruned on the way, and that removal is saved once; the repeated call finds nothing
// to prune and leaves the count at 1.
TEST_F(TerminalRegistryTest, AnUnknownOrEmptyKeyIsRefusedAndSavesOnlyWhatWasPruned) {
    TerminalRegistry registry = with({{"t", record("key", NOW)}, {"z", record("z", NOW - STALE_AFTER_MS - 1)}});
    EXPECT_FALSE(registry.authenticate("", NOW));
    EXPECT_TRUE(registry.terminals().contains("z")) << "an empty key prunes nothing";
    EXPECT_EQ(fs_.renames, 0);
    EXPECT_FALSE(registry.authenticate("other", NOW));
    EXPECT_FALSE(registry.terminals().contains("z"));
    EXPECT_EQ(fs_.renames, 1);
    EXPECT_FALSE(registry.authenticate("other", NOW));
    EXPECT_EQ(fs_.renames, 1);
    // The given text is digested again before it is compared, so someone who can read the file
    // cannot use a stored hash to get in.
    EXPECT_FALSE(registry.authenticate(hash_of("key"), NOW)) << "the stored hash is not a key";
}

// One key in two records still passes, but a single record is marked as seen: b, as it comes after
// a. The other keeps its old time and can go stale.
TEST_F(TerminalRegistryTest, OfTwoTerminalsWithOneKeyTheLastInIdOrderIsSeen) {
    TerminalRegistry registry;
    registry.terminals()["a"] = record("key", NOW - 5);
    registry.terminals()["b"] = record("key", NOW - 5);
    EXPECT_TRUE(registry.authenticate("key", NOW));
    EXPECT_EQ(registry.terminals().at("a").lastSeen, NOW - 5);
    EXPECT_EQ(registry.terminals().at("b").lastSeen, NOW);
}

// A key that passed once is known again without its digest; whatever changes its terminal afterwards decides the
// next check as if the key were new.
TEST_F(TerminalRegistryTest, AKeyThatPassedIsCheckedAgainstWhatItsTerminalHoldsNow) {
    const struct {
        const char* label;
        // The lambdas capture nothing, so they convert to plain function pointers. They edit the
        // map directly and the registry is not told, so a remembered key has to be compared with
        // the map on each check.
        void (*change)(Terminals&);
        bool old_key_passes;
        bool new_key_passes;
    } cases[] = {
        {"nothing changed", [](Terminals&) {}, true, false},
        {"revoked", [](Terminals& t) { t.erase("t"); }, false, false},
        {"paired again with a new key", [](Terminals& t) { t.at("t").keyHash = hash_of("new"); }, false, true},
        {"its key moved to another terminal",
         [](Terminals& t) {
             // Copied before the erase, because afterwards there is no t left to copy from.
             t["u"] = t.at("t");
             t.erase("t");
         },
         true, false},
    };
    for (const auto& c : cases) {
        TerminalRegistry registry;
        registry.terminals()["t"] = record("key", NOW - 5);
        ASSERT_TRUE(registry.authenticate("key", NOW)) << c.label;
        ASSERT_TRUE(registry.authenticate("key", NOW)) << c.label << ": known again";
        // Same length as the right key and different in the last letter. It comes between the
        // passing checks so that a near miss is tried while key is remembered.
        EXPECT_FALSE(registry.authenticate("kez", NOW)) << c.label << ": a key one letter off";
        c.change(registry.terminals());
        // One millisecond later than the checks above, so the lastSeen read below can only come
        // from this call.
        EXPECT_EQ(registry.authenticate("key", NOW + 1), c.old_key_passes) << c.label;
        EXPECT_EQ(registry.authenticate("new", NOW + 1), c.new_key_passes) << c.label;
        if (c.old_key_passes) {
            const auto& seen =
                registry.terminals().contains("u") ? registry.terminals().at("u") : registry.terminals().at("t");
            EXPECT_EQ(seen.lastSeen, NOW + 1) << c.label << ": the terminal that holds the key now";
        }
    }
}

// The token is trimmed, Unicode spaces included, then digested and looked up by its hash. Letter
// case matters. A missing token, or one that is blank after trimming, finds nothing, and neither
// does a registry that has no list.
TEST_F(TerminalRegistryTest, FindRegisteredMatchesTheTrimmedTokensDigest) {
    TerminalRegistry registry;
    EXPECT_FALSE(registry.find_registered("token")) << "no list yet";
    registry.set_registered({{.deviceId = "d", .name = "Bar", .tokenHash = hash_of("token")}});
    EXPECT_EQ(registry.find_registered(" token\u3000")->name, "Bar");
    EXPECT_FALSE(registry.find_registered(std::nullopt));
    EXPECT_FALSE(registry.find_registered(" \t"));
    EXPECT_FALSE(registry.find_registered("Token"));
}

// The new list is cleaned first, then terminals whose device it no longer names are removed along
// with their pairing notices. All of this ends in one save and raises the version by one.
TEST_F(TerminalRegistryTest, SetRegisteredKeepsOnlyTheTerminalsOfListedDevices) {
    const std::string a = hash_of("a"), b = hash_of("b"), c = hash_of("c");
    std::string upper_b = b;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper_b) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The devices that count are those left after entries with the same hash have been merged. In
    // the last case d1 and d2 share hash a, d2 wins, and so t1 goes although d1 was in the list.
    // In the case with " d1" the entry itself is kept, but its device id does not equal the d1 of
    // t1.
    const struct {
        const char* label;
        std::vector<RegisteredSatellite> list;
        std::vector<std::string> kept_terminals;
        std::vector<std::string> kept_hashes;
    } cases[] = {
        {"empty list unpairs everyone", {}, {}, {}},
        {"all listed", {{"d1", "1", a}, {"d2", "2", b}}, {"t1", "t2"}, {a, b}},
        {"an upper-case hash is dropped with its device", {{"d1", "1", a}, {"d2", "2", upper_b}}, {"t1"}, {a}},
        {"another entry still names the device", {{"d2", "2", upper_b}, {"d2", "2", c}}, {"t2"}, {c}},
        {"a blank device id is dropped", {{"d1", "1", a}, {" \u00a0", "x", b}}, {"t1"}, {a}},
        {"device ids compare untrimmed", {{" d1", "1", a}}, {}, {a}},
        {"the last entry of a hash wins", {{"d1", "1", a}, {"d2", "2", a}}, {"t2"}, {a}},
    };
    // This c hides the hash of the same name declared above, so inside the loop c is the case.
    for (const auto& c : cases) {
        fs_.renames = 0;
        // The file saved by the previous case is still there and gets loaded, but with replaces
        // its terminals and set_registered its list, so the cases do not affect each other.
        TerminalRegistry registry =
            with({{"t0", record("k0", NOW)}, {"t1", record("k1", NOW, "d1")}, {"t2", record("k2", NOW, "d2")}});
        // One notice for each terminal, so the notices left afterwards can be compared with the
        // terminals left.
        registry.newly_paired() = {{"t0", "", NOW}, {"t1", "", NOW}, {"t2", "", NOW}};
        registry.set_registered(c.list);
        std::vector<std::string> terminals, notices, hashes;
        for (const auto& [id, r] : registry.terminals()) terminals.push_back(id);
        for (const auto& notice : registry.newly_paired()) notices.push_back(notice.terminalId);
        ASSERT_TRUE(registry.registered()) << c.label;
        for (const auto& [hash, entry] : *registry.registered()) hashes.push_back(hash);
        EXPECT_EQ(terminals, c.kept_terminals) << c.label << ": t0 has no device id and always goes";
        EXPECT_EQ(notices, c.kept_terminals) << c.label;
        // The registered map yields its hashes in sorted order, while the table lists them in the
        // order of the entries.
        std::vector<std::string> sorted = c.kept_hashes;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(hashes, sorted) << c.label;
        EXPECT_EQ(registry.registered_version(), 1u) << c.label;
        EXPECT_EQ(fs_.renames, 1) << c.label;
    }
}

// A save that fails at any of the three steps must leave no file at the final path and must not
// turn a valid key away. Memory stays ahead of the file until a later save succeeds.
TEST_F(TerminalRegistryTest, AFailedSaveIsLoggedKeepsMemoryAndTheNextSaveWritesEverything) {
    using Fail = CountingFileSystem::Fail;
    for (Fail fail : {Fail::write, Fail::fsync, Fail::rename}) {
        // The previous round ended with a successful save, so its file has to go before the check
        // that none exists.
        std::filesystem::remove(path());
        // Last seen exactly 60,000 ms ago, so the key check is due to save. The device id d lets
        // the terminal survive the list set further down.
        TerminalRegistry registry = with({{"t", record("key", NOW - 60'000, "d")}});
        fs_.fail = fail;
        LogCapture log;
        EXPECT_TRUE(registry.authenticate("key", NOW)) << "the caller's answer does not change";
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.lines[0].starts_with("[LAN] Terminal kayıtları yazılamadı: ")) << log.lines[0];
        EXPECT_EQ(log.lines[0].find("key"), std::string::npos) << "no key in a log line";
        EXPECT_FALSE(std::filesystem::exists(path()));
        EXPECT_EQ(registry.terminals().at("t").lastSeen, NOW);
        fs_.fail = Fail::nothing;
        // This save has another cause, yet it writes the whole state, including the lastSeen that
        // the failed save could not store.
        registry.set_registered({{"d", "n", hash_of("x")}});
        EXPECT_EQ(held(), common::json::encode(registry.persisted()));
        EXPECT_NE(held().find(R"("t":)"), std::string::npos);
    }
}

// Fields that are not set leave the reply alone, and set ones overwrite what it held. An empty
// tenant id counts as not set, so old remains until tenant-9 is given. The expected texts have
// their keys in sorted order, not in the order of insertion.
TEST_F(TerminalRegistryTest, HubFieldsReplaceWhatTheReplyHeld) {
    TerminalRegistry registry;
    boost::json::value reply = boost::json::object{{"hubDeviceId", "old"}, {"tenantId", "old"}, {"pairingKey", "k"}};
    registry.add_hub_fields(reply);
    EXPECT_EQ(common::json::to_string(reply), R"({"hubDeviceId":"old","pairingKey":"k","tenantId":"old"})");
    // The largest unsigned 64-bit value. Stored as a signed number or a double it would not come
    // out with these digits.
    registry.set_hub_fields(HubFields{.device_id = "kasa-1", .generation = 18446744073709551615u});
    registry.set_tenant_id("");
    registry.add_hub_fields(reply);
    EXPECT_EQ(common::json::to_string(reply),
              R"({"hubDeviceId":"kasa-1","hubGeneration":18446744073709551615,"pairingKey":"k","tenantId":"old"})");
    registry.set_tenant_id("tenant-9");
    registry.add_hub_fields(reply);
    EXPECT_EQ(reply.as_object().at("tenantId"), "tenant-9");
    // A reply that is not an object has no place for the fields and is returned unchanged instead
    // of raising an error.
    boost::json::value list = boost::json::array{1};
    registry.add_hub_fields(list);
    EXPECT_EQ(common::json::to_string(list), "[1]");
}

}  // namespace
