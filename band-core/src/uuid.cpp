/*
 * Turns a UUID's bytes into 36-character hyphenated hex text and back, keeping the stored byte
 * order both ways.
 */
#include "band/uuid.hpp"

#include "common/hex.hpp"

namespace band {

std::string Uuid::to_string() const {
    std::string out;
    out.reserve(36);
    const std::span<const unsigned char> all(bytes.data(), bytes.size());
    std::size_t at = 0;
    // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where parse
    // demands them.
    for (const std::size_t group : {4, 2, 2, 2, 6}) {
        if (at > 0) out.push_back('-');
        common::append_hex(out, all.subspan(at, group));
        at += group;
    }
    return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // With four hyphens, this length leaves 32 digits, so `byte` needs no bounds check below.
    if (text.size() != 36) return std::nullopt;
    Uuid out;
    std::size_t byte = 0;
    int half = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (ch != '-') return std::nullopt;
            continue;
        }
        int v = -1;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        if (v < 0) return std::nullopt;
        // -1 marks no pending high digit, as 0 is a valid one; "a5" gives 10 << 4 | 5 = 0xa5.
        if (half < 0) {
            half = v;
        } else {
            out.bytes[byte++] = static_cast<std::uint8_t>(half << 4 | v);
            half = -1;
        }
    }
    return out;
}

}  // namespace band
