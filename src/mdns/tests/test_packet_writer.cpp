/*
 * Builds packets with PacketWriter or write_message and compares them with golden bytes, exact
 * sizes, or what read_message gets back. ServiceInfo supplies the records for the larger cases, so
 * its record builders are exercised too. Records are added in wire order and finish() comes last,
 * as it consumes the writer.
 */
#include "mdns/packet_reader.hpp"
#include "mdns/packet_writer.hpp"
#include "mdns/service_info.hpp"
#include "golden.hpp"

#include <gtest/gtest.h>

namespace tezgaro::mdns {
namespace {

// These values must match the ones encoded in golden::answer_with_additionals(), or the byte
// comparison fails.
ServiceInfo kasa() {
    auto info = ServiceInfo::make("_tezgaro-pos._tcp.local.", "Kasa.1", "KASA-1.local.",
                                  {boost::asio::ip::make_address_v4("198.18.0.1")}, 5984,
                                  {{"role", "master"}, {"backend", "dorvikdb"}});
    EXPECT_TRUE(info.has_value());
    return std::move(*info);
}

TEST(PacketWriter, WritesTheGoldenAnswerWithCompression) {
    const auto info = kasa();
    PacketWriter w(0, wire::FLAG_RESPONSE | wire::FLAG_AUTHORITATIVE);
    // The order counts: names written earlier are what later ones point back to, so another order
    // would give other bytes.
    ASSERT_TRUE(w.add_answer(info.ptr_record(wire::OTHER_RECORD_TTL)));
    ASSERT_TRUE(w.add_additional(info.srv_record(wire::OTHER_RECORD_TTL)));
    ASSERT_TRUE(w.add_additional(info.txt_record(wire::OTHER_RECORD_TTL)));
    ASSERT_TRUE(w.add_additional(info.a_records(info.addresses(), wire::HOST_RECORD_TTL).at(0)));
    EXPECT_EQ(std::move(w).finish(), golden::answer_with_additionals());
}

TEST(PacketWriter, AnEmptyTxtIsOneZeroByteNotNoData) {
    Message m;
    m.flags = wire::FLAG_RESPONSE | wire::FLAG_AUTHORITATIVE;
    m.answers.push_back(Record{Name::from_dotted("a.local."), static_cast<uint16_t>(wire::RecordType::txt),
                               wire::CLASS_IN, true, wire::OTHER_RECORD_TTL, TxtData{}});
    std::vector<uint8_t> out;
    ASSERT_TRUE(write_message(m, out));
    EXPECT_EQ(out, golden::empty_txt());
}

TEST(PacketWriter, CompressionIgnoresLetterCaseAndRoundTrips) {
    Message m;
    m.questions.push_back({Name::from_dotted("_tezgaro-pos._tcp.local."), 12, false});
    m.questions.push_back({Name::from_dotted("_TEZGARO-POS._TCP.LOCAL."), 33, true});
    std::vector<uint8_t> out;
    ASSERT_TRUE(write_message(m, out));
    // The first name takes 13 + 5 + 6 bytes for its labels and 1 for the end, 25 in all; each
    // question adds 4 for type and class. The total is 47.
    EXPECT_EQ(out.size(), 12u + 25u + 4u + 2u + 4u);  // the second name is one pointer
    Message back;
    ASSERT_EQ(read_message(out, back), WireError::none);
    ASSERT_EQ(back.questions.size(), 2u);
    EXPECT_TRUE(back.questions[1].unicast_response);
    EXPECT_EQ(back.questions[1].name.text(), "_tezgaro-pos._tcp.local.");  // the first spelling is what is sent
}

TEST(PacketWriter, ARecordThatDoesNotFitLeavesThePacketAsItWas) {
    const auto info = kasa();
    // The third argument lowers the size limit to 90. The PTR record brings the packet to 56
    // bytes, the TXT record would make it 97, and the A record makes it 79.
    PacketWriter w(0, wire::FLAG_RESPONSE, 90);
    ASSERT_TRUE(w.add_answer(info.ptr_record(wire::OTHER_RECORD_TTL)));
    const size_t before = w.size();
    EXPECT_FALSE(w.add_additional(info.txt_record(wire::OTHER_RECORD_TTL)));  // 12 + 44 + 41 bytes > 90
    EXPECT_EQ(w.size(), before);
    EXPECT_TRUE(w.add_additional(info.a_records(info.addresses(), 120).at(0)));  // 23 more bytes still fit
    Message back;
    // Reading the result back shows that the refused record was not counted in the header either.
    ASSERT_EQ(read_message(std::move(w).finish(), back), WireError::none);
    EXPECT_EQ(back.additionals.size(), 1u);
}

// The names are built from labels directly. A 64-byte label is one over the limit, and an empty
// one would be a zero byte, which ends a name early.
TEST(PacketWriter, MalformedNamesAreNeverWritten) {
    PacketWriter w(0, 0);
    EXPECT_FALSE(w.add_question({Name{{std::string(64, 'x'), "local"}}, 1, false}));
    EXPECT_FALSE(w.add_question({Name{{"", "local"}}, 1, false}));
    EXPECT_EQ(w.size(), wire::HEADER_SIZE);
}

}  // namespace
}  // namespace tezgaro::mdns
