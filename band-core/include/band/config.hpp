// The gateway's configuration file: the bands it serves, with their addresses and keys. Read once at start,
// never written; the records read objects only, ignore members they do not name and refuse one named twice.
#pragma once

#include "band/auth.hpp"
#include "band/error.hpp"

#include "common/record.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace band {

constexpr auto json_texts(std::type_identity<BandProtocol>) {
    using common::json::EnumText;
    return std::array{EnumText{BandProtocol::huami2021, "huami2021"}, EnumText{BandProtocol::legacy, "legacy"}};
}

inline constexpr std::string_view DEFAULT_BIND = "127.0.0.1:8787";

struct HttpConfig {
    std::string bind{DEFAULT_BIND};

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<HttpConfig>("HttpConfig", defaulted("bind", &HttpConfig::bind, DEFAULT_BIND))
            .with(common::json::Form::object);
    }
};

// One band. `auth_key_hex` is a secret: it goes into no log line, diagnostic or error text.
struct BandDevice {
    std::string id;
    std::string label;
    std::string address;
    std::optional<std::string> mac;
    std::string auth_key_hex;
    std::uint8_t auth_flags = 0;
    BandProtocol protocol = BandProtocol::huami2021;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<BandDevice>(
                   "BandDevice", required("id", &BandDevice::id), required("label", &BandDevice::label),
                   required("address", &BandDevice::address), optional("mac", &BandDevice::mac),
                   required("auth_key_hex", &BandDevice::auth_key_hex), defaulted("auth_flags", &BandDevice::auth_flags),
                   defaulted("protocol", &BandDevice::protocol, BandProtocol::huami2021))
            .with(common::json::Form::object);
    }
};

struct Config {
    std::optional<HttpConfig> http;
    std::vector<BandDevice> bands;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<Config>("Config", optional("http", &Config::http),
                                            required("bands", &Config::bands))
            .with(common::json::Form::object);
    }
};

// The file as UTF-8 JSON text. Errors: "<path> okunamadı — …" over the system's error (or the UTF-8 one), and
// "<path> geçersiz JSON" over the reader's text with its line and column.
Result<Config> load_band_config(const std::filesystem::path& path);
// The same decoding of text already read; `path` only names it in the error.
Result<Config> parse_band_config(std::string_view text, const std::filesystem::path& path);

// Pairs of two bytes from the start, high digit first; "+x" reads as the single digit x. The first bad pair
// (a lone last byte, a byte outside the digits, one of a multi-byte character) gives "invalid digit found in
// string".
std::expected<std::vector<std::uint8_t>, std::string> parse_hex(std::string_view text);

// The band's 16-byte key from `auth_key_hex`: trimmed, every leading "0x" removed, then decoded. The errors
// name the band's id and never the key.
Result<AuthKey> parse_auth_key(const BandDevice& band);

}  // namespace band
