// The one short code with which a kitchen display pairs: eight characters of an alphabet without 0, 1, I and O,
// shown as "XXXX-XXXX", valid for ten minutes, kept only in memory.
#pragma once

#include "common/random.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tezgaro::lan_kitchen {

inline constexpr std::string_view PAIRING_CODE_ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
static_assert(PAIRING_CODE_ALPHABET.size() == 32, "a code character is the low five bits of a random byte");
inline constexpr size_t PAIRING_CODE_LENGTH = 8;
inline constexpr int64_t PAIRING_CODE_LIFETIME_MS = 600'000;

struct KitchenPairingCode {
    std::string code;       // the eight characters, without the hyphen
    int64_t expiresAt = 0;  // epoch ms; refused from this instant on

    bool is_valid_at(int64_t now) const { return now < expiresAt; }
    // "XXXX-XXXX"
    std::string display() const;
};

// A fresh code from the system's random source, valid until now + 10 minutes.
std::expected<KitchenPairingCode, common::RandomError> draw_pairing_code(int64_t now);

}  // namespace tezgaro::lan_kitchen
