/*
 * Feeds packets to read_message and checks both the decoded Message and the WireError that comes
 * back. Good packets come from the golden byte strings; broken ones are written out in hex or
 * grown by pointer_chain and long_name to sit just inside or just outside a limit. The local read
 * helper serves the tests that care about the error alone. A last test ties the corpus files on
 * disk to the same golden bytes.
 */
#include "mdns/packet_reader.hpp"
#include "golden.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tezgaro::mdns {
namespace {

using golden::bytes;

// Drops the decoded message, so a table row or a prefix can be judged by its error alone.
WireError read(const std::vector<uint8_t>& packet) {
    Message m;
    return read_message(packet, m);
}

TEST(PacketReader, ReadsACompressedAnswerWithItsAdditionals) {
    Message m;
    ASSERT_EQ(read_message(golden::answer_with_additionals(), m), WireError::none);
    EXPECT_TRUE(m.is_response());
    ASSERT_EQ(m.answers.size(), 1u);
    ASSERT_EQ(m.additionals.size(), 3u);
    const auto& ptr = m.answers[0];
    EXPECT_EQ(ptr.name.text(), "_tezgaro-pos._tcp.local.");
    EXPECT_FALSE(ptr.cache_flush);
    EXPECT_EQ(ptr.ttl, 4500u);
    const auto& target = std::get<PtrData>(ptr.data).target;
    ASSERT_EQ(target.labels.size(), 4u);  // the dot stays inside the instance label
    EXPECT_EQ(target.labels[0], "Kasa.1");

    const auto& srv = m.additionals[0];
    // The class field carries the cache-flush flag in its top bit. The reader splits the two, so
    // rclass compares equal to plain CLASS_IN while the flag is reported apart.
    EXPECT_TRUE(srv.cache_flush);
    EXPECT_EQ(srv.rclass, wire::CLASS_IN);
    EXPECT_EQ(std::get<SrvData>(srv.data).port, 5984);
    EXPECT_EQ(std::get<SrvData>(srv.data).target.text(), "KASA-1.local.");
    EXPECT_EQ(std::get<TxtData>(m.additionals[1].data).strings,
              (std::vector<std::string>{"role=master", "backend=dorvikdb"}));
    const auto& a = m.additionals[2];
    EXPECT_EQ(a.name.text(), "KASA-1.local.");
    EXPECT_EQ(a.ttl, 120u);
    EXPECT_EQ(std::get<AData>(a.data).address, (std::array<uint8_t, 4>{198, 18, 0, 1}));
}

TEST(PacketReader, AnEmptyTxtRecordHasNoStrings) {
    Message m;
    ASSERT_EQ(read_message(golden::empty_txt(), m), WireError::none);
    ASSERT_EQ(m.answers.size(), 1u);
    EXPECT_TRUE(std::get<TxtData>(m.answers[0].data).strings.empty());
}

TEST(PacketReader, UnknownRecordTypesAreSkippedByLength) {
    Message m;
    // The first record is type 0x1c (28) with a data length of 0x10, so the reader must step over
    // 16 bytes to land on the second. That one names itself by c00c, a pointer to offset 12 where
    // h.local. starts, and decodes as an A record only if the step was exact.
    const auto packet = bytes({"#0000 8400 0000 0002 0000 0000", "#01", "h", "#05", "local", "#00",
                               "#001c 8001 00000078 0010 20010db8000000000000000000000001",  // AAAA
                               "#c00c 0001 8001 00000078 0004 c6120002"});
    ASSERT_EQ(read_message(packet, m), WireError::none);
    ASSERT_EQ(m.answers.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<OtherData>(m.answers[0].data));
    EXPECT_TRUE(std::holds_alternative<AData>(m.answers[1].data));
}

// A name made of `count` questions, each a pointer to the one before, the first "a.": the last takes
// count - 1 jumps.
std::vector<uint8_t> pointer_chain(int count) {
    std::vector<uint8_t> p = bytes({"#0000 0000", "#00", "#00", "#0000 0000 0000", "#01", "a", "#00", "#0001 0001"});
    // Byte 5 is the low byte of the question count at offset 4, so count has to stay below 256.
    p[5] = static_cast<uint8_t>(count);
    size_t previous = 12;
    for (int i = 1; i < count; ++i) {
        const size_t here = p.size();
        // A pointer is two bytes: the 0xC0 tag with the high offset bits, then the low byte. The
        // first question takes 7 bytes, so the second starts at 19 and holds C0 0C; the third
        // holds C0 13.
        p.insert(p.end(), {static_cast<uint8_t>(0xC0 | previous >> 8), static_cast<uint8_t>(previous), 0, 1, 0, 1});
        previous = here;
    }
    return p;
}

// One question whose name has the given number of 63-byte labels. Each takes 64 bytes on the wire
// and the end takes one more: 3 labels give 193 bytes, 4 give 257, which passes the limit of 255.
std::vector<uint8_t> long_name(int labels) {
    std::vector<uint8_t> p = bytes({"#0000 0000 0001 0000 0000 0000"});
    for (int i = 0; i < labels; ++i) {
        p.push_back(63);
        p.insert(p.end(), 63, 'x');
    }
    p.insert(p.end(), {0, 0, 1, 0, 1});
    return p;
}

// One table of broken packets: each must be refused with its kind, never read past its end or followed round.
TEST(PacketReader, BrokenPacketsAreRefusedNotFollowed) {
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        WireError want;
    };
    // All zeros means zero counts in the header, so the size is what has to refuse this packet.
    std::vector<uint8_t> oversize(wire::MAX_PACKET + 1, 0);
    // In the loop through a label, the pointer at offset 14 goes back to 12, yet that is where its
    // own name starts, so backwards has to be measured from the name and not from the pointer.
    // Data missing from the packet is truncated, while data that disagrees with its own record
    // length is bad_rdata: the SRV row declares 7 bytes but its target ends at 9. The count 0x0201
    // is 513, one over the limit, and must be refused before the absent records are looked for.
    const std::vector<Case> cases = {
        {"header cut short", bytes({"#0000 0000 0000 0000 0000 00"}), WireError::truncated},
        {"question counted but missing", bytes({"#0000 0000 0001 0000 0000 0000"}), WireError::truncated},
        {"pointer to itself", bytes({"#0000 0000 0001 0000 0000 0000 c00c 0001 0001"}),
         WireError::pointer_not_backwards},
        {"pointer loop through a label", bytes({"#0000 0000 0001 0000 0000 0000", "#01", "a", "#c00c 0001 0001"}),
         WireError::pointer_not_backwards},
        {"pointer forwards", bytes({"#0000 0000 0001 0000 0000 0000 c012 0001 0001 0161 00"}),
         WireError::pointer_not_backwards},
        {"pointer cut in half", bytes({"#0000 0000 0001 0000 0000 0000 c0"}), WireError::truncated},
        {"sixteen jumps are enough", pointer_chain(17), WireError::none},
        {"seventeen jumps are too many", pointer_chain(18), WireError::too_many_jumps},
        {"label type 0x40", bytes({"#0000 0000 0001 0000 0000 0000 4161 00 0001 0001"}), WireError::bad_label},
        {"label past the end", bytes({"#0000 0000 0001 0000 0000 0000 0561 62"}), WireError::truncated},
        {"name over 255 bytes", long_name(4), WireError::name_too_long},
        {"name of 193 bytes", long_name(3), WireError::none},
        {"record data past the end", bytes({"#0000 8400 0000 0001 0000 0000 00 0001 0001 00000078 0004 c612"}),
         WireError::truncated},
        {"A record of 5 bytes", bytes({"#0000 8400 0000 0001 0000 0000 00 0001 0001 00000078 0005 c612000102"}),
         WireError::bad_rdata},
        {"SRV target longer than its data",
         bytes({"#0000 8400 0000 0001 0000 0000 00 0021 0001 00000078 0007 000000001760", "#01", "h", "#00"}),
         WireError::bad_rdata},
        {"SRV without a target", bytes({"#0000 8400 0000 0001 0000 0000 00 0021 0001 00000078 0006 000000001760"}),
         WireError::bad_rdata},
        {"TXT string past its data", bytes({"#0000 8400 0000 0001 0000 0000 00 0010 0001 00000078 0002 05", "a"}),
         WireError::bad_rdata},
        {"PTR data shorter than its name", bytes({"#0000 8400 0000 0001 0000 0000 00 000c 0001 00000078 0001 0161 00"}),
         WireError::bad_rdata},
        {"section count over the limit", bytes({"#0000 8400 0000 0201 0000 0000"}), WireError::too_many_records},
        {"packet over 9000 bytes", oversize, WireError::too_large},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.packet), c.want) << c.name;
}

TEST(PacketReader, EveryPrefixOfAGoodPacketIsRefusedCleanly) {
    const auto packet = golden::answer_with_additionals();
    // Stops one byte short of the full packet, since the whole one reads without error. A shorter
    // packet must fail because the header still promises all its records.
    for (size_t n = 0; n < packet.size(); ++n) {
        const std::vector<uint8_t> prefix(packet.begin(), packet.begin() + static_cast<long>(n));
        EXPECT_NE(read(prefix), WireError::none) << n << " bytes";
    }
}

TEST(PacketReader, TheSeedCorpusHoldsTheGoldenPackets) {
    // The fuzz run starts from these; keep them in step with the golden bytes.
    const auto file = [](const char* name) {
        // Binary mode keeps the bytes untranslated. A file that cannot be opened reads as an empty
        // vector, which then differs from the golden packet and fails the test.
        std::ifstream in(std::filesystem::path(TEZGARO_MDNS_CORPUS) / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(file("answer_with_additionals"), golden::answer_with_additionals());
    EXPECT_EQ(file("empty_txt"), golden::empty_txt());
    EXPECT_EQ(file("ptr_question"), golden::ptr_question());
}

}  // namespace
}  // namespace tezgaro::mdns
