// The curve arithmetic against its published base point and against OpenSSL's own scalar multiplication.
#include "band/ecdh.hpp"

#include "common/random.hpp"

#include "band/testing/bytes.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace {

using band::ecdh::PrivateKey;
using band::ecdh::PublicKey;

// OpenSSL's k * G in our encoding.
PublicKey openssl_public_key(const PrivateKey& k) {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sect163r2),
                                                              &EC_GROUP_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), &EC_POINT_free);
    // Private keys are little-endian, hence the lebin conversion; the big-endian one would read a
    // different scalar.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> scalar(BN_lebin2bn(k.data(), int(k.size()), nullptr), &BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> x(BN_new(), &BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> y(BN_new(), &BN_free);
    // The scalar goes in the generator's place, and the null point and second factor leave out the
    // other term, so the result is scalar * G.
    EXPECT_EQ(EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), nullptr), 1);
    PublicKey out{};
    // Each coordinate is written little-endian and padded with zeros to 24 bytes, x first and y
    // from offset 24. Without the padding, short coordinates would shift the bytes.
    BN_bn2lebinpad(x.get(), out.data(), 24);
    BN_bn2lebinpad(y.get(), out.data() + 24, 24);
    return out;
}

// Spreads the value over the first four bytes, lowest first, so 1 becomes 01 followed by 23 zero
// bytes.
PrivateKey scalar_of(unsigned value) {
    PrivateKey k{};
    for (int i = 0; i < 4; ++i) k[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return k;
}

TEST(Ecdh, ScalarOneGivesThePublishedBasePoint) {
    const PublicKey g = band::ecdh::public_key(scalar_of(1));
    EXPECT_EQ(g[0], 0x36);
    EXPECT_EQ(g[1], 0x3E);
    EXPECT_EQ(g[2], 0x34);
    EXPECT_EQ(g[20], 0x03);
    EXPECT_EQ(g[24 + 0], 0xF1);
    EXPECT_EQ(g[24 + 1], 0x24);
    EXPECT_EQ(g[24 + 2], 0x73);
    EXPECT_EQ(g[24 + 19], 0xD5);
    // Coordinates have 163 bits = 20 bytes and 3 bits, so they end in byte 20 and the last three
    // bytes of each half stay zero.
    for (int i = 21; i < 24; ++i) {
        EXPECT_EQ(g[i], 0);
        EXPECT_EQ(g[24 + i], 0);
    }
    EXPECT_EQ(g, openssl_public_key(scalar_of(1)));
}

TEST(Ecdh, GeneratedKeysKeepTheirBoundsAndAgreeBothWays) {
    for (int round = 0; round < 20; ++round) {
        const auto j = band::ecdh::generate_private_key();
        const auto k = band::ecdh::generate_private_key();
        ASSERT_TRUE(j && k);
        for (const auto& key : {*j, *k}) {
            // At most 3 in byte 20 keeps the key below 2^162, and so below the order of the base
            // point, whose byte 20 is 4.
            EXPECT_LE(key[20], 3);
            EXPECT_EQ(key[21] | key[22] | key[23], 0);
            int bits = 0;
            for (const auto byte : key) bits += std::popcount(byte);
            EXPECT_GE(bits, 41);
        }
        // Both sides reach the same point because j * (k * G) = k * (j * G).
        const auto jk = band::ecdh::shared_secret(*j, band::ecdh::public_key(*k));
        const auto kj = band::ecdh::shared_secret(*k, band::ecdh::public_key(*j));
        ASSERT_TRUE(jk && kj);
        EXPECT_EQ(*jk, *kj);
    }
}

TEST(Ecdh, PeerKeysOffTheCurveGiveNothing) {
    const auto k = band::ecdh::generate_private_key();
    ASSERT_TRUE(k);
    // The all-zero point (0, 0) would need the curve's constant b to be zero, which it is not.
    EXPECT_FALSE(band::ecdh::shared_secret(*k, PublicKey{}));
    PublicKey flipped = band::ecdh::public_key(scalar_of(1));
    // Changes the lowest bit of y and keeps x. An x has two matching values, y and x + y, and a
    // single flipped bit would give the second just for x = 1.
    flipped[24] ^= 0x01;
    EXPECT_FALSE(band::ecdh::shared_secret(*k, flipped));
}

TEST(Ecdh, AZeroPrivateKeyAgreesOnNothing) {
    // The peer key is a good one, so the refusal comes from the scalar: zero times a point is
    // infinity, which has no coordinates to share.
    EXPECT_FALSE(band::ecdh::shared_secret(PrivateKey{}, band::ecdh::public_key(scalar_of(1))));
}

TEST(EcdhDeathTest, AKeyWhoseProductIsInfinityIsABrokenInvariant) {
    // The order of the base point: n * G is the point at infinity.
    const PrivateKey order = {0x33, 0x4c, 0x23, 0xa4, 0x12, 0x0c, 0xe7, 0x77, 0xfe, 0x92, 0x02, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    // public_key has no error to return, so it ends the process, and the check runs in a child
    // process that matches this text on its error output.
    EXPECT_DEATH(band::ecdh::public_key(order), "geçerli özel anahtar");
}

TEST(Ecdh, ThousandScalarsEqualOpenSsl) {
    for (int round = 0; round < 1000; ++round) {
        PrivateKey k{};
        ASSERT_TRUE(common::random_bytes(k));
        // Some of every width, down to a few bits: the ladder's start and its short scalars.
        const int width = 1 + round % 163;
        // Clears the bits from width up to 191. For width 10, byte 1 keeps its two lowest bits and
        // the bytes after it become zero. 1000 rounds go through the 163 widths at least six
        // times.
        for (int bit = width; bit < 192; ++bit) k[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
        // Narrow widths often leave nothing, at width 1 about every second time. Zero would give
        // infinity, for which there is no public key to compare.
        if (std::all_of(k.begin(), k.end(), [](auto b) { return b == 0; })) k[0] = 1;
        ASSERT_EQ(band::ecdh::public_key(k), openssl_public_key(k)) << "round " << round;
    }
}

TEST(Ecdh, AFailedRandomSourceIsAnErrorNotAWeakKey) {
    // The lambda limits the failing source to this one call; the object is gone before the
    // assertions run.
    const auto key = [] {
        band::testing::FailingRandom failing;
        return band::ecdh::generate_private_key();
    }();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text(), "OS CSPRNG kullanılamıyor: ECDH anahtarı üretilemedi");
}

}  // namespace
