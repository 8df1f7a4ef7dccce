// sect163r2 over GF(2^163) with f(x) = x^163 + x^7 + x^6 + x^3 + 1. Elements are three 64-bit words, least
// significant first. Scalar multiplication is the x-only Montgomery ladder in projective coordinates with
// the affine y recovered at the end: one inversion per product instead of one per step.
#include "band/ecdh.hpp"

#include "band/texts.hpp"

#include "common/random.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace band::ecdh {

namespace {

using Word = std::uint64_t;

struct Fe {
    Word w[3] = {0, 0, 0};
    bool is_zero() const { return (w[0] | w[1] | w[2]) == 0; }
    bool operator==(const Fe&) const = default;
};

constexpr Word TOP_MASK = (Word{1} << 35) - 1;  // bits 128..162 live in w[2]

Fe add(const Fe& a, const Fe& b) { return {{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2]}}; }

// Carry-less 64 x 64 -> 128 bits with a 4-bit window.
void mul_1x1(Word a, Word b, Word& hi, Word& lo) {
    // Bits 61..63 of a do not fit the window table's shifts: handled apart.
    const Word a1 = a & 0x1FFFFFFFFFFFFFFFULL;
    Word table[16];
    table[0] = 0;
    table[1] = a1;
    table[2] = a1 << 1;
    table[3] = table[2] ^ a1;
    table[4] = a1 << 2;
    table[5] = table[4] ^ a1;
    table[6] = table[4] ^ table[2];
    table[7] = table[6] ^ a1;
    for (int i = 8; i < 16; ++i) table[i] = table[i - 8] ^ (a1 << 3);
    Word l = table[b & 15];
    Word h = 0;
    for (int shift = 4; shift < 64; shift += 4) {
        const Word t = table[(b >> shift) & 15];
        l ^= t << shift;
        h ^= t >> (64 - shift);
    }
    for (int bit = 61; bit < 64; ++bit) {
        if ((a >> bit) & 1) {
            l ^= b << bit;
            h ^= b >> (64 - bit);
        }
    }
    hi = h;
    lo = l;
}

// Reduces a product of up to six words modulo f.
Fe reduce(Word c[6]) {
    for (int i = 5; i >= 3; --i) {
        const Word t = c[i];
        c[i] = 0;
        // x^(64 i) = x^(64 i - 163) * x^163, and x^163 = x^7 + x^6 + x^3 + 1.
        for (const int s : {0, 3, 6, 7}) {
            const int offset = 64 * i - 163 + s;
            const int word = offset / 64;
            const int bit = offset % 64;
            c[word] ^= t << bit;
            if (bit != 0) c[word + 1] ^= t >> (64 - bit);
        }
    }
    const Word t = c[2] >> 35;
    c[2] &= TOP_MASK;
    c[0] ^= t ^ (t << 3) ^ (t << 6) ^ (t << 7);
    return {{c[0], c[1], c[2]}};
}

Fe mul(const Fe& a, const Fe& b) {
    Word c[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            Word hi = 0;
            Word lo = 0;
            mul_1x1(a.w[i], b.w[j], hi, lo);
            c[i + j] ^= lo;
            c[i + j + 1] ^= hi;
        }
    }
    return reduce(c);
}

// Spreads 32 bits onto the even bits of 64.
Word spread(std::uint32_t v) {
    Word x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFULL;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFULL;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0FULL;
    x = (x | (x << 2)) & 0x3333333333333333ULL;
    x = (x | (x << 1)) & 0x5555555555555555ULL;
    return x;
}

Fe square(const Fe& a) {
    Word c[6];
    for (int i = 0; i < 3; ++i) {
        c[2 * i] = spread(static_cast<std::uint32_t>(a.w[i]));
        c[2 * i + 1] = spread(static_cast<std::uint32_t>(a.w[i] >> 32));
    }
    return reduce(c);
}

Fe square_n(Fe a, int n) {
    for (int i = 0; i < n; ++i) a = square(a);
    return a;
}

// a^(2^163 - 2) = a^-1, by the chain a^(2^k - 1) for k = 1, 2, 4, ..., 128, 160, 162.
Fe invert(const Fe& a) {
    Fe b1 = a;
    Fe b2 = mul(square_n(b1, 1), b1);
    Fe b4 = mul(square_n(b2, 2), b2);
    Fe b8 = mul(square_n(b4, 4), b4);
    Fe b16 = mul(square_n(b8, 8), b8);
    Fe b32 = mul(square_n(b16, 16), b16);
    Fe b64 = mul(square_n(b32, 32), b32);
    Fe b128 = mul(square_n(b64, 64), b64);
    Fe b160 = mul(square_n(b128, 32), b32);
    Fe b162 = mul(square_n(b160, 2), b2);
    return square(b162);
}

Fe from_bytes(std::span<const std::uint8_t, 24> in) {
    Fe out;
    for (int i = 0; i < 24; ++i) out.w[i / 8] |= Word{in[i]} << (8 * (i % 8));
    return out;
}

void to_bytes(const Fe& a, std::span<std::uint8_t, 24> out) {
    for (int i = 0; i < 24; ++i) out[i] = static_cast<std::uint8_t>(a.w[i / 8] >> (8 * (i % 8)));
}

// Bits 163..191 of an outside value, read modulo f as the arithmetic reads them.
Fe reduced(const Fe& a) {
    Word c[6] = {a.w[0], a.w[1], a.w[2], 0, 0, 0};
    return reduce(c);
}

// The curve's published parameters (SEC 2).
struct Params {
    Fe b;
    Fe gx;
    Fe gy;
};

