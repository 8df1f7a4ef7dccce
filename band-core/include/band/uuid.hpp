// 128-bit GATT UUIDs and the ones the wristband protocol uses. Bytes in text order: byte 0 is the first two
// digits of "0000xxxx-...".
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace band {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    auto operator<=>(const Uuid&) const = default;

    // The 36-character hyphenated lower-case form.
    std::string to_string() const;
    // Reads the hyphenated form in either letter case; nothing for anything else.
    static std::optional<Uuid> parse(std::string_view text);

    // `base` with `short_uuid` in the place of xxxx (bytes 2 and 3).
    static constexpr Uuid on_base(Uuid base, std::uint16_t short_uuid) {
        base.bytes[2] = static_cast<std::uint8_t>(short_uuid >> 8);
        base.bytes[3] = static_cast<std::uint8_t>(short_uuid & 0xFF);
        return base;
    }
};

namespace gatt {

// 0000xxxx-0000-1000-8000-00805f9b34fb
inline constexpr Uuid SIG_BASE{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
// 0000xxxx-0000-3512-2118-0009af100700: the band maker's own characteristics.
inline constexpr Uuid BAND_BASE{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x35, 0x12, 0x21, 0x18, 0x00, 0x09, 0xaf, 0x10, 0x07, 0x00}};

constexpr Uuid sig(std::uint16_t short_uuid) { return Uuid::on_base(SIG_BASE, short_uuid); }
constexpr Uuid band(std::uint16_t short_uuid) { return Uuid::on_base(BAND_BASE, short_uuid); }

inline constexpr Uuid NEW_ALERT = sig(0x2A46);
inline constexpr Uuid AUTH = band(0x0009);           // legacy authentication
inline constexpr Uuid DEVICE_EVENTS = band(0x0010);  // wearer's call reject and mute
inline constexpr Uuid CHUNKED_WRITE = band(0x0016);
inline constexpr Uuid CHUNKED_NOTIFY = band(0x0017);

// GATT characteristic property bits.
inline constexpr std::uint8_t PROP_BROADCAST = 0x01;
inline constexpr std::uint8_t PROP_READ = 0x02;
inline constexpr std::uint8_t PROP_WRITE_WITHOUT_RESPONSE = 0x04;
inline constexpr std::uint8_t PROP_WRITE = 0x08;
inline constexpr std::uint8_t PROP_NOTIFY = 0x10;
inline constexpr std::uint8_t PROP_INDICATE = 0x20;
inline constexpr std::uint8_t PROP_SIGNED_WRITE = 0x40;
inline constexpr std::uint8_t PROP_EXTENDED = 0x80;

}  // namespace gatt

}  // namespace band
