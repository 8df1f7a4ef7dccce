// Both authentication schemes against the simulated band, and each fault's exact text.
#include "band/auth.hpp"
#include "band/crypto.hpp"
#include "band/diagnostics.hpp"
#include "band/testing/sim_band.hpp"
#include "band/testing/virtual_run.hpp"

#include "common/hex.hpp"
#include "common/random.hpp"

#include "band/testing/bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using band::testing::hex;
using namespace std::chrono_literals;
using band::BandProtocol;
using band::Bytes;
using band::testing::SimBand;
using band::testing::SimBandConfig;
using band::testing::Step;
using band::testing::StepFault;
using common::async::Clock;

// The client side always uses this key. Tests of a wrong key change the one held by the simulated
// band.
const band::AuthKey KEY{0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45};
constexpr std::uint8_t FLAGS = 0x08;

// What one run leaves behind: its result, the events logged during it and the time it took on the
// test clock.
struct Outcome {
    band::Result<band::ble::CharacteristicSet> result;
    std::vector<band::diag::Event> events;
    Clock::duration elapsed{};

    // Gives a text on success too, so a test that expects a fault fails with a readable difference
    // and does not ask a success for its error.
    std::string error() const { return result ? std::string("(success)") : result.error().text(); }
    bool logged(std::string_view message) const {
        return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.message == message; });
    }
};

class Auth : public ::testing::Test {
protected:
    // The simulated band, the authentication and run_virtual all get this clock. Timeouts of
    // several seconds therefore pass without real waiting, and elapsed times can be compared
    // exactly.
    Clock clock = Clock::manual();

    // The defaults describe a band without faults that holds the same key as the client; each test
    // changes only what it is about.
    std::shared_ptr<SimBand> band(BandProtocol protocol, band::testing::SimFaults faults = {},
                                  band::testing::GattOptions gatt = {}, band::AuthKey key = KEY) {
        return SimBand::make(SimBandConfig{.key = key,
                                           .protocol = protocol,
                                           .gatt = band::testing::standard_gatt(gatt),
                                           .faults = std::move(faults),
                                           .clock = clock});
    }

    // Every scheme test goes through here. The band's protocol and the client's are given
    // separately, so callers must pass the same one to both unless a mismatch is wanted.
    Outcome authenticate(SimBand& sim, BandProtocol protocol) {
        Outcome out;
        // The sink holds a reference to the local out, so the previous sink has to be back before
        // this function returns.
        auto previous = band::diag::set_sink([&out](const band::diag::Event& e) { out.events.push_back(e); });
        const auto start = clock.now();
        out.result = band::testing::run_virtual(
            clock, band::connect_and_authenticate(sim, KEY, protocol, FLAGS, band::AuthOptions{.clock = clock}));
        out.elapsed = clock.now() - start;
        band::diag::set_sink(std::move(previous));
        // The stream the scheme opened is closed on every way out.
        EXPECT_EQ(sim.open_streams(), 0u);
        return out;
    }
};

// Keeps the order of writing, which the chunk tests rely on when they index the result.
std::vector<Bytes> values_to(const SimBand& sim, const band::Uuid& uuid) {
    std::vector<Bytes> out;
    for (const auto& w : sim.writes()) {
        if (w.uuid == uuid) out.push_back(w.value);
    }
    return out;
}

TEST_F(Auth, LegacyProvesTheKeyWithWritesWithResponse) {
    auto sim = band(BandProtocol::legacy);
    const auto out = authenticate(*sim, BandProtocol::legacy);
    ASSERT_TRUE(out.result) << out.error();
    EXPECT_EQ(out.result->size(), band::testing::standard_gatt().size());
    // The band's own verdict, checked beside the client's result, so that a client reporting
    // success too early would be noticed.
    EXPECT_EQ(sim->last_verdict(), true);
    const auto writes = sim->writes();
    // The first write asks for the random number, the second answers it: 03, the flags and 16
    // encrypted bytes make 18. Both carry the flags in the second byte.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].value, (Bytes{0x02, FLAGS}));
    EXPECT_EQ(writes[1].value.size(), 18u);
    EXPECT_EQ(writes[1].value[0], 0x03);
    EXPECT_EQ(writes[1].value[1], FLAGS);
    for (const auto& w : writes) {
        EXPECT_EQ(w.uuid, band::gatt::AUTH);
        EXPECT_EQ(w.type, band::ble::WriteType::with_response);
    }
    EXPECT_EQ(sim->connect_calls(), 1);
    EXPECT_TRUE(out.logged("bağlanılıyor..."));
    EXPECT_TRUE(out.logged("rastgele sayı isteniyor"));
}

