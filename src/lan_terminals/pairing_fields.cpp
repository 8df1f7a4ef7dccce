/*
 * Reads the presented key from the headers, makes new keys and cleans the reported app version,
 * keeping no state between calls.
 */
#include "lan_terminals/pairing_fields.hpp"

#include "common/hex.hpp"
#include "common/text.hpp"
#include "common/try.hpp"

#include <array>

namespace tezgaro::lan_terminals {

namespace {

constexpr std::string_view BEARER = "Bearer ";

}  // namespace

std::optional<std::string_view> read_pairing_key(const dorvikdb::server::Headers& headers) {
    using dorvikdb::server::is_visible_header_value;
    // A value with other characters is passed over, not refused, so `Authorization` still gets its
    // turn.
    if (auto key = headers.get("X-Pairing-Key"); key && is_visible_header_value(*key)) return *key;
    if (auto authorization = headers.get("Authorization");
        authorization && is_visible_header_value(*authorization) && authorization->starts_with(BEARER))
        return authorization->substr(BEARER.size());
    return std::nullopt;
}

std::expected<std::string, common::RandomError> generate_terminal_key() {
    std::array<unsigned char, TERMINAL_KEY_BYTES> bytes{};
    // A failing random source returns its error from here, so no key is ever made from the zeroed
    // buffer.
    TRY(common::random_bytes(bytes));
    return common::to_hex(bytes);
}

std::optional<std::string> clean_app_version(std::optional<std::string_view> version) {
    if (!version) return std::nullopt;
    std::string cleaned;
    for (char c : common::trim(*version)) {
        // Drops inner blanks as well, so "1.2 beta" becomes "1.2beta". Bytes of non-ASCII
        // characters fall outside the range whether `char` is signed or not.
        if (c < '!' || c > '~') continue;
        cleaned.push_back(c);
        if (cleaned.size() == APP_VERSION_MAX) break;
    }
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

}  // namespace tezgaro::lan_terminals
