/*
 * Reads the band configuration from a JSON file and turns a device's key text into a fixed-size
 * binary key. Loading reads the bytes, checks their encoding and decodes them, stopping at the
 * first failure with a message that names the path. Key text is parsed by a separate call that the
 * load path does not make, so a malformed key is reported per device.
 */
#include "band/config.hpp"

#include "band/texts.hpp"

#include "common/file.hpp"
#include "common/text.hpp"

#include <algorithm>

namespace band {

namespace {

std::optional<unsigned> digit(unsigned char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return std::nullopt;
}

}  // namespace

Result<Config> parse_band_config(std::string_view text, const std::filesystem::path& path) {
    auto config = common::json::decode<Config>(text);
    if (!config) {
        return fail(band::text(Text::config_invalid, path.string()), Error{config.error().text(), {}});
    }
    return std::move(*config);
}

Result<Config> load_band_config(const std::filesystem::path& path) {
    auto bytes = common::read_file(path);
    if (!bytes) return fail(text(Text::config_unreadable, path.string()), Error{bytes.error().code.message(), {}});
    // Checked before decoding, so badly encoded bytes are reported as an unreadable file with
    // their own cause, not as a JSON error.
    if (!common::is_valid_utf8(*bytes)) {
        return fail(text(Text::config_unreadable, path.string()), Error{std::string(text(Text::config_not_utf8)), {}});
    }
    return parse_band_config(*bytes, path);
}

std::expected<std::vector<std::uint8_t>, std::string> parse_hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    const auto invalid = [] { return std::unexpected(std::string(band::text(Text::hex_invalid_digit))); };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // A lone last digit is rejected before text[i + 1] is read. Empty text skips the loop and
        // gives an empty vector.
        if (i + 1 >= text.size()) return invalid();
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(text[i + 1]);
        const auto low = digit(b);
        if (!low) return invalid();
        // A plus sign in the high place counts as zero, so "+7" gives 0x07; in the low place it is
        // an invalid digit.
        if (a == '+') {
            out.push_back(static_cast<std::uint8_t>(*low));
            continue;
        }
        const auto high = digit(a);
        if (!high) return invalid();
        out.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return out;
}

Result<AuthKey> parse_auth_key(const BandDevice& band) {
    std::string_view hex = common::trim(band.auth_key_hex);
    while (hex.starts_with("0x")) hex.remove_prefix(2);
    const auto invalid = [&](std::string cause) {
        return fail(text(Text::key_invalid_hex, band.id), Error{std::move(cause), {}});
    };
    // Tested ahead of parse_hex, which would report an odd count as an invalid digit.
    if (hex.size() % 2 != 0) return invalid(std::string(text(Text::hex_odd_length)));
    auto bytes = parse_hex(hex);
    if (!bytes) return invalid(std::move(bytes.error()));
    // Must precede the copy, which writes as many bytes as were parsed into a fixed-size array.
    if (bytes->size() != AuthKey{}.size()) return fail(text(Text::key_length, band.id, bytes->size()));
    AuthKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

}  // namespace band