TEST_F(Auth, LegacyWithoutTheWritePropertyWritesWithoutResponse) {
    // Without the write property on the characteristic, the same two messages must still go out,
    // only as writes without response.
    auto sim = band(BandProtocol::legacy, {}, {.auth_write = false});
    const auto out = authenticate(*sim, BandProtocol::legacy);
    ASSERT_TRUE(out.result) << out.error();
    const auto writes = sim->writes();
    ASSERT_EQ(writes.size(), 2u);
    for (const auto& w : writes) EXPECT_EQ(w.type, band::ble::WriteType::without_response);
}

TEST_F(Auth, Huami2021AgreesOnAKeyWithAnIndependentPeer) {
    auto sim = band(BandProtocol::huami2021);
    const auto out = authenticate(*sim, BandProtocol::huami2021);
    ASSERT_TRUE(out.result) << out.error();
    EXPECT_EQ(sim->last_verdict(), true);
    const auto chunks = values_to(*sim, band::gatt::CHUNKED_WRITE);
    ASSERT_EQ(chunks.size(), 7u);  // 52 bytes in four chunks, then 33 in three
    // The header of a first chunk takes 11 bytes. Byte 4 is the sequence number, bytes 5 to 8 the
    // length of the message with its low byte first, here 34 hex or 52, and the next two, 82 00,
    // mark the auth messages. The payload starts with 04 02 00 02.
    EXPECT_EQ(common::to_hex(Bytes(chunks[0].begin(), chunks[0].begin() + 15)), "030100000034000000820004020002");
    // Index 4 is where the second message begins. Its length is 21 hex, or 33: the byte 05 and 32
    // more. Byte 3 has gone from 00 to 01 since the first message, while the sequence number
    // starts again at 0.
    EXPECT_EQ(common::to_hex(Bytes(chunks[4].begin(), chunks[4].begin() + 12)), "030100010021000000820005");
    for (const auto& w : sim->writes()) EXPECT_EQ(w.type, band::ble::WriteType::without_response);
    EXPECT_TRUE(out.logged("2021 auth: açık anahtar gönderiliyor"));
    EXPECT_TRUE(out.logged("2021 auth: şifreli yanıt gönderiliyor"));
}

TEST_F(Auth, AWrongKeyIsRejectedInBothSchemes) {
    band::AuthKey other = KEY;
    // One changed byte is enough for a different key. The two schemes word the refusal
    // differently: only the legacy text points to band.config.json.
    other[0] ^= 0xFF;
    auto legacy = band(BandProtocol::legacy, {}, {}, other);
    EXPECT_EQ(authenticate(*legacy, BandProtocol::legacy).error(),
              "kimlik doğrulama reddedildi (yanlış authkey?) — band.config.json'daki key'i kontrol et");
    auto huami = band(BandProtocol::huami2021, {}, {}, other);
    EXPECT_EQ(authenticate(*huami, BandProtocol::huami2021).error(), "kimlik doğrulama reddedildi (yanlış authkey?)");
    EXPECT_EQ(huami->last_verdict(), false);
}

TEST_F(Auth, ABandAlreadyConnectedIsNotConnectedAgain) {
    auto sim = band(BandProtocol::huami2021, {.connected_at_start = true});
    const auto out = authenticate(*sim, BandProtocol::huami2021);
    ASSERT_TRUE(out.result) << out.error();
    // Connecting is skipped, but services are still discovered, as the second log line below
    // shows.
    EXPECT_EQ(sim->connect_calls(), 0);
    EXPECT_FALSE(out.logged("bağlanılıyor..."));
    EXPECT_TRUE(out.logged("bağlandı, GATT servisleri keşfediliyor..."));
}

TEST_F(Auth, AFailedConnectionQuestionCountsAsNotConnected) {
    band::testing::SimFaults faults{.connected_at_start = true};
    // The band is in fact connected, but the question fails. The failure is not passed on as an
    // error; it is read as "not connected", so connect is called once and the run succeeds.
    faults.steps[Step::is_connected] = StepFault::fail;
    auto sim = band(BandProtocol::legacy, faults);
    const auto out = authenticate(*sim, BandProtocol::legacy);
    ASSERT_TRUE(out.result) << out.error();
    EXPECT_EQ(sim->connect_calls(), 1);
}

