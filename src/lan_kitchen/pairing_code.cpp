/*
 * Draws the pairing code from random bytes, sets its expiry and formats it for display.
 */
#include "lan_kitchen/pairing_code.hpp"

#include "common/try.hpp"

#include <array>

namespace tezgaro::lan_kitchen {

namespace {

constexpr size_t DISPLAY_GROUP = 4;

// Clamps instead of overflowing, so a huge `now` gives the largest expiry, not a negative one.
int64_t saturating_add(int64_t a, int64_t b) {
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? (b < 0 ? INT64_MIN : INT64_MAX) : sum;
}

}  // namespace

std::string KitchenPairingCode::display() const {
    // A code too short for a second group is shown without a hyphen.
    if (code.size() <= DISPLAY_GROUP) return code;
    return code.substr(0, DISPLAY_GROUP) + "-" + code.substr(DISPLAY_GROUP);
}

std::expected<KitchenPairingCode, common::RandomError> draw_pairing_code(int64_t now) {
    std::array<unsigned char, PAIRING_CODE_LENGTH> bytes{};
    TRY(common::random_bytes(bytes));
    KitchenPairingCode drawn{.expiresAt = saturating_add(now, PAIRING_CODE_LIFETIME_MS)};
    // Byte 0xE9 gives index 9, "B". As 256 is a multiple of 32, every character is equally likely.
    for (unsigned char byte : bytes) drawn.code.push_back(PAIRING_CODE_ALPHABET[byte & 0x1F]);
    return drawn;
}

}  // namespace tezgaro::lan_kitchen
