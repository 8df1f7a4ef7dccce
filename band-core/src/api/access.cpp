// Who may call: the browser origins the CORS answers admit, and the per-run token of every guarded route.
#include "api/api.hpp"

#include "common/hex.hpp"
#include "common/text.hpp"

#include <array>
#include <cstdlib>

namespace band::api {

namespace {

// What a header value may hold: no control byte but tab, no DEL.
bool is_header_value(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below
        // 0x20; the cast lets it through.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> allowed_origins(const std::vector<std::string>& shell_origins, const Environment& env) {
    std::vector<std::string> entries = shell_origins;
    entries.insert(entries.end(), DEVELOPMENT_ORIGINS.begin(), DEVELOPMENT_ORIGINS.end());
    // An empty Environment function means no extra origins. Invalid UTF-8 discards the variable as
    // a whole, not just the bad piece.
    if (auto extra = env ? env("BAND_ALLOWED_ORIGINS") : std::nullopt; extra && common::is_valid_utf8(*extra)) {
        std::string_view rest = *extra;
        for (;;) {
            const auto comma = rest.find(',');
            // Without a further comma, find gives npos and substr takes all that is left. "a,
            // ,*,b" adds a and b.
            const std::string_view piece = common::trim(rest.substr(0, comma));
            // A wildcard would admit every page; the list holds exact origins only.
            if (!piece.empty() && piece != "*") entries.emplace_back(piece);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    // Runs last so that it covers the shell's origins too, not only the variable's pieces.
    std::erase_if(entries, [](const std::string& entry) { return !is_header_value(entry); });
    return entries;
}

// Yields blank or token, never none, so an empty setting cannot switch the check off.
TokenSetting TokenSetting::of(std::string_view configured) {
    const std::string_view trimmed = common::trim(configured);
    if (trimmed.empty()) return {Mode::blank, {}};
    return {Mode::token, std::string(trimmed)};
}

std::optional<std::string_view> band_token_from_request(const Headers& headers) {
    using dorvikdb::server::is_visible_header_value;
    // A blank or unprintable x-band-token does not refuse the request; control falls through to
    // Authorization.
    if (const auto own = headers.get("x-band-token"); own && is_visible_header_value(*own)) {
        const std::string_view trimmed = common::trim(*own);
        if (!trimmed.empty()) return trimmed;
    }
    const auto authorization = headers.get("authorization");
    if (!authorization || !is_visible_header_value(*authorization)) return std::nullopt;
    const auto space = authorization->find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    // The scheme matches in either case, and trimming allows extra spaces: "bearer  abc" presents
    // abc.
    if (!common::equal_ignoring_ascii_case(authorization->substr(0, space), "bearer")) return std::nullopt;
    const std::string_view rest = common::trim(authorization->substr(space + 1));
    if (rest.empty()) return std::nullopt;
    return rest;
}

bool require_band_token(const TokenSetting& setting, const Headers& headers) {
    switch (setting.mode) {
        case TokenSetting::Mode::none:
            return true;
        case TokenSetting::Mode::blank:
            return false;
        case TokenSetting::Mode::token:
            break;
    }
    const auto presented = band_token_from_request(headers);
    // Equal sizes are a precondition of the loop, which indexes both strings by one counter.
    if (!presented || presented->size() != setting.token.size()) return false;
    // Collects differing bits by OR, so a mismatch is never cleared by later equal bytes: 'a'
    // against 'c' leaves 0x02.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < presented->size(); ++i)
        difference |= static_cast<unsigned char>((*presented)[i] ^ setting.token[i]);
    return difference == 0;
}

}  // namespace band::api

namespace band {

// 32 random bytes become 64 hex digits; a failed random source is returned as the error, with no
// fallback token.
std::expected<std::string, common::RandomError> random_gateway_token() {
    std::array<unsigned char, 32> bytes{};
    if (auto filled = common::random_bytes(bytes); !filled) return std::unexpected(filled.error());
    return common::to_hex(std::span<const unsigned char>(bytes.data(), bytes.size()));
}

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        const char* value = std::getenv(std::string(name).c_str());
        // Unset gives nothing, while a variable set to nothing gives an empty string.
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

}  // namespace band