TEST_F(Auth, EveryCharacteristicIsLoggedWithItsProperties) {
    auto sim = band(BandProtocol::legacy);
    const auto out = authenticate(*sim, BandProtocol::legacy);
    std::size_t logged = 0;
    for (const auto& e : out.events) {
        if (e.message != "karakteristik") continue;
        ++logged;
        ASSERT_NE(e.field("uuid"), nullptr);
        ASSERT_NE(e.field("props"), nullptr);
        if (*e.field("uuid") == "00000009-0000-3512-2118-0009af100700") {
            // The properties are logged as one bit mask: write is 08 and notify is 10, which
            // together give 18.
            EXPECT_EQ(*e.field("props"), "0x18");
        }
    }
    // The equal count shows that no characteristic is left out and none is logged twice.
    EXPECT_EQ(logged, band::testing::standard_gatt().size());
}

struct FaultCase {
    const char* name;
    BandProtocol protocol;
    band::testing::SimFaults faults;
    band::testing::GattOptions gatt;
    std::string text;
    // Zero means "do not check", so a fault that ends at once has no time in its row.
    Clock::duration elapsed = 0s;  // checked when not zero
};

std::vector<FaultCase> fault_cases() {
    using P = BandProtocol;
    // Makes faults with exactly one failing or stalling step, which ties the expected text to that
    // step.
    auto step = [](Step s, StepFault f) {
        band::testing::SimFaults faults;
        faults.steps[s] = f;
        return faults;
    };
    // The same ending serves all three characteristics, even under the newer scheme; only the UUID
    // in front tells which one is missing.
    const std::string missing_tail = " bulunamadı — bu cihaz Huami legacy auth desteklemiyor olabilir";
    // Connecting and discovery give up after 6 s, a legacy write after 5 s, a chunk write or a
    // missing reply after 4 s. With all three characteristics gone, the auth one is named first,
    // even for huami2021. The noise replies have other headers and must not be taken for a result,
    // so that run times out. After one write, a silent band that disconnects leaves the number
    // missing; one that still sends it makes the answer fail instead. Four writes are the whole
    // first huami2021 message, so there the stream ends while the reply is awaited.
    std::vector<FaultCase> cases = {
        {"ConnectStalls",
         P::legacy,
         step(Step::connect, StepFault::stall),
         {},
         "BLE bağlantısı zaman aşımına uğradı (band menzilde ve başka cihaza bağlı değil mi?)",
         6s},
        {"ConnectFails",
         P::legacy,
         step(Step::connect, StepFault::fail),
         {},
         "BLE bağlantısı kurulamadı: simulated connect failure"},
        {"DiscoveryStalls",
         P::huami2021,
         step(Step::discover, StepFault::stall),
         {},
         "GATT servis keşfi zaman aşımına uğradı",
         6s},
        {"DiscoveryFails",
         P::huami2021,
         step(Step::discover, StepFault::fail),
         {},
         "GATT servisleri keşfedilemedi: simulated discover failure"},
        {"NoAuthCharacteristicBeforeTheChunkedOnes",
         P::huami2021,
         {},
         {.auth = false, .chunked_write = false, .chunked_notify = false},
         "characteristic 00000009-0000-3512-2118-0009af100700" + missing_tail},
        {"NoChunkedWrite",
         P::huami2021,
         {},
         {.chunked_write = false},
         "characteristic 00000016-0000-3512-2118-0009af100700" + missing_tail},
        {"NoChunkedNotify",
         P::huami2021,
         {},
         {.chunked_notify = false},
         "characteristic 00000017-0000-3512-2118-0009af100700" + missing_tail},
        {"LegacySubscribeFails",
         P::legacy,
         step(Step::subscribe, StepFault::fail),
         {},
         "auth characteristic'e abone olunamadı: simulated subscribe failure"},
        {"ChunkedSubscribeFails",
         P::huami2021,
         step(Step::subscribe, StepFault::fail),
         {},
         "parçalı karakteristiğe abone olunamadı: simulated subscribe failure"},
        {"StreamCannotOpen",
         P::legacy,
         step(Step::notifications, StepFault::fail),
         {},
         "simulated notifications failure"},
        {"LegacyWriteStalls",
         P::legacy,
         step(Step::write, StepFault::stall),
         {},
         "yazma zaman aşımına uğradı: band yanıt vermedi (onay/eşleşme bekliyor olabilir)",
         5s},
        {"LegacyWriteFails",
         P::legacy,
         step(Step::write, StepFault::fail),
         {},
         "rastgele sayı isteği yazılamadı: simulated write failure"},
        {"LegacyRandomOf15", P::legacy, {.legacy_random_length = 15}, {}, "beklenmeyen rastgele sayı uzunluğu: 15"},
        {"LegacyRandomOf17", P::legacy, {.legacy_random_length = 17}, {}, "beklenmeyen rastgele sayı uzunluğu: 17"},
        {"LegacyRandomNeverComes",
         P::legacy,
         {.legacy_random_silent = true},
         {},
         "cihazdan rastgele sayı yanıtı zaman aşımına uğradı",
         4s},
        {"LegacyNoiseThenSilence",
         P::legacy,
         {.legacy_noise = {hex("100302"), hex("100303"), hex("100200")}, .legacy_result_silent = true},
         {},
         "cihazdan auth sonucu zaman aşımına uğradı",
         4s},
        {"LegacyStreamEndsBeforeTheNumber",
         P::legacy,
         {.disconnect_after_writes = 1, .legacy_random_silent = true},
         {},
         "auth characteristic kapandı, rastgele sayı gelmedi"},
        {"LegacyStreamEndsBeforeTheResult",
         P::legacy,
         {.disconnect_after_writes = 2, .legacy_result_silent = true},
         {},
         "auth characteristic kapandı, sonuç gelmedi"},
        {"LegacyAnswerCannotBeWritten",
         P::legacy,
         {.disconnect_after_writes = 1},
         {},
         "şifreli yanıt yazılamadı: simulated: not connected"},
        {"ChunkWriteStalls",
         P::huami2021,
         step(Step::write, StepFault::stall),
         {},
         "parça yazımı zaman aşımına uğradı",
         4s},
        {"ChunkWriteFails",
         P::huami2021,
         step(Step::write, StepFault::fail),
         {},
         "parça yazılamadı: simulated write failure"},
        {"FirstReplyOf66",
         P::huami2021,
         {.first_reply = Bytes(66, 0x10)},
         {},
         "beklenmeyen 1. auth yanıtı: " + common::to_hex(Bytes(66, 0x10))},
        {"FirstReplyRefused", P::huami2021, {.first_reply = hex("100402")}, {}, "beklenmeyen 1. auth yanıtı: 100402"},
        {"BandKeyOffTheCurve", P::huami2021, {.off_curve_key = true}, {}, "bandın açık anahtarı eğri üzerinde değil"},
        {"SecondReplyRejects",
         P::huami2021,
         {.second_reply = hex("100525")},
         {},
         "kimlik doğrulama reddedildi (yanlış authkey?)"},
        {"SecondReplyUnknownStatus",
         P::huami2021,
         {.second_reply = hex("100502")},
         {},
         "beklenmeyen 2. auth yanıtı: 100502"},
        {"SecondReplyOfTwoBytes", P::huami2021, {.second_reply = hex("1005")}, {}, "beklenmeyen 2. auth yanıtı: 1005"},
        {"HuamiSilent", P::huami2021, {.huami_silent = true}, {}, "bandın auth yanıtı zaman aşımına uğradı", 4s},
        {"ChunkedStreamEnds",
         P::huami2021,
         {.disconnect_after_writes = 4, .huami_silent = true},
         {},
         "parçalı karakteristik kapandı"},
    };
    // 68 bytes beginning with a valid header are refused just the same.
    Bytes long_reply(68, 0x00);
    // With this beginning only the length is wrong. In the 66-byte case every byte is 10, so that
    // reply has a bad header as well; together the two stand on either side of the accepted 67
    // bytes.
    long_reply[0] = 0x10;
    long_reply[1] = 0x04;
    long_reply[2] = 0x01;
    cases.push_back({"FirstReplyOf68",
                     P::huami2021,
                     {.first_reply = long_reply},
                     {},
                     "beklenmeyen 1. auth yanıtı: " + common::to_hex(long_reply)});
    return cases;
}

