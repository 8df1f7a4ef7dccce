// Satellite pairing: the attempt limit, the terminal id rule, first pairing, check-in, re-keying, and the wait
// for a fresh registered list.
#include "common/random.hpp"
#include "lan_terminals/pairing.hpp"
#include "lan_terminals/tests/terminal_hub.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace tezgaro::lan_terminals;
using namespace tezgaro::lan_terminals::hub_testing;
using tezgaro::testing::LogCapture;

// Checks the pairing call at two levels. The attempt limit and the id rule call pair_and_check_in
// on a bare registry at chosen times, while what depends on body, headers, saved file or waiting
// goes through TerminalHub's route. PairedTerminal starts with t1 paired and its key in hand;
// RegistrationWait installs a listener that may bring the registered list while a request waits.
// The status tells the outcomes apart: 400 for an unusable request, 401 for a taken id, 403 for an
// unregistered device, 429 for too many attempts, 500 when no key could be made.
constexpr std::string_view NOT_REGISTERED =
    "Bu cihaz işletmenin hesabında uydu terminal olarak kayıtlı değil. Uyduda \"Tezgaro hesabınla bağla\" ile "
    "kaydedin; kayıttan sonra ana kasanın internete bir kez bağlanması gerekir.";
constexpr std::string_view ID_TAKEN =
    "Bu terminal kimliği zaten aktif bir anahtarla eşleşmiş. Ana kasada Ayarlar → Terminaller'den bu terminali "
    "düşürün.";

// A client of nullopt stands for a call whose peer is unknown.
PairRequest from(std::optional<std::string> client, std::string terminal_id = "t1") {
    return {.terminal_id = std::move(terminal_id), .client_key = std::move(client)};
}

// Upper-case hex is refused too, since the digest is taken over the key's exact text.
bool is_key(const boost::json::value& key) {
    if (!key.is_string() || key.get_string().size() != 64) return false;
    for (char c : key.get_string())
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The text is joined without escaping, so arguments must already be valid inside a JSON string.
// extra brings its own leading comma, as in ,"name":"x".
std::string body_of(std::string_view terminal_id, std::string_view token, std::string_view extra = "") {
    return R"({"terminalId":")" + std::string(terminal_id) + R"(","deviceToken":")" + std::string(token) + "\"" +
        std::string(extra) + "}";
}

