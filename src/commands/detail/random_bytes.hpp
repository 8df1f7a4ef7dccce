// The operating system's secure random source behind an interface, so that a test can make it fail. Kept here
// until the shared one of the common layer replaces it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tezgaro::commands::detail {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills every byte, or answers the source's error text.
    virtual std::expected<void, std::string> fill(std::span<uint8_t> out) = 0;
};

// OpenSSL's generator, seeded from the operating system.
RandomSource& os_random_source();

}  // namespace tezgaro::commands::detail
