// The chunk codec as bytes on the wire, and the assembler's rules in their order.
#include "band/chunk_format.hpp"
#include "band/chunks.hpp"

#include "common/hex.hpp"

#include "band/testing/bytes.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using band::Bytes;
using band::ChunkAssembler;
using band::ChunkedMessage;
using band::Error;
using band::testing::hex;

// Checks both directions of the chunk codec: payloads are split and compared with exact wire
// bytes, then chunks go through an assembler that answers with a finished message, Pending or an
// Error. Payloads come from a run of counting bytes, so a lost, doubled or swapped piece shows up
// in the comparison. The assembler carries state from one push to the next, so the order of pushes
// within a test matters. Hand-written hex stands in where the splitter would not produce the
// input, such as short headers or a wrong announced length.
Bytes counting(std::size_t n) {
    Bytes out(n);
    std::iota(out.begin(), out.end(), std::uint8_t{1});
    return out;
}

std::string hex_of(const Bytes& b) { return common::to_hex(b); }

// A chunk holds at most 20 bytes. The first spends 11 on its header (5 common bytes, a 4-byte
// little-endian length, a 2-byte little-endian type) and carries 9; later ones spend 5 and carry
// 15. So 52 = 9 + 15 + 15 + 13, and the last chunk is 5 + 13 = 18 bytes long.
TEST(SplitChunks, FiftyTwoBytesGiveTheGoldenFourChunks) {
    const auto chunks = band::split_chunks(0x00, band::chunk::TYPE_AUTH, counting(52));
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(hex_of(chunks[0]),
              "0301000000340000008200"
              "010203040506070809");
    EXPECT_EQ(hex_of(chunks[1]),
              "0300000001"
              "0a0b0c0d0e0f101112131415161718");
    EXPECT_EQ(hex_of(chunks[2]),
              "0300000002"
              "191a1b1c1d1e1f2021222324252627");
    EXPECT_EQ(hex_of(chunks[3]),
              "0306000003"
              "28292a2b2c2d2e2f3031323334");
    EXPECT_EQ(chunks[3].size(), 18u);
}

// The flag byte is 0x01 on a first chunk, 0x06 on a last one, 0x00 between them and 0x07 when one
// chunk is both. The lengths sit on the edges: 9 just fills the first chunk, 10 spills one byte
// into a 6-byte second, and 24 = 9 + 15 fills two without an empty third.
TEST(SplitChunks, SizesAndFlagsFollowThePayloadLength) {
    struct Case {
        std::size_t payload;
        std::vector<std::size_t> sizes;
        std::vector<std::uint8_t> flags;
    };
    const Case cases[] = {
        {0, {11}, {0x07}},
        {9, {20}, {0x07}},
        {10, {20, 6}, {0x01, 0x06}},
        {33, {20, 20, 14}, {0x01, 0x00, 0x06}},
        {24, {20, 20}, {0x01, 0x06}},
    };
    for (const auto& c : cases) {
        const auto chunks = band::split_chunks(0x01, band::chunk::TYPE_AUTH, counting(c.payload));
        ASSERT_EQ(chunks.size(), c.sizes.size()) << c.payload;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].size(), c.sizes[i]) << c.payload << " chunk " << i;
            EXPECT_EQ(chunks[i][band::chunk::OFFSET_FLAGS], c.flags[i]) << c.payload << " chunk " << i;
            EXPECT_EQ(chunks[i][band::chunk::OFFSET_HANDLE], 0x01);
            EXPECT_EQ(chunks[i][band::chunk::OFFSET_SEQUENCE], i);
        }
    }
    // An empty payload still yields one chunk, a bare 11-byte header announcing length 0, so the
    // receiver gets a message to complete.
    EXPECT_EQ(hex_of(band::split_chunks(0x00, band::chunk::TYPE_AUTH, {})[0]), "0307000000000000008200");
}

TEST(ChunkAssembler, ChunksSplitHereReassembleToTheSamePayload) {
    // The lengths cover one chunk (0, 1, 9), the first spill (10) and longer runs. 300 also takes
    // the counting bytes past 255, where they wrap to 0.
    for (const std::size_t n : {0, 1, 9, 10, 33, 52, 67, 300}) {
        ChunkAssembler a;
        std::optional<ChunkedMessage> done;
        for (const auto& c : band::split_chunks(0x00, 0x0034, counting(n))) {
            // Checked before each push, so a message that completes ahead of its last chunk fails
            // here.
            ASSERT_FALSE(done) << n;
            auto out = a.push(c);
            if (auto* m = std::get_if<ChunkedMessage>(&out)) done = *m;
        }
        ASSERT_TRUE(done) << n;
        EXPECT_EQ(done->payload, counting(n));
        // A single chunk keeps its own type; a message that a later chunk completes is always 0x0082.
        EXPECT_EQ(done->type, n <= 9 ? 0x0034 : band::chunk::TYPE_AUTH) << n;
        // Handing out the message also ends the collection, which leaves the assembler ready for a
        // new first chunk.
        EXPECT_FALSE(a.active());
    }
}

