// The keyed hash against the reference values (key 00..0f; messages 00, 01, 02, … of each length).
#include "common/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the 64-bit and 128-bit keyed hash against fixed values, then checks that one flipped bit
// in a message byte, a longer message or another key changes the 128-bit result. KEY holds the
// bytes 00 to 0f as two little-endian halves, so 00 is the lowest byte of k0.
const common::SipKey KEY{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::string counting(std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

TEST(SipHash, ReferenceValues) {
    EXPECT_EQ(common::siphash64(KEY, counting(15)), 0xa129ca6149be45e5ULL);
    EXPECT_EQ(common::siphash64(KEY, counting(0)), 0x726fdb47dd0e0e31ULL);
    // a3 81 7f 04 ba 25 a8 e6 | 6d f6 72 14 c7 55 02 93, each half little-endian.
    EXPECT_EQ(common::siphash128(KEY, counting(0)),
              (std::array<uint64_t, 2>{0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL}));
}

TEST(SipHash, EveryByteAndTheKeyCount) {
    const std::string text = "a terminal key of some length";
    const auto base = common::siphash128(KEY, text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string changed = text;
        changed[i] ^= 1;
        EXPECT_NE(common::siphash128(KEY, changed), base) << "byte " << i;
    }
    // The extra NUL adds only zero bits, so the two texts differ only if the hash takes in the
    // length.
    EXPECT_NE(common::siphash128(KEY, text + '\0'), base) << "the length";
    EXPECT_NE(common::siphash128({KEY.k0 ^ 1, KEY.k1}, text), base) << "the key";
    EXPECT_NE(common::random_sip_key(), common::random_sip_key());
}

}  // namespace