TEST_F(Auth, EachFaultEndsWithItsText) {
    for (const auto& c : fault_cases()) {
        // Must come before band(), which copies the clock into the band's configuration; a band
        // made earlier would keep running on the old one.
        clock = Clock::manual();
        auto sim = band(c.protocol, c.faults, c.gatt);
        const auto out = authenticate(*sim, c.protocol);
        EXPECT_EQ(out.error(), c.text) << c.name;
        // Exact equality is possible because only the test clock moves: nothing but the timeout
        // itself adds to the time.
        if (c.elapsed != 0s) {
            EXPECT_EQ(out.elapsed, c.elapsed) << c.name;
        }
    }
}

TEST_F(Auth, AChunkWriteThatFailsLeavesTheLaterChunksUnwritten) {
    band::testing::SimFaults faults;
    // The first message has four chunks. Two are written, the third finds the band disconnected,
    // and the fourth must not be tried, so the band has seen two.
    faults.disconnect_after_writes = 2;
    auto sim = band(BandProtocol::huami2021, faults);
    const auto out = authenticate(*sim, BandProtocol::huami2021);
    EXPECT_EQ(out.error(), "parça yazılamadı: simulated: not connected");
    EXPECT_EQ(values_to(*sim, band::gatt::CHUNKED_WRITE).size(), 2u);
}

