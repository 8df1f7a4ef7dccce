/*
 * Supplies random bytes and version 4 UUIDs built from them. Requests go to the replacement source
 * when one is set, otherwise to OpenSSL, and a failed fill becomes an error that the UUID
 * functions pass on.
 */
#include "common/random.hpp"

#include "common/hex.hpp"
#include "common/try.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <climits>
#include <string>

namespace common {

namespace {

struct OpenSslRandom final : RandomSource {
    bool fill(std::span<unsigned char> out) override {
        // RAND_bytes takes an int count: a larger request goes in parts.
        while (!out.empty()) {
            const std::size_t part = std::min<std::size_t>(out.size(), INT_MAX);
            // Only 1 means success. After a failure the earlier parts are already filled, so the
            // buffer must not be used.
            if (RAND_bytes(out.data(), static_cast<int>(part)) != 1) return false;
            out = out.subspan(part);
        }
        return true;
    }
};

// Null selects the system source. The pointer is not owned: a replacement has to outlive its use
// by every thread.
std::atomic<RandomSource*> replaced{nullptr};

using UuidBytes = std::array<unsigned char, 16>;

std::expected<UuidBytes, RandomError> uuid_v4_bytes() {
    UuidBytes bytes{};
    TRY(random_bytes(bytes));
    // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return bytes;
}

}  // namespace

RandomSource& system_random_source() {
    static OpenSslRandom source;
    return source;
}

// Returns the previous replacement, or null, so that it can be put back.
RandomSource* set_random_source(RandomSource* source) { return replaced.exchange(source); }

std::expected<void, RandomError> random_bytes(std::span<unsigned char> out) {
    RandomSource* source = replaced.load();
    return random_bytes(source ? *source : system_random_source(), out);
}

std::expected<void, RandomError> random_bytes(RandomSource& source, std::span<unsigned char> out) {
    if (!source.fill(out)) {
        std::string message = "the system random source failed";
        // OpenSSL says why when it was its generator; a test's source leaves the queue empty.
        if (const unsigned long code = ERR_get_error(); code != 0) {
            std::array<char, 256> text{};
            ERR_error_string_n(code, text.data(), text.size());
            message += std::string(": ") + text.data();
        }
        return std::unexpected(RandomError{std::move(message)});
    }
    return {};
}

std::expected<std::string, RandomError> random_uuid_hex() {
    TRY_ASSIGN(bytes, uuid_v4_bytes());
    return to_hex(bytes);
}

std::expected<std::string, RandomError> random_uuid_text() {
    TRY_ASSIGN(bytes, uuid_v4_bytes());
    const std::span<const unsigned char> all(bytes);
    std::string out;
    out.reserve(36);
    std::size_t at = 0;
    // Group sizes in bytes; each byte gives two digits, so 32 digits and four hyphens make the 36
    // reserved characters.
    for (const std::size_t group : {4, 2, 2, 2, 6}) {
        if (at > 0) out.push_back('-');
        append_hex(out, all.subspan(at, group));
        at += group;
    }
    return out;
}

}  // namespace common