// Each value goes to a fresh assembler, so an error must leave it idle with an empty buffer. The
// third value has flags 0x00 and is still judged as a first chunk, because sequence 0 decides
// that. The last announces 01 00 01 00, little-endian 65537, one more than the limit.
TEST(ChunkAssembler, EachBrokenValueGivesItsTextAndChangesNothing) {
    struct Case {
        Bytes value;
        std::string text;
    };
    const Case cases[] = {
        {{}, "boş parçalı bildirim paketi"},
        {hex("03000000"), "kısa parçalı paket başlığı: 4 bayt (en az 5 bekleniyordu)"},
        {hex("03000000"
             "00aabbccddee"),
         "kısa ilk parça başlığı: 10 bayt (en az 11 bekleniyordu)"},
        {hex("0300000002ffff"), "ilk parça (seq=0) gelmeden devam parçası (seq=2) alındı"},
        {hex("0301000000010001008200"), "parçalı mesaj çok uzun: 65537 bayt (en fazla 65536)"},
    };
    for (const auto& c : cases) {
        ChunkAssembler a;
        auto out = a.push(c.value);
        ASSERT_TRUE(std::holds_alternative<Error>(out)) << c.text;
        EXPECT_EQ(std::get<Error>(out).text(), c.text);
        EXPECT_FALSE(a.active());
        EXPECT_TRUE(a.buffer().empty());
    }
}

TEST(ChunkAssembler, AContinuationWithoutAFirstChunkChangesNothing) {
    ChunkAssembler a;
    const auto chunks = band::split_chunks(0x00, band::chunk::TYPE_AUTH, counting(20));
    ASSERT_EQ(chunks.size(), 2u);
    // The refused continuation must not open a collection: the first chunk that follows starts
    // normally, and the same continuation is then accepted in its turn.
    EXPECT_TRUE(std::holds_alternative<Error>(a.push(chunks[1])));
    EXPECT_TRUE(std::holds_alternative<ChunkAssembler::Pending>(a.push(chunks[0])));
    // An error in the middle of a message leaves the collection where it was.
    EXPECT_TRUE(std::holds_alternative<Error>(a.push(hex("0300"))));
    // The 9 bytes of the first chunk are still held after the two-byte value was refused, so the
    // remaining 11 can complete the 20.
    EXPECT_EQ(a.buffer().size(), 9u);
    auto out = a.push(chunks[1]);
    ASSERT_TRUE(std::holds_alternative<ChunkedMessage>(out));
    EXPECT_EQ(std::get<ChunkedMessage>(out).payload, counting(20));
}

TEST(ChunkAssembler, ValuesThatAreNoChunkAreIgnored) {
    ChunkAssembler a;
    ASSERT_TRUE(std::holds_alternative<ChunkAssembler::Pending>(a.push(band::split_chunks(0, 0x82, counting(30))[0])));
    // Neither value starts with 0x03. The single byte 05 is ignored and not reported as a short
    // header, so the first byte is looked at before the length. The other value would pass as a
    // first chunk apart from its 04, and accepting it would have replaced the 9 collected bytes
    // with one.
    for (const auto& value : {hex("05"), hex("0401000000340000008200aa")}) {
        EXPECT_TRUE(std::holds_alternative<ChunkAssembler::Pending>(a.push(value)));
        EXPECT_TRUE(a.active());
        EXPECT_EQ(a.buffer().size(), 9u);
    }
}

TEST(ChunkAssembler, AFirstChunkWhileCollectingDropsTheHalfMessage) {
    ChunkAssembler a;
    // Leaves 9 of 30 bytes collected. The next first chunk must give a message made of its own 5
    // bytes and its own type, with nothing left over from these.
    a.push(band::split_chunks(0, 0x82, counting(30))[0]);
    auto out = a.push(band::split_chunks(0, 0x0034, hex("0a0b0c0d0e"))[0]);
    ASSERT_TRUE(std::holds_alternative<ChunkedMessage>(out));
    EXPECT_EQ(std::get<ChunkedMessage>(out), (ChunkedMessage{0x0034, hex("0a0b0c0d0e")}));
    EXPECT_FALSE(a.active());
}

TEST(ChunkAssembler, BytesPastTheAnnouncedLengthStay) {
    ChunkAssembler a;
    EXPECT_TRUE(
        std::holds_alternative<ChunkAssembler::Pending>(a.push(hex("0301000000"
                                                                   "0c000000"
                                                                   "8200"
                                                                   "010203040506070809"))));
    auto out =
        a.push(hex("0306000001"
                   "0a0b0c0d"));
    ASSERT_TRUE(std::holds_alternative<ChunkedMessage>(out));
    // The header announced 0x0c = 12 bytes, but 9 + 4 = 13 arrived, and the payload is not cut
    // back to 12.
    EXPECT_EQ(std::get<ChunkedMessage>(out).payload, counting(13));
    // A first chunk announcing fewer bytes than it carries completes at once, all of them kept.
    out = a.push(hex("0307000000020000008200aabbcc"));
    EXPECT_EQ(std::get<ChunkedMessage>(out).payload, hex("aabbcc"));
}

TEST(ChunkAssembler, TheMostAMessageMayAnnounceIsCollected) {
    ChunkAssembler a;
    // 9 + 15 * 255 = 3834 bytes fill exactly 256 chunks, numbered 0 to 255. That uses up the
    // one-byte sequence number; one byte more would need a chunk numbered 256.
    const auto chunks = band::split_chunks(0, band::chunk::TYPE_AUTH, Bytes(15 * 255 + 9, 0x5a));
    ASSERT_EQ(chunks.size(), 256u);
    std::optional<ChunkedMessage> done;
    for (const auto& c : chunks) {
        auto out = a.push(c);
        if (auto* m = std::get_if<ChunkedMessage>(&out)) done = *m;
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(done->payload.size(), 15u * 255 + 9);
    // The length 00 00 01 00 is little-endian 65536, the largest accepted announcement. Pending
    // shows that the limit itself is allowed, while 65537 is refused above.
    EXPECT_TRUE(std::holds_alternative<ChunkAssembler::Pending>(a.push(hex("0301000000000001008200"))));
}

}  // namespace
