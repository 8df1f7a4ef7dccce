// The code exchange and the token check on the registry itself, with a chosen code and virtual time.
#include "common/hex.hpp"
#include "lan_kitchen/device_pairing.hpp"
#include "lan_kitchen/routes/tests/kitchen_source.hpp"

#include <dorvikdb/server/http.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace {

using namespace tezgaro::lan_kitchen;
using kitchen_test::CountingSource;
using kitchen_test::SourceInPlace;

// Drives pairing and token checks straight on a registry, with no routes and no waiting: each call
// gets its time as an argument, and pairing its client address too. The fixture issues a known
// code by feeding chosen bytes to the random source. Pairing uses that code up and returns an id
// and a token, by which later calls find or remove the display; a refusal comes back as a status
// and an error text.
constexpr int64_t T0 = 1'767'225'600'000;
// SS, FF and ST are what sharp s and the ff and st ligatures become in upper case, which lets one
// code test them all.
constexpr std::string_view CODE = "SSFFST2A";

struct Registry {
    CountingSource source;
    SourceInPlace in_place{source};
    KitchenRegistry registry;

    Registry() { issue(CODE); }
    // A failed ASSERT leaves only this method, not the test that called it. The macro needs a
    // function that returns void, so the constructor calls this instead of asserting itself.
    void issue(std::string_view code, int64_t now = T0) {
        // The bytes serve one draw only, so the code's draw must be the next one; the id and token
        // drawn later come from the counter.
        source.next_bytes = kitchen_test::code_bytes(code);
        ASSERT_TRUE(registry.issue_pairing_code(now));
        ASSERT_EQ(registry.pairing_code()->code, code);
    }
    KitchenReply pair(std::string code, std::string_view client = "198.18.0.2", int64_t now = T0,
                      std::optional<std::string> name = std::nullopt) {
        return pair_kitchen_device(registry, PairBody{.code = std::move(code), .deviceName = std::move(name)}, client,
                                   now);
    }
};

std::string error_of(const KitchenReply& reply) {
    return reply.body.contains("error") ? std::string(reply.body.at("error").as_string()) : "";
}