Fe fe_hex(const char* text) {
    // Big-endian hex of 42 digits.
    Fe out;
    int bit = 0;
    for (const char* p = text + std::char_traits<char>::length(text); p != text;) {
        --p;
        const char ch = *p;
        const Word v = (ch >= '0' && ch <= '9') ? Word(ch - '0') : Word((ch | 0x20) - 'a' + 10);
        out.w[bit / 64] |= v << (bit % 64);
        bit += 4;
    }
    return out;
}

const Params& params() {
    static const Params p{
        fe_hex("020a601907b8c953ca1481eb10512f78744a3205fd"),
        fe_hex("03f0eba16286a2d57ea0991168d4994637e8343e36"),
        fe_hex("00d51fbc6c71a0094fa2cdd545b11c5c0c797324f1"),
    };
    return p;
}

struct Affine {
    Fe x;
    Fe y;
};

// y^2 + xy = x^3 + x^2 + b
bool on_curve(const Affine& p) {
    const Fe x2 = square(p.x);
    const Fe lhs = add(square(p.y), mul(p.x, p.y));
    const Fe rhs = add(add(mul(x2, p.x), x2), params().b);
    return lhs == rhs;
}

int top_bit(std::span<const std::uint8_t, 24> k) {
    for (int i = 23; i >= 0; --i) {
        if (k[i] != 0) return 8 * i + (7 - std::countl_zero(k[i]));
    }
    return -1;
}

bool bit_of(std::span<const std::uint8_t, 24> k, int i) { return (k[i / 8] >> (i % 8)) & 1; }

// k * p for a point p on the curve; nothing for the point at infinity.
std::optional<Affine> multiply(std::span<const std::uint8_t, 24> k, const Affine& p) {
    const int top = top_bit(k);
    if (top < 0) return std::nullopt;
    if (p.x.is_zero()) {
        // (0, sqrt(b)) has order 2.
        if (bit_of(k, 0)) return p;
        return std::nullopt;
    }
    const Fe& x = p.x;
    const Fe& b = params().b;
    Fe x1 = x;
    Fe z1{{1, 0, 0}};
    Fe z2 = square(x);
    Fe x2 = add(square(z2), b);
    // Differential addition (difference p) into (xa, za); doubling of (xd, zd).
    auto madd = [&x](Fe& xa, Fe& za, const Fe& xb, const Fe& zb) {
        const Fe t1 = mul(xa, zb);
        const Fe t2 = mul(za, xb);
        za = square(add(t1, t2));
        xa = add(mul(x, za), mul(t1, t2));
    };
    auto mdouble = [&b](Fe& xd, Fe& zd) {
        const Fe xs = square(xd);
        const Fe zs = square(zd);
        zd = mul(xs, zs);
        xd = add(square(xs), mul(b, square(zs)));
    };
    for (int i = top - 1; i >= 0; --i) {
        if (bit_of(k, i)) {
            madd(x1, z1, x2, z2);
            mdouble(x2, z2);
        } else {
            madd(x2, z2, x1, z1);
            mdouble(x1, z1);
        }
    }
    if (z1.is_zero()) return std::nullopt;
    if (z2.is_zero()) return Affine{x, add(x, p.y)};
    // y recovery from k p = (x1 : z1) and (k + 1) p = (x2 : z2).
    const Fe t3 = mul(z1, z2);
    const Fe inv = invert(mul(x, t3));
    const Fe a = add(x1, mul(x, z1));
    const Fe c = add(x2, mul(x, z2));
    const Fe d = add(square(x), p.y);
    const Fe num = add(mul(a, c), mul(d, t3));
    // x3 = x1 / z1 = x1 * z2 * x / (x z1 z2)
    const Fe x3 = mul(mul(x1, mul(z2, x)), inv);
    // y3 = (x + x3) * num / (x z1 z2) + y
    const Fe y3 = add(mul(mul(add(x, x3), num), inv), p.y);
    return Affine{x3, y3};
}

int popcount(const PrivateKey& k) {
    int n = 0;
    for (const auto byte : k) n += std::popcount(byte);
    return n;
}

}  // namespace

Result<PrivateKey> generate_private_key() {
    for (;;) {
        PrivateKey key{};
        if (!common::random_bytes(key)) return fail(std::string(text(Text::csprng_unavailable)));
        key[20] &= 0x03;
        key[21] = key[22] = key[23] = 0;
        if (popcount(key) > 40) return key;
    }
}

PublicKey public_key(const PrivateKey& key) {
    const auto& p = params();
    const auto product = multiply(key, Affine{p.gx, p.gy});
    if (!product) {
        std::fprintf(stderr, "band::ecdh: %s\n", text(Text::invalid_private_key).data());
        std::abort();
    }
    PublicKey out{};
    to_bytes(product->x, std::span<std::uint8_t, 24>(out.data(), 24));
    to_bytes(product->y, std::span<std::uint8_t, 24>(out.data() + 24, 24));
    return out;
}

std::optional<SharedSecret> shared_secret(const PrivateKey& key, const PublicKey& peer) {
    const Affine p{reduced(from_bytes(std::span<const std::uint8_t, 24>(peer.data(), 24))),
                   reduced(from_bytes(std::span<const std::uint8_t, 24>(peer.data() + 24, 24)))};
    // The equation is the only check of a peer's key.
    if (!on_curve(p)) return std::nullopt;
    const auto product = multiply(key, p);
    if (!product) return std::nullopt;
    SharedSecret out{};
    to_bytes(product->x, std::span<std::uint8_t, 24>(out.data(), 24));
    to_bytes(product->y, std::span<std::uint8_t, 24>(out.data() + 24, 24));
    return out;
}

}  // namespace band::ecdh
