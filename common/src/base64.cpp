/*
 * Turns bytes into base64 and back, in the standard alphabet with padding and the URL alphabet
 * without it. Both encoders share one routine; both decoders share one loop over a reverse table
 * built at compile time. Decoding ends at the first fault with an error and gives no partial
 * result.
 */
#include "common/base64.hpp"

#include <array>
#include <cstdint>

namespace common {

namespace {

constexpr std::string_view STANDARD_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> reverse(std::string_view alphabet) {
    std::array<int8_t, 256> table{};
    // Zero is the value of the letter A, so bytes outside the alphabet need a mark of their own.
    for (auto& entry : table) entry = -1;
    for (size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}

constexpr auto STANDARD_REVERSE = reverse(STANDARD_ALPHABET);
constexpr auto URL_REVERSE = reverse(URL_ALPHABET);

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Through unsigned char first: a negative char would otherwise spread its sign bits over the
    // rest of the group.
    const auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out.push_back(alphabet[group >> 18 & 63]);
        out.push_back(alphabet[group >> 12 & 63]);
        out.push_back(alphabet[group >> 6 & 63]);
        out.push_back(alphabet[group & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The single byte M (0x4D) gives the group 0x4D0000, whose top two indexes are 19 and 16:
        // TQ, then two padding signs.
        const uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out.push_back(alphabet[group >> 18 & 63]);
        out.push_back(alphabet[group >> 12 & 63]);
        if (rest == 2) out.push_back(alphabet[group >> 6 & 63]);
        if (pad) out.append(rest == 2 ? "=" : "==");
    }
    return out;
}

// `text` without padding; its length mod 4 is 0, 2 or 3.
std::expected<std::string, Base64Error> decode_body(std::string_view text, const std::array<int8_t, 256>& table,
                                                    Base64Decoding options = {}) {
    // One character left over carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::unexpected(Base64Error{"invalid base64 length"});
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        const int8_t v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::unexpected(Base64Error{"invalid base64 character"});
        // Old bits are never cleared: they shift out at the top, and only the low `bits` bits
        // still count.
        group = group << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>(group >> bits & 0xFF));
        }
    }
    // QQ decodes to the letter A with four zero bits left. QR would give the same byte but leaves
    // 0001, so it is refused unless the option allows it.
    if (!options.allow_nonzero_trailing_bits && (group & ((1u << bits) - 1)) != 0)
        return std::unexpected(Base64Error{"non-zero trailing base64 bits"});
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, STANDARD_ALPHABET, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, URL_ALPHABET, false); }

std::expected<std::string, Base64Error> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected(Base64Error{"invalid base64 length"});
    // At most two signs are taken off; a third stays in the text and fails as an invalid
    // character.
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return decode_body(text.substr(0, text.size() - padding), STANDARD_REVERSE);
}

std::expected<std::string, Base64Error> base64url_decode(std::string_view text, Base64Decoding options) {
    // Padding is not stripped here, so an equals sign is refused as an invalid character.
    return decode_body(text, URL_REVERSE, options);
}

}  // namespace common