// Typed text is put in upper case by the full Unicode mapping, so one sharp s becomes SS; spaces,
// tabs, hyphens and underscores are dropped. Other marks stay and spoil the match, as the plus in
// "SSFF+ST2A" does.
TEST(KitchenCodeExchange, TheCodeMatchesAsPeopleTypeItAndNothingElse) {
    const struct {
        const char* typed;
        bool matches;
    } cases[] = {
        {"SSFFST2A", true},
        {"ssffst2a", true},
        {"SSFF-ST2A", true},
        {"SS_FF_ST_2A", true},
        {" S S\tFF\u00a0ST2A\u3000 ", true},
        {"\u017f\u017fFFST2A", true},  // long s
        {"\u00dfFFST2A", true},        // sharp s
        {"SS\ufb00\ufb052A", true},    // ff and st ligatures
        {"SSFFST2A.", false},
        {"SSFFST2AA", false},
        {"SSFFST2", false},
        {"SSFF+ST2A", false},
        {"SSFFST2\u00c0", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh registry: a match uses the code up, and 14 tries from one
        // address would run into the limit of ten a minute.
        Registry r;
        const KitchenReply reply = r.pair(c.typed);
        EXPECT_EQ(reply.status == 200, c.matches) << c.typed << ": " << error_of(reply);
        if (!c.matches) {
            EXPECT_EQ(error_of(reply), "invalid-code") << c.typed;
        }
    }
    EXPECT_EQ(normalize_pairing_code("\u0131x"), "IX");
}

TEST(KitchenCodeExchange, APairedDisplayGetsAnIdAndATokenKeptOnlyAsItsDigest) {
    Registry r;
    const KitchenReply reply = r.pair("ssff-st2a", "198.18.0.2", T0 + 5, std::string(70, 'x'));
    ASSERT_EQ(reply.status, 200);
    const std::string id(reply.body.at("deviceId").as_string());
    const std::string token(reply.body.at("token").as_string());
    EXPECT_TRUE(id.starts_with("kds-lan-") && id.size() == 24) << id;
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const KitchenDeviceRecord& record = r.registry.devices().at(id);
    // The digest is taken over the token's 64 characters as text, not over the bytes they spell in
    // hex.
    EXPECT_EQ(record.tokenHash, common::sha256_hex(token));
    EXPECT_EQ(record.name, std::string(60, 'x'));
    EXPECT_EQ(record.pairedAt, T0 + 5);
    EXPECT_EQ(record.lastSeen, T0 + 5);
    EXPECT_FALSE(r.registry.pairing_code()) << "a code pairs once";
    EXPECT_EQ(error_of(r.pair(std::string(CODE))), "invalid-code");
}

TEST(KitchenCodeExchange, DeviceNamesAreTrimmedCutByCharacterAndDefaulted) {
    EXPECT_EQ(kitchen_device_name(std::nullopt), "Mutfak ekranı");
    EXPECT_EQ(kitchen_device_name("   \t"), "Mutfak ekranı");
    EXPECT_EQ(kitchen_device_name("  Izgara  "), "Izgara");
    // "ş" takes two bytes in UTF-8, so 70 of them are 140 bytes. The cut leaves 60 characters in
    // 120 bytes; a cut at 60 bytes would keep only 30.
    std::string turkish;
    for (int i = 0; i < 70; ++i) turkish += "ş";
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "ş";
    EXPECT_EQ(kitchen_device_name(turkish), sixty);
}

TEST(KitchenCodeExchange, TheCodeIsValidOnlyBeforeItsExpiry) {
    Registry r;
    const int64_t expires = r.registry.pairing_code()->expiresAt;
    // The refusal is tried first because a success would use the code up, while a failed try
    // leaves it active.
    EXPECT_EQ(error_of(r.pair(std::string(CODE), "a", expires)), "invalid-code");
    EXPECT_EQ(r.pair(std::string(CODE), "a", expires - 1).status, 200);
}

TEST(KitchenCodeExchange, TenAttemptsAMinuteFromOneAddressThenRefusalsThatAreNotCounted) {
    Registry r;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(error_of(r.pair("WRONG", "198.18.0.2", T0 + i)), "invalid-code") << i;
    // The ten tries fall at T0 to T0 + 9, so at T0 + 59,999 even the oldest is within the minute
    // and the right code is refused.
    const KitchenReply refused = r.pair(std::string(CODE), "198.18.0.2", T0 + 59'999);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body.at("reason"), "Çok fazla eşleştirme denemesi. Biraz bekleyip yeniden deneyin.");
    EXPECT_EQ(r.registry.pairing_attempts().count("198.18.0.2"), 10u) << "the refusal is not recorded";
    EXPECT_EQ(r.pair(std::string(CODE), "198.18.0.3", T0 + 59'999).status, 200) << "another address is not held";
    // The other address used the code up, so a new one is needed. At T0 + 60,000 the try made at
    // T0 drops out, which leaves nine and room for this one.
    r.issue(CODE, T0 + 59'999);
    EXPECT_EQ(r.pair(std::string(CODE), "198.18.0.2", T0 + 60'000).status, 200) << "the oldest attempt left the window";
}

TEST(KitchenCodeExchange, TheAttemptsMapForgetsTheFirstAddressPastItsBound) {
    Registry r;
    // All tries share T0, so none leaves by age and only the bound of 1,024 addresses can push one
    // out.
    for (int i = 0; i < 1'024; ++i) r.pair("WRONG", fmt::format("c{:04}", i));
    EXPECT_EQ(r.registry.pairing_attempts().clients(), 1'024u);
    r.pair("WRONG", "d");
    EXPECT_EQ(r.registry.pairing_attempts().clients(), 1'024u);
    EXPECT_EQ(r.registry.pairing_attempts().count("c0000"), 0u);
    EXPECT_EQ(r.registry.pairing_attempts().count("d"), 1u);
}

TEST(KitchenCodeExchange, SixteenDisplaysFillTheTillAndTheCodeSurvivesForARemoval) {
    Registry r;
    for (int i = 0; i < 16; ++i) {
        // Each display pairs from its own address, or the eleventh would meet the attempt limit
        // before the sixteen places were full.
        ASSERT_EQ(r.pair(std::string(CODE), fmt::format("c{}", i)).status, 200) << i;
        r.issue(CODE);
    }
    const KitchenReply full = r.pair(std::string(CODE), "late");
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(error_of(full), "kitchen-device-limit");
    ASSERT_TRUE(r.registry.pairing_code()) << "the code stays active";
    ASSERT_TRUE(remove_kitchen_device(r.registry, r.registry.devices().begin()->first, T0));
    EXPECT_EQ(r.pair(std::string(CODE), "late").status, 200);
    EXPECT_FALSE(remove_kitchen_device(r.registry, "kds-lan-0000000000000000", T0));
}

TEST(KitchenCodeExchange, AFailedRandomDrawKeepsTheCode) {
    Registry r;
    // Set only after the fixture is built, since issuing its code needs a working draw.
    r.source.failing = true;
    const KitchenReply reply = r.pair(std::string(CODE));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.at("reason"), "Belirteç üretilemedi.");
    EXPECT_TRUE(r.registry.pairing_code());
    EXPECT_TRUE(r.registry.devices().empty());
}

// The scheme is matched with its case, and spaces before the token and blanks after it are
// skipped. A control or non-ASCII byte refuses the whole value.
TEST(KitchenDeviceToken, OnlyTheDeviceSchemeWithATokenIsRead) {
    // "\x01" and "c" are separate literals because "\x01c" would be read as the single byte 0x1C.
    const struct {
        const char* value;
        const char* token;  // null: refused
    } cases[] = {
        {"Device abc", "abc"},
        {"Device    abc \t", "abc"},
        {"device abc", nullptr},
        {"Bearer abc", nullptr},
        {"Device ", nullptr},
        {"Device    ", nullptr},
        {"DeviceX abc", nullptr},
        {"Device ab\x01" "c", nullptr},
        {"Device \xc3\xa7", nullptr},
    };
    for (const auto& c : cases) {
        dorvikdb::server::Headers headers;
        headers.add("Authorization", c.value);
        const auto token = device_token(headers);
        if (c.token) {
            EXPECT_EQ(token, std::optional<std::string_view>(c.token)) << c.value;
        } else {
            EXPECT_FALSE(token) << c.value;
        }
    }
    EXPECT_FALSE(device_token(dorvikdb::server::Headers{}));
}

TEST(KitchenDeviceToken, ATokenFindsItsDisplayAndSavesLastSeenAtMostOnceAMinute) {
    Registry r;
    const KitchenReply paired = r.pair(std::string(CODE));
    const std::string token(paired.body.at("token").as_string());
    const std::string id(paired.body.at("deviceId").as_string());
    ASSERT_EQ(r.registry.last_saved_at(), T0);

    // `lastSeen` moves with this check, while the save waits until a full 60,000 ms have passed
    // since the last one.
    auto seen = authenticate_device(r.registry, token, T0 + 59'999);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->id, id);
    EXPECT_EQ(seen->name, "Mutfak ekranı");
    EXPECT_EQ(r.registry.devices().at(id).lastSeen, T0 + 59'999);
    EXPECT_EQ(r.registry.last_saved_at(), T0) << "59,999 ms after the save: not yet due";
    ASSERT_TRUE(authenticate_device(r.registry, token, T0 + 60'000));
    EXPECT_EQ(r.registry.last_saved_at(), T0 + 60'000);

    EXPECT_FALSE(authenticate_device(r.registry, token + "0", T0));
    ASSERT_TRUE(remove_kitchen_device(r.registry, id, T0));
    EXPECT_FALSE(authenticate_device(r.registry, token, T0)) << "a removed display's token dies at once";
}

}  // namespace
