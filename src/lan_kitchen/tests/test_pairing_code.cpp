// The kitchen pairing code: its characters, its display form, its lifetime, and a failing random source.
#include "common/random.hpp"
#include "common/time.hpp"
#include "lan_kitchen/kitchen_registry.hpp"
#include "lan_kitchen/pairing_code.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>

namespace pairing_code_test {

using namespace tezgaro::lan_kitchen;

constexpr int64_t T0 = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// Gives the bytes it holds, over and over; fails when told to.
struct ScriptedSource : common::RandomSource {
    std::string bytes;
    bool failing = false;
    // Wraps round when more bytes are asked for than it holds, so bytes must not be empty when a
    // draw happens. A failure returns before out is touched.
    bool fill(std::span<unsigned char> out) override {
        if (failing) return false;
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i % bytes.size()]);
        return true;
    }
};

// Installs a source for one scope and puts the previous one back, even when an ASSERT leaves the
// test early. Declare it after its source, so that the source is destroyed last.
class SourceInPlace {
public:
    explicit SourceInPlace(common::RandomSource& source) : previous_(common::set_random_source(&source)) {}
    ~SourceInPlace() { common::set_random_source(previous_); }

private:
    common::RandomSource* previous_;
};

// 10,000 codes of eight characters make 80,000 draws, about 2,500 for each of the 32 letters, so a
// letter missing from the set means it cannot be drawn, not bad luck.
TEST(PairingCode, TenThousandCodesUseTheWholeAlphabetAndNeverLookAlikes) {
    std::set<char> seen;
    KitchenRegistry registry;
    for (int i = 0; i < 10'000; ++i) {
        auto code = registry.issue_pairing_code(T0);
        ASSERT_TRUE(code);
        const std::string shown = code->display();
        ASSERT_EQ(shown.size(), 9u);
        ASSERT_EQ(shown[4], '-') << shown;
        ASSERT_EQ(code->code.size(), PAIRING_CODE_LENGTH);
        for (char c : code->code) {
            ASSERT_NE(PAIRING_CODE_ALPHABET.find(c), std::string_view::npos) << shown;
            seen.insert(c);
        }
        EXPECT_EQ(shown.find_first_of("01IO"), std::string::npos) << shown;
    }
    EXPECT_EQ(seen.size(), 32u);
}

TEST(PairingCode, TheLowFiveBitsOfEachByteIndexTheAlphabet) {
    ScriptedSource source;
    // The length is given because the first byte is zero and would end a plain literal. Masked to
    // five bits the bytes are 0, 31, 0, 31, 9, 30, 7 and 8; 0x20 and 0x00 thus both give the
    // letter 2.
    source.bytes = std::string("\x00\x1f\x20\xff\x49\x9e\x07\x08", 8);
    SourceInPlace in_place(source);
    auto code = draw_pairing_code(T0);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->code, "2Z2ZBY9A");
    EXPECT_EQ(code->display(), "2Z2Z-BY9A");
    EXPECT_EQ(code->expiresAt, T0 + 600'000);
    EXPECT_EQ(common::format_rfc3339_ms(code->expiresAt), "2026-01-01T00:10:00.000Z");
    // The expiry stops at the largest int64_t, where adding ten minutes would overflow.
    EXPECT_EQ(draw_pairing_code(std::numeric_limits<int64_t>::max())->expiresAt, std::numeric_limits<int64_t>::max());
}

// The expiry instant itself is already outside: the last valid millisecond is T0 + 599,999.
TEST(PairingCode, ValidOnlyBeforeItsExpiry) {
    const KitchenPairingCode code{.code = "ABCDEFGH", .expiresAt = T0 + 600'000};
    EXPECT_TRUE(code.is_valid_at(T0));
    EXPECT_TRUE(code.is_valid_at(T0 + 599'999));
    EXPECT_FALSE(code.is_valid_at(T0 + 600'000));
    EXPECT_FALSE(code.is_valid_at(T0 + 600'001));
}

// Eight bytes of 1 pick the second letter, 3, eight times. The expiry counts from the second call,
// at T0 + 5.
TEST(PairingCode, ANewCodeReplacesTheOldOneAtOnce) {
    ScriptedSource source;
    SourceInPlace in_place(source);
    KitchenRegistry registry;
    source.bytes = std::string(8, '\x00');
    ASSERT_TRUE(registry.issue_pairing_code(T0));
    source.bytes = std::string(8, '\x01');
    ASSERT_TRUE(registry.issue_pairing_code(T0 + 5));
    ASSERT_TRUE(registry.pairing_code());
    EXPECT_EQ(registry.pairing_code()->code, "33333333");
    EXPECT_EQ(registry.pairing_code()->expiresAt, T0 + 5 + 600'000);
    registry.clear_pairing_code();
    EXPECT_FALSE(registry.pairing_code());
}

// The single byte is repeated for all eight characters. After the failed draw both code and expiry
// are still those of T0, not T0 + 600,005.
TEST(PairingCode, AFailedDrawKeepsTheOldCode) {
    ScriptedSource source;
    source.bytes = "\x02";
    SourceInPlace in_place(source);
    KitchenRegistry registry;
    ASSERT_TRUE(registry.issue_pairing_code(T0));
    source.failing = true;
    EXPECT_FALSE(registry.issue_pairing_code(T0 + 5));
    ASSERT_TRUE(registry.pairing_code());
    EXPECT_EQ(registry.pairing_code()->code, "44444444");
    EXPECT_EQ(registry.pairing_code()->expiresAt, T0 + 600'000);
}

}  // namespace pairing_code_test
