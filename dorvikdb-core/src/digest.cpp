#include "digest.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace dorvikdb::detail {

namespace {

constexpr uint32_t SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int SHIFTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t load_le(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
        static_cast<uint32_t>(p[3]) << 24;
}

void store_le(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Step I of the 64: the four words turn one place each step, so the indices into `v` are constants.
template <std::size_t I>
inline void step(uint32_t (&v)[4], const uint32_t (&words)[16]) {
    constexpr std::size_t round = I / 16;
    uint32_t& a = v[(4 - I % 4) % 4];
    const uint32_t b = v[(5 - I % 4) % 4];
    const uint32_t c = v[(6 - I % 4) % 4];
    const uint32_t d = v[(7 - I % 4) % 4];
    uint32_t mix;
    std::size_t word;
    if constexpr (round == 0) {
        mix = d ^ (b & (c ^ d));
        word = I;
    } else if constexpr (round == 1) {
        mix = c ^ (d & (b ^ c));
        word = (5 * I + 1) % 16;
    } else if constexpr (round == 2) {
        mix = b ^ c ^ d;
        word = (3 * I + 5) % 16;
    } else {
        mix = c ^ (b | ~d);
        word = (7 * I) % 16;
    }
    a = b + std::rotl(a + mix + SINES[I] + words[word], SHIFTS[round][I % 4]);
}

template <std::size_t... I>
inline void all_steps(uint32_t (&v)[4], const uint32_t (&words)[16], std::index_sequence<I...>) {
    (step<I>(v, words), ...);
}

}  // namespace

void Md5::blocks(const unsigned char* data, std::size_t count) {
    for (std::size_t n = 0; n < count; ++n, data += 64) {
        uint32_t words[16];
        for (int i = 0; i < 16; ++i) words[i] = load_le(data + 4 * i);
        uint32_t v[4] = {state_[0], state_[1], state_[2], state_[3]};
        all_steps(v, words, std::make_index_sequence<64>{});
        for (int i = 0; i < 4; ++i) state_[i] += v[i];
    }
}

void Md5::update(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    length_ += size;
    if (pending_size_ > 0) {
        const std::size_t take = std::min(size, pending_.size() - pending_size_);
        std::memcpy(pending_.data() + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        size -= take;
        if (pending_size_ < pending_.size()) return;
        blocks(pending_.data(), 1);
        pending_size_ = 0;
    }
    blocks(p, size / 64);
    p += size / 64 * 64;
    size %= 64;
    if (size > 0) std::memcpy(pending_.data(), p, size);
    pending_size_ = size;
}

std::array<unsigned char, 16> Md5::finish() {
    const uint64_t bits = length_ * 8;
    // A 0x80 byte, zeros up to 8 bytes short of a block, then the length in bits.
    unsigned char tail[72] = {0x80};
    const std::size_t pad = (pending_size_ < 56 ? 56 : 120) - pending_size_;
    for (int i = 0; i < 8; ++i) tail[pad + i] = static_cast<unsigned char>(bits >> (8 * i));
    update(std::string_view(reinterpret_cast<const char*>(tail), pad + 8));
    std::array<unsigned char, 16> out{};
    for (int i = 0; i < 4; ++i) store_le(out.data() + 4 * i, state_[i]);
    return out;
}

std::string to_hex(const std::array<unsigned char, 16>& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    char text[32];
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    return std::string(text, sizeof text);
}

}  // namespace dorvikdb::detail
