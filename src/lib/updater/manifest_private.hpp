// The feed's manifest, {"version","notes","url","size","signature"}, and the version rule of the offer: three
// dot-separated numbers of 1 to 6 digits, blanks around the text ignored; anything else is not comparable.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lib::updater {

using Version = std::array<uint32_t, 3>;

std::optional<Version> parse_version(std::string_view text);

// Whether `offered` is newer than `installed`; false when either cannot be compared.
bool is_newer(std::string_view offered, std::string_view installed);

struct Manifest {
    std::string version;  // as the feed wrote it, blanks removed
    std::string notes;    // empty when none
    std::string url;      // https only
    uint64_t size = 0;    // of the artifact, in bytes; at least 1
    std::string signature;  // the detached signature's text
};

// The manifest, or what is wrong with it (in Turkish).
std::expected<Manifest, std::string> parse_manifest(std::string_view json);

// The feed address with {{target}} and {{arch}} filled in.
std::string feed_url(std::string_view endpoint, std::string_view target, std::string_view arch);

// This platform's artifact and this machine's architecture (as uname names it).
inline constexpr std::string_view UPDATE_TARGET = "linux";
std::string machine_arch();

}  // namespace tezgaro::lib::updater