// The empty terminal id makes each admitted call end in 400, so the limit is seen without any
// pairing taking place. Ten calls at NOW to NOW + 9 fill the window; at NOW + 59,999 the oldest is
// still one millisecond short of leaving it.
TEST(Pairing, TheEleventhCallInAMinuteIsRefused) {
    TerminalRegistry registry;
    const PairRequest call = from("198.18.0.5", "");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(pair_and_check_in(registry, call, NOW + i).status, 400) << i;
    const TerminalReply refused = pair_and_check_in(registry, call, NOW + 59'999);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body.at("error"), "rate-limit-exceeded");
    EXPECT_EQ(refused.body.at("reason"), "Çok fazla eşleştirme denemesi. Lütfen biraz bekleyip tekrar deneyin.");
    // The refused call is not counted, so a client that keeps trying does not push its own release
    // further away.
    EXPECT_EQ(registry.pairing_attempts().count("198.18.0.5"), 10u);
    // The first attempt is a whole window old now, so one slot is free again.
    EXPECT_EQ(pair_and_check_in(registry, call, NOW + 60'000).status, 400);
    // The attempts at NOW + 1 to NOW + 9 and the one just admitted make ten again, so a second
    // call in the same millisecond is refused.
    EXPECT_EQ(pair_and_check_in(registry, call, NOW + 60'000).status, 429);
    // Another client has its own window.
    EXPECT_EQ(pair_and_check_in(registry, from("198.18.0.6", ""), NOW + 60'000).status, 400);
}

// Keys are zero-padded so that text order equals number order and c0000 is the smallest. All
// attempts carry the same time, so age can't decide who goes. The test needs PAIRING_CLIENTS_MAX
// above 500, or c0500 would not be a known client.
TEST(Pairing, ANewClientAtTheLimitEvictsTheSmallestKey) {
    TerminalRegistry registry;
    for (size_t i = 0; i < tezgaro::lan_hub::PAIRING_CLIENTS_MAX; ++i) pair_and_check_in(registry, from(fmt::format("c{:04}", i)), NOW);
    ASSERT_EQ(registry.pairing_attempts().clients(), tezgaro::lan_hub::PAIRING_CLIENTS_MAX);
    pair_and_check_in(registry, from("c0500"), NOW);  // known: nobody is evicted
    EXPECT_EQ(registry.pairing_attempts().count("c0000"), 1u);
    pair_and_check_in(registry, from("d"), NOW);
    EXPECT_EQ(registry.pairing_attempts().clients(), tezgaro::lan_hub::PAIRING_CLIENTS_MAX);
    EXPECT_EQ(registry.pairing_attempts().count("c0000"), 0u);
    EXPECT_EQ(registry.pairing_attempts().count("c0001"), 1u);
    EXPECT_EQ(registry.pairing_attempts().count("d"), 1u);
}

// The client key is trimmed before it is counted: the padded address lands on the plain one, and a
// missing and a blank peer share one window under "unknown".
TEST(Pairing, AMissingOrBlankPeerIsCountedAsUnknown) {
    TerminalRegistry registry;
    pair_and_check_in(registry, from(std::nullopt), NOW);
    pair_and_check_in(registry, from(" \t "), NOW);
    pair_and_check_in(registry, from(" 198.18.0.5 "), NOW);
    EXPECT_EQ(registry.pairing_attempts().count("unknown"), 2u);
    EXPECT_EQ(registry.pairing_attempts().count("198.18.0.5"), 1u);
    EXPECT_EQ(registry.pairing_attempts().clients(), 2u);
}

// The body {} pairs nothing, but the attempt is counted all the same, which is all this test
// reads. Two ports of one address share a count, so reconnecting does not earn a new window.
TEST(Pairing, TheClientKeyIsThePeersAddressWithoutItsPort) {
    TerminalHub hub;
    using boost::asio::ip::make_address;
    using boost::asio::ip::tcp;
    hub.pair("{}", {}, tcp::endpoint(make_address("198.18.0.5"), 40'001));
    hub.pair("{}", {}, tcp::endpoint(make_address("198.18.0.5"), 40'002));
    hub.pair("{}", {}, tcp::endpoint(make_address("fd00::5"), 40'003));
    hub.pair("{}");
    EXPECT_EQ(hub.registry().pairing_attempts().count("198.18.0.5"), 2u);
    EXPECT_EQ(hub.registry().pairing_attempts().count("fd00::5"), 1u);
    EXPECT_EQ(hub.registry().pairing_attempts().count("unknown"), 1u);
}

TEST(Pairing, ATerminalIdOutsideTheRuleIsRefused) {
    // 124 letters and four marks make 128 characters, the longest id accepted; the case of 129 is
    // one too many.
    const std::string longest = std::string(124, 'a') + "-.:_";
    const struct {
        std::string id;
        uint16_t status;
    } cases[] = {
        {" t1", 400}, {"", 400},      {std::string(129, 'a'), 400}, {"kasa\xc5\x9f", 400},
        {"a/b", 400}, {longest, 403},  // well formed: refused only for want of a registered device
    };
    // A 403 proves that the id passed, because the empty registry can only refuse the device
    // afterwards.
    for (const auto& c : cases) {
        TerminalRegistry registry;
        const TerminalReply reply = pair_and_check_in(registry, from("p", c.id), NOW);
        EXPECT_EQ(reply.status, c.status) << c.id;
        if (c.status == 400) {
            EXPECT_EQ(reply.body.at("reason"), "Geçersiz terminal kimliği.") << c.id;
        }
    }
}

// The right device is registered first, so the 400s can only come from the body, and the same
// fields in a readable body answer 200.
TEST(Pairing, AKeylessBodyAbove4KiBIsNeverRead) {
    TerminalHub hub;
    hub.registry().set_registered({registered(DEVICE, TOKEN)});
    ASSERT_EQ(hub.app.routes().match("POST", "/_tezgaro/pair").route->body_limit, PAIRING_BODY_LIMIT);
    // Well-formed JSON with a good token: the 5,000 filler characters alone put it over the limit
    // of 4,096 bytes.
    const std::string padded = body_of("t1", TOKEN, R"(,"pad":")" + std::string(5'000, 'x') + "\"");
    // Each of these reads as the empty body; the one that reads is the control.
    const std::string unreadable[] = {
        padded,
        R"({"terminalId":1,"deviceToken":"x"})",
        body_of("t1", TOKEN, R"(,"terminalId":"t2")"),
        R"(["t1"])",
        R"("t1")",
        "",
        body_of("t1", TOKEN).substr(1),
    };
    // One fault each: too long, a number as id, the id given twice, an array, a bare string,
    // nothing at all, and a missing opening brace.
    for (const std::string& body : unreadable) {
        const Served served = hub.pair(body);
        EXPECT_EQ(served.status, 400) << body.substr(0, 60);
        EXPECT_EQ(served.json().at("error"), "bad-request");
    }
    // Unreadable bodies use up attempts as well. Seven are spent here, so the control call is the
    // eighth and still below the limit of ten.
    EXPECT_EQ(hub.registry().pairing_attempts().count("unknown"), std::size(unreadable));
    EXPECT_EQ(hub.pair(body_of("t1", TOKEN)).status, 200);
}

TEST(Pairing, AFirstPairingHandsOutAKeyStoredOnlyAsItsDigest) {
    TerminalHub hub;
    hub.registry().set_registered({registered(DEVICE, TOKEN)});
    hub.registry().set_tenant_id("tenant-1");
    hub.registry().set_hub_fields(HubFields{.device_id = "primary-1", .generation = 7});
    // An older pairing of the same device under another id; a device holds one pairing, so pairing
    // as t1 has to remove it.
    hub.registry().terminals()["old-id"] = paired("old-key", NOW, std::string(DEVICE));
    // Taken after the setters, because they may save too; the difference below then belongs to the
    // pairing alone.
    const int saves = hub.fs.renames;

    // Token and name are trimmed at the ends, and the version loses its inner space as well: " 2.0
    // .1" is stored as 2.0.1.
    const Served served = hub.pair(body_of("t1", std::string("  ") + std::string(TOKEN) + " ",
                                           R"(,"name":"  Bar kasası ","appVersion":" 2.0 .1")"));
    ASSERT_EQ(served.status, 200) << served.body;
    const boost::json::object reply = served.json();
    ASSERT_TRUE(is_key(reply.at("pairingKey")));
    EXPECT_EQ(reply.at("tenantId"), "tenant-1");
    EXPECT_EQ(reply.at("hubDeviceId"), "primary-1");
    EXPECT_EQ(reply.at("hubGeneration"), 7);
    EXPECT_TRUE(served.body.starts_with(R"({"hubDeviceId":)")) << "members in byte order";

    const std::string key(reply.at("pairingKey").get_string());
    const auto& terminals = hub.registry().terminals();
    ASSERT_EQ(terminals.size(), 1u) << "the device's older pairing is gone";
    const TerminalRecord& record = terminals.at("t1");
    EXPECT_EQ(record.keyHash, common::sha256_hex(key));
    EXPECT_EQ(record.pairedAt, NOW);
    EXPECT_EQ(record.lastSeen, NOW);
    EXPECT_EQ(record.name, "Bar kasası");
    EXPECT_EQ(record.deviceId, std::string(DEVICE));
    EXPECT_EQ(record.appVersion, "2.0.1");
    ASSERT_EQ(hub.registry().newly_paired().size(), 1u);
    EXPECT_EQ(hub.registry().newly_paired()[0].terminalId, "t1");
    // Dropping the old record and adding the new one go out in a single save, so the file never
    // shows one without the other.
    EXPECT_EQ(hub.fs.renames, saves + 1);
    const std::string file = hub.file();
    // Neither the handed-out key nor the device token may reach the disk in plain text.
    EXPECT_EQ(file.find(key), std::string::npos);
    EXPECT_EQ(file.find(TOKEN), std::string::npos);
    // The digest is enough to recognise the key when it is presented later.
    EXPECT_TRUE(hub.registry().authenticate(key, NOW));
}

// No list, no token, a foreign token and a blank one all get the same 403, so the reply does not
// tell which of them it was.
TEST(Pairing, AnUnregisteredDeviceIsRefusedAndNothingIsSaved) {
    TerminalHub hub;
    const int saves = hub.fs.renames;
    EXPECT_EQ(hub.pair(body_of("t1", TOKEN)).status, 403) << "before any list";
    hub.registry().set_registered({registered(DEVICE, TOKEN)});
    // set_registered saves once by itself, so the count is taken again before the refusals are
    // measured against it.
    const int listed = hub.fs.renames;
    ASSERT_EQ(listed, saves + 1);
    for (const std::string& body :
         {std::string(R"({"terminalId":"t1"})"), body_of("t1", "another-token"), body_of("t1", "   ")}) {
        const Served served = hub.pair(body);
        EXPECT_EQ(served.status, 403) << body;
        EXPECT_EQ(served.json().at("error"), "satellite-not-registered");
        EXPECT_EQ(served.json().at("reason").as_string(), NOT_REGISTERED);
    }
    EXPECT_EQ(hub.fs.renames, listed);
    EXPECT_TRUE(hub.registry().terminals().empty());
}

// Leaves t1 paired to DEVICE with its plain key in key, an empty newly paired list, and two
// minutes on the clock since the pairing.
class PairedTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        // The second device gives tests a token that is registered but does not belong to t1.
        hub.registry().set_registered({registered(DEVICE, TOKEN), registered("device-3", "token-3")});
        const Served served = hub.pair(body_of("t1", TOKEN, R"(,"name":"Kasa 2","appVersion":"1.0")"));
        ASSERT_EQ(served.status, 200);
        key = std::string(served.json().at("pairingKey").get_string());
        // Emptied so that a later entry can only come from the test's own call.
        hub.registry().newly_paired().clear();
        // Moves past the one-minute attempt window, so the pairing above does not count against
        // the test's calls, and makes later times differ from pairedAt.
        hub.now += 120'000;
    }

    TerminalHub hub;
    std::string key;
};

// Neither body carries a device token: a valid key alone is enough to check in. The key comes back
// as presented, because the registry holds only its digest and could not produce it.
TEST_F(PairedTerminal, ACheckInByEitherHeaderReturnsThePresentedKey) {
    const std::vector<std::pair<std::string, std::string>> headers[] = {
        {{"X-Pairing-Key", " " + key + " "}},
        {{"Authorization", "Bearer " + key}},
    };
    for (const auto& presented : headers) {
        const int saves = hub.fs.renames;
        // Time moves in each round, so lastSeen matches only if that round's check-in wrote it.
        hub.now += 1'000;
        const Served served = hub.pair(R"({"terminalId":"t1","name":"  ","appVersion":"1.1"})", presented);
        ASSERT_EQ(served.status, 200) << served.body;
        EXPECT_EQ(served.json().at("pairingKey").as_string(), key);
        const TerminalRecord& record = hub.registry().terminals().at("t1");
        EXPECT_EQ(record.lastSeen, hub.now);
        EXPECT_EQ(record.name, "Kasa 2") << "a blank name keeps the stored one";
        EXPECT_EQ(record.appVersion, "1.1");
        EXPECT_EQ(record.keyHash, common::sha256_hex(key));
        // A check-in is no new pairing and must not be announced as one.
        EXPECT_TRUE(hub.registry().newly_paired().empty());
        EXPECT_EQ(hub.fs.renames, saves + 1);
    }
}

TEST_F(PairedTerminal, AWrongKeyIsRefusedUnlessThePairedDeviceRekeys) {
    const int64_t paired_at = hub.registry().terminals().at("t1").pairedAt;
    const int saves = hub.fs.renames;
    // A registered token is not enough: without a token, or with that of another registered
    // device, the taken id stays with its owner.
    for (const std::string& body : {std::string(R"({"terminalId":"t1"})"), body_of("t1", "token-3")}) {
        const Served served = hub.pair(body, {{"X-Pairing-Key", "wrong"}});
        EXPECT_EQ(served.status, 401) << body;
        EXPECT_EQ(served.json().at("reason").as_string(), ID_TAKEN);
    }
    EXPECT_EQ(hub.fs.renames, saves);

    // The token of the device stored in t1 outweighs the wrong key: the id gets a new key and the
    // old one stops working at once. pairedAt and the name stay, since it is the same pairing and
    // the body sends no name.
    const Served served = hub.pair(body_of("t1", TOKEN), {{"X-Pairing-Key", "wrong"}});
    ASSERT_EQ(served.status, 200) << served.body;
    const std::string fresh(served.json().at("pairingKey").get_string());
    EXPECT_NE(fresh, key);
    EXPECT_EQ(hub.registry().terminals().at("t1").pairedAt, paired_at);
    EXPECT_EQ(hub.registry().terminals().at("t1").name, "Kasa 2");
    // Unlike a check-in, a new key is announced like a first pairing.
    EXPECT_EQ(hub.registry().newly_paired().size(), 1u);
    EXPECT_EQ(hub.fs.renames, saves + 1);
    EXPECT_FALSE(hub.registry().authenticate(key, hub.now));
    EXPECT_TRUE(hub.registry().authenticate(fresh, hub.now));
}

// The record is dropped one millisecond past the limit. The right key then has nothing to match,
// so the call is judged as a first pairing: 403 without a device token rather than 401, and 200
// with one, whatever key the header still carries.
TEST_F(PairedTerminal, AStaleRecordIsDroppedEvenWithTheRightKey) {
    hub.now += STALE_AFTER_MS + 1;
    EXPECT_EQ(hub.pair(R"({"terminalId":"t1"})", {{"X-Pairing-Key", key}}).status, 403);
    EXPECT_TRUE(hub.registry().terminals().empty());
    EXPECT_EQ(hub.pair(body_of("t1", TOKEN), {{"X-Pairing-Key", key}}).status, 200);
}

// The counterpart of the test above: a token that matches the record's device takes effect before
// the record is dropped as stale, so the original pairedAt survives.
TEST_F(PairedTerminal, AStaleRecordOfTheSameDeviceIsRekeyedNotPairedAnew) {
    const int64_t paired_at = hub.registry().terminals().at("t1").pairedAt;
    hub.now += STALE_AFTER_MS + 1;
    ASSERT_EQ(hub.pair(body_of("t1", TOKEN)).status, 200);
    EXPECT_EQ(hub.registry().terminals().at("t1").pairedAt, paired_at);
}

// "ş" takes two bytes in UTF-8, so 128 characters are 256 bytes. Cutting at 128 bytes would keep
// only 64 characters and fail here.
TEST(Pairing, ANameIsCutAt128Characters) {
    TerminalHub hub;
    hub.registry().set_registered({registered(DEVICE, TOKEN)});
    std::string name;
    for (int i = 0; i < 200; ++i) name += "ş";
    ASSERT_EQ(hub.pair(body_of("t1", TOKEN, R"(,"name":")" + name + "\"")).status, 200);
    EXPECT_EQ(hub.registry().terminals().at("t1").name, name.substr(0, 2 * TERMINAL_NAME_MAX));
}

// Reports failure without touching the buffer, which is how a source says it has no random bytes.
struct FailingSource : common::RandomSource {
    bool fill(std::span<unsigned char>) override { return false; }
};

TEST(Pairing, ARandomSourceFailureAnswers500AndSavesNothing) {
    TerminalHub hub;
    hub.registry().set_registered({registered(DEVICE, TOKEN)});
    const int saves = hub.fs.renames;
    FailingSource failing;
    // The source is shared by the whole process, so the earlier one is kept and put back.
    common::RandomSource* previous = common::set_random_source(&failing);
    LogCapture log;
    const Served served = hub.pair(body_of("t1", TOKEN));
    // Restored before the first assertion: a failing ASSERT returns at once and would leave the
    // process pointing at a dead local.
    common::set_random_source(previous);
    EXPECT_EQ(served.status, 500);
    EXPECT_EQ(served.json().at("error"), "internal-error");
    EXPECT_EQ(served.json().at("reason"), "Güvenli anahtar üretilemedi.");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].starts_with("[LAN] Terminal anahtarı üretilemedi: ")) << log.lines[0];
    EXPECT_EQ(log.lines[0].find(TOKEN), std::string::npos);
    // The key is made before anything is stored, so a failure leaves neither a record nor a save
    // behind.
    EXPECT_EQ(hub.fs.renames, saves);
    EXPECT_TRUE(hub.registry().terminals().empty());
}

// The primary's app, asked for a fresh list, brings it after `delay` (none: never).
class RegistrationWait : public ::testing::Test {
protected:
    // Counts each request for a list. With a delay, the list is set by a separate coroutine on the
    // hub's io, so the listener returns at once and the arrival shares virtual time with the
    // waiting request.
    void listen(std::optional<std::chrono::milliseconds> delay) {
        hub.registry().set_registration_listener(std::make_shared<const std::function<bool()>>([this, delay] {
            ++asked;
            if (!delay) return true;
            boost::asio::co_spawn(
                hub.io,
                [this, delay]() -> boost::asio::awaitable<void> {
                    co_await hub.clock.sleep_for(*delay);
                    // Locked only after the sleep; a mutex held across a suspension would block
                    // others on this one thread.
                    std::lock_guard lock(hub.shared->mutex);
                    hub.registry().set_registered({registered(DEVICE, TOKEN)});
                },
                boost::asio::detached);
            return true;
        }));
    }
    std::chrono::milliseconds waited() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(hub.clock.now() - start);
    }

    TerminalHub hub;
    int asked = 0;
    // Reads hub.clock, so it has to stay declared after hub.
    common::async::Clock::time_point start = hub.clock.now();
};

TEST_F(RegistrationWait, AFreshListEndsTheWaitWithTheRetriedReply) {
    listen(std::chrono::milliseconds(900));
    const Served served = hub.pair(body_of("t1", TOKEN));
    EXPECT_EQ(served.status, 200) << served.body;
    EXPECT_EQ(asked, 1);
    // The list arrives at 900 ms but the reply comes at 1,000: the wait finds the list at its next
    // look, not at the moment it is set.
    EXPECT_EQ(waited(), std::chrono::milliseconds(1'000));
    EXPECT_EQ(hub.registry().pairing_attempts().count("unknown"), 2u) << "the retry is a counted attempt";
}

TEST_F(RegistrationWait, WithoutAFreshListThe403ComesAfterEightSeconds) {
    listen(std::nullopt);
    const Served served = hub.pair(body_of("t1", TOKEN));
    EXPECT_EQ(served.status, 403);
    EXPECT_EQ(served.json().at("reason").as_string(), NOT_REGISTERED);
    // Asked once for the whole wait, not once per look at the registry.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(waited(), REGISTRATION_WAIT);
    // With no new list there is no retry, so only the call itself is counted.
    EXPECT_EQ(hub.registry().pairing_attempts().count("unknown"), 1u);
}

// A blank token could match no list, and a bad id is refused whatever the list says, so both
// answer at once without asking for one.
TEST_F(RegistrationWait, OnlyAnUnregisteredDeviceWithATokenWaits) {
    listen(std::chrono::milliseconds(1'000));
    EXPECT_EQ(hub.pair(R"({"terminalId":"t1","deviceToken":"  "})").status, 403);
    EXPECT_EQ(hub.pair(R"({"terminalId":"t 1","deviceToken":"x"})").status, 400);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(waited(), std::chrono::milliseconds(0));
}

}  // namespace