TEST_F(Auth, BrokenChunksAndOtherMessagesBeforeTheReplyAreSkipped) {
    band::testing::SimFaults faults;
    // Sent ahead of the real reply: an empty packet, a header of 4 bytes, a chunk with sequence
    // number 2 and no beginning, a packet that does not start with 03, a whole message marked 83
    // and not 82, and a first chunk that promises 48 bytes (30 hex) but brings one. The last
    // leaves a message half collected, which the first chunk of the real reply must replace.
    faults.chunked_prelude = {Bytes{},
                              hex("03000000"),
                              hex("0300000002aa"),
                              hex("05"),
                              hex("0307000000020000008300aabb"),
                              hex("0301000000300000008200aa")};
    auto sim = band(BandProtocol::huami2021, faults);
    const auto out = authenticate(*sim, BandProtocol::huami2021);
    ASSERT_TRUE(out.result) << out.error();
    std::vector<std::string> warnings;
    for (const auto& e : out.events) {
        if (e.message == "bozuk parçalı bildirim atlandı") warnings.push_back(*e.field("error"));
    }
    // Only the first three count as broken and are logged, in order of arrival. The other three
    // are passed over without a warning.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"boş parçalı bildirim paketi",
                                        "kısa parçalı paket başlığı: 4 bayt (en az 5 bekleniyordu)",
                                        "ilk parça (seq=0) gelmeden devam parçası (seq=2) alındı"}));
}

TEST_F(Auth, TheFirstCharacteristicInSetOrderIsTaken) {
    // 0009 under two services: the set orders them by service UUID, and the first is written.
    auto sim = band(BandProtocol::legacy, {}, {.auth_under_two_services = true});
    const auto out = authenticate(*sim, BandProtocol::legacy);
    ASSERT_TRUE(out.result) << out.error();
    const auto found = band::find_characteristic(*out.result, band::gatt::AUTH);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->service, band::gatt::sig(0xFEE0));
    // An empty set gives no result, so callers must check before reading the service.
    EXPECT_FALSE(band::find_characteristic({}, band::gatt::AUTH));
}

TEST_F(Auth, NoKeyAppearsInAnyEventOrError) {
    const std::string key_hex = common::to_hex(KEY);
    for (const auto protocol : {BandProtocol::legacy, BandProtocol::huami2021}) {
        // The changed second reply touches huami2021 only. The legacy run succeeds and the other
        // ends in an error that quotes the band's reply, so the search covers both a success and a
        // fault.
        auto sim = band(protocol, {.second_reply = hex("100502")});
        const auto out = authenticate(*sim, protocol);
        EXPECT_EQ(out.error().find(key_hex), std::string::npos);
        for (const auto& e : out.events) {
            EXPECT_EQ(e.message.find(key_hex), std::string::npos);
            // Values are searched as well as messages, since replies and errors are logged as
            // fields.
            for (const auto& f : e.fields) EXPECT_EQ(f.value.find(key_hex), std::string::npos) << f.name;
        }
    }
}

TEST_F(Auth, AFailedRandomSourceEndsTheAuthentication) {
    auto sim = band(BandProtocol::huami2021);
    // The lambda limits the failing source to this one authentication: it is gone again before the
    // checks run.
    const auto out = [&] {
        band::testing::FailingRandom failing;
        return authenticate(*sim, BandProtocol::huami2021);
    }();
    EXPECT_EQ(out.error(), "OS CSPRNG kullanılamıyor: ECDH anahtarı üretilemedi");
    // The key pair comes before any auth message, so when it cannot be made the band must not have
    // received a single chunk.
    EXPECT_TRUE(values_to(*sim, band::gatt::CHUNKED_WRITE).empty());
}

TEST(Aes128, FipsVector) {
    // FIPS-197 appendix C.1.
    const band::Block key{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                          0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    const band::Block plain{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // Compares with a fixed known output and not with the simulated band, so a mistake shared by
    // both sides of a run would still show here.
    EXPECT_EQ(common::to_hex(band::aes128_encrypt_block(key, plain)), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

}  // namespace
