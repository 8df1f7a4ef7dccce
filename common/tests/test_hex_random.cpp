// Hex text, digests, random bytes and random ids, with a failing random source.
#include "common/hex.hpp"
#include "common/random.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

TEST(Hex, TwoDigitsAByteInEitherCase) {
    EXPECT_EQ(common::to_hex(std::string_view("")), "");
    EXPECT_EQ(common::to_hex(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(common::to_hex(std::string_view("\x00\x0f\xa5\xff", 4), common::HexCase::upper), "000FA5FF");
    std::string out = "x:";
    const unsigned char bytes[] = {0xde, 0xad};
    common::append_hex(out, bytes);
    EXPECT_EQ(out, "x:dead");
}

TEST(Hex, DigestsOfKnownTexts) {
    EXPECT_EQ(common::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(common::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(common::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(common::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// A source that has run dry, put in place for one test.
struct FailingSource : common::RandomSource {
    bool fill(std::span<unsigned char>) override { return false; }
};

struct ScopedSource {
    explicit ScopedSource(common::RandomSource* source) : previous(common::set_random_source(source)) {}
    ~ScopedSource() { common::set_random_source(previous); }
    common::RandomSource* previous;
};

TEST(RandomIds, Version4InBothForms) {
    const std::regex hex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    const std::regex text("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto a = common::random_uuid_hex();
        auto b = common::random_uuid_text();
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(std::regex_match(*a, hex)) << *a;
        EXPECT_TRUE(std::regex_match(*b, text)) << *b;
        seen.insert(*a);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(RandomIds, AFailingSourceIsAnErrorNeverAnId) {
    FailingSource dry;
    {
        ScopedSource scoped(&dry);
        unsigned char bytes[8];
        auto filled = common::random_bytes(bytes);
        ASSERT_FALSE(filled);
        EXPECT_EQ(filled.error().message, "the system random source failed");
        EXPECT_FALSE(common::random_uuid_hex());
        EXPECT_FALSE(common::random_uuid_text());
    }
    EXPECT_TRUE(common::random_uuid_hex());  // the system's source is back
}

}  // namespace
