// What pairing and check-in share: the terminal key a request presents, a new key, and the stored form of the
// app version a satellite reports.
#pragma once

#include "common/random.hpp"

#include <dorvikdb/server/http.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lan_terminals {

inline constexpr size_t TERMINAL_KEY_BYTES = 32;
inline constexpr size_t APP_VERSION_MAX = 40;

// `X-Pairing-Key` as it stands, else what follows "Bearer " in `Authorization`; only values of tab and
// printable ASCII count. May be the empty text. A view into `headers`: the key is not copied.
std::optional<std::string_view> read_pairing_key(const dorvikdb::server::Headers& headers);

// 32 bytes of the system's random source as 64 lower-case hex digits. The key is handed out once and kept
// only as its digest.
std::expected<std::string, common::RandomError> generate_terminal_key();

// Trimmed, then only "!" to "~" kept, at most 40 of them; none when nothing is left.
std::optional<std::string> clean_app_version(std::optional<std::string_view> version);

}  // namespace tezgaro::lan_terminals
