/*
 * Hashes byte strings under a secret key with SipHash-2-4, to 64 or 128 bits. Both forms go
 * through absorb, which seeds a State from the key and mixes the message in as 8-byte words;
 * finish then folds the state into a result. The state is local to each call, so calls share
 * nothing but the key they are given.
 */
#include "common/siphash.hpp"

#include "common/random.hpp"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace common {

namespace {

struct State {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void compress(uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    uint64_t finish(uint64_t mark) {
        v2 ^= mark;
        for (int i = 0; i < 4; ++i) round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

uint64_t little_endian(const char* p, std::size_t n) {
    uint64_t value = 0;
    // Without the step through unsigned char, a byte from 0x80 up could be sign-extended and set
    // all the higher bytes.
    for (std::size_t i = 0; i < n; ++i) value |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return value;
}

State absorb(const SipKey& key, std::string_view bytes, bool wide) {
    State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
            key.k1 ^ 0x7465646279746573ULL};
    if (wide) s.v1 ^= 0xee;
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) s.compress(little_endian(bytes.data() + at, 8));
    // The last word holds the 0 to 7 left-over bytes with the size modulo 256 on top, so "abc"
    // gives 0x0300000000636261. Empty input gets this word too.
    s.compress(little_endian(bytes.data() + whole, bytes.size() - whole) | (uint64_t(bytes.size()) << 56));
    return s;
}

}  // namespace

SipKey random_sip_key() {
    std::array<unsigned char, 16> bytes{};
    if (!random_bytes(bytes)) throw std::runtime_error("no random source for a hash key");
    SipKey key;
    std::memcpy(&key.k0, bytes.data(), 8);
    std::memcpy(&key.k1, bytes.data() + 8, 8);
    return key;
}

uint64_t siphash64(const SipKey& key, std::string_view bytes) { return absorb(key, bytes, false).finish(0xff); }

std::array<uint64_t, 2> siphash128(const SipKey& key, std::string_view bytes) {
    State s = absorb(key, bytes, true);
    const uint64_t first = s.finish(0xee);
    // Goes on from the state that finish left, so the first half must be taken before this.
    s.v1 ^= 0xdd;
    for (int i = 0; i < 4; ++i) s.round();
    return {first, s.v0 ^ s.v1 ^ s.v2 ^ s.v3};
}

}  // namespace common
