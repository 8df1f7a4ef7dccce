/*
 * Pairs kitchen displays with the hub and recognises them afterwards. A request body is read into
 * a `PairBody`, its code is normalized and compared with the registry's live one, and a match is
 * exchanged for a random token of which the registry keeps only the SHA-256 digest. Later requests
 * bring that token in a header; it is hashed again and looked up among the stored digests. Every
 * change goes through the registry, which also does the saving.
 */
#include "lan_kitchen/device_pairing.hpp"

#include "common/hex.hpp"
#include "common/json.hpp"
#include "common/random.hpp"
#include "common/record.hpp"
#include "common/text.hpp"

#include <array>
#include <cstdint>

namespace tezgaro::lan_kitchen {

namespace {

// The characters outside ASCII whose full upper case is ASCII only; every other one upper-cases to something
// with non-ASCII bytes, which no code holds.
struct AsciiUpperCase {
    uint32_t code_point;
    std::string_view upper;
};
// An entry may yield several letters: the single character U+FB03 becomes "FFI".
constexpr AsciiUpperCase ASCII_UPPER_CASES[] = {
    {0x00DF, "SS"},  {0x0131, "I"},   {0x017F, "S"},  {0xFB00, "FF"}, {0xFB01, "FI"},
    {0xFB02, "FL"},  {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"},
};

// Strips the UTF-8 marker bits and joins the rest. For U+017F, bytes C5 BF, that is 5 << 6 plus
// 0x3F, which gives 0x17F. The sequence must not be empty, and its continuation bytes are not
// checked here.
uint32_t decode_scalar(std::string_view sequence) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(sequence[i])); };
    switch (sequence.size()) {
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    default: return byte(0);
    }
}

void append_upper(std::string& out, std::string_view sequence) {
    if (sequence.size() == 1) {
        const char c = sequence[0];
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        return;
    }
    const uint32_t code_point = decode_scalar(sequence);
    for (const auto& [from, upper] : ASCII_UPPER_CASES) {
        if (from == code_point) {
            out.append(upper);
            return;
        }
    }
    out.append(sequence);
}

template <size_t N>
bool draw(std::array<unsigned char, N>& bytes) {
    return common::random_bytes(bytes).has_value();
}

}  // namespace

KitchenReply kitchen_refusal(lan_hub::HubError kind, std::string_view reason_tail) {
    const auto& row = lan_hub::hub_error_row(kind);
    std::string reason(row.reason);
    reason.append(reason_tail);
    return {.body = {{"error", row.name}, {"reason", std::move(reason)}}, .status = row.http_status};
}

std::string normalize_pairing_code(std::string_view typed) {
    std::string out;
    for (size_t i = 0; i < typed.size();) {
        // At least one byte is taken each round, so a reported length of 0 cannot stall the loop.
        const size_t length = std::max<size_t>(common::utf8_sequence_length(typed, i), 1);
        const std::string_view sequence = typed.substr(i, length);
        i += length;
        // Trimming a single character to nothing is the white space test. "abcd-23 45" comes out
        // as "ABCD2345".
        if (sequence == "-" || sequence == "_" || common::trim(sequence).empty()) continue;
        append_upper(out, sequence);
    }
    return out;
}

// Differing bits are gathered with OR instead of returning early, so one mismatch anywhere leaves
// `difference` non-zero. Only a difference in length ends the comparison at once.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string kitchen_device_name(const std::optional<std::string>& given) {
    const std::string_view trimmed = given ? common::trim(*given) : std::string_view{};
    if (trimmed.empty()) return std::string(DEFAULT_KITCHEN_DEVICE_NAME);
    // `end` counts bytes while `scalars` counts characters, so the cut falls between characters: a
    // name of 70 "ş" keeps 60 of them, 120 bytes.
    size_t end = 0;
    for (size_t scalars = 0; end < trimmed.size() && scalars < KITCHEN_DEVICE_NAME_MAX; ++scalars)
        end += std::max<size_t>(common::utf8_sequence_length(trimmed, end), 1);
    return std::string(trimmed.substr(0, end));
}

std::optional<PairBody> read_pair_body(std::optional<std::string_view> body) {
    // A body of exactly 16,384 bytes is still read; the size is checked before any parsing.
    if (!body || body->size() > KITCHEN_PAIR_BODY_LIMIT) return std::nullopt;
    // The record reader also takes an array for an object; a pairing body is an object.
    const auto parsed = common::json::parse(*body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto decoded = common::json::decode<PairBody>(*body);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

KitchenReply pair_kitchen_device(KitchenRegistry& registry, const PairBody& body, std::string_view client_key,
                                 int64_t now) {
    // Comes before the code check, so wrong guesses use up the client's allowance too.
    if (!registry.pairing_attempts().admit(client_key, now))
        return kitchen_refusal(lan_hub::HubError::KitchenPairingRateLimited);
    const std::optional<KitchenPairingCode>& active = registry.pairing_code();
    // A missing, an expired and a wrong code all get the same refusal, so the caller cannot tell
    // which it was.
    const bool matches = active.has_value() && active->is_valid_at(now) &&
                         equal_in_constant_time(normalize_pairing_code(body.code), active->code);
    if (!matches) return kitchen_refusal(lan_hub::HubError::KitchenCodeInvalid);
    // Checked after the code, so only a caller who knows the code learns that the hub is full. The
    // code is not used up and works again once a display is removed.
    if (registry.devices().size() >= KITCHEN_DEVICES_MAX) return kitchen_refusal(lan_hub::HubError::KitchenDeviceLimit);

    std::array<unsigned char, 32> token_bytes{};
    std::array<unsigned char, 8> id_bytes{};
    // Both draws come before the first change to the registry, so a failed random source leaves
    // the code and the devices untouched.
    if (!draw(token_bytes) || !draw(id_bytes)) return kitchen_refusal(lan_hub::HubError::KitchenTokenUnavailable);
    // 32 bytes give a token of 64 hex digits; the id gets 16 after its prefix.
    std::string token = common::to_hex(token_bytes);
    std::string id = std::string(KITCHEN_DEVICE_ID_PREFIX) + common::to_hex(id_bytes);

    registry.clear_pairing_code();
    registry.devices().insert_or_assign(id, KitchenDeviceRecord{.name = kitchen_device_name(body.deviceName),
                                                                .tokenHash = common::sha256_hex(token),
                                                                .pairedAt = now,
                                                                .lastSeen = now});
    // A failed write is only logged, so the display is still paired in memory and gets its token.
    registry.save(now);
    return {.body = {{"deviceId", std::move(id)}, {"token", std::move(token)}}};
}

std::optional<std::string_view> device_token(const dorvikdb::server::Headers& headers) {
    constexpr std::string_view SCHEME = "Device ";
    const std::optional<std::string_view> value = headers.get("Authorization");
    if (!value) return std::nullopt;
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        // Anything but tab and printable ASCII makes the whole header unusable.
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    // The scheme is matched with its exact case and the space after it, so "device abc" is
    // refused.
    if (value->size() <= 6 || !value->starts_with(SCHEME)) return std::nullopt;
    const std::string_view token = common::trim(value->substr(SCHEME.size()));
    if (token.empty()) return std::nullopt;
    return token;
}

// The given token is hashed once and its digest compared with each record until one matches; the
// token itself is not stored.
std::optional<AuthenticatedDevice> authenticate_device(KitchenRegistry& registry, std::string_view token,
                                                       int64_t now) {
    const std::string digest = common::sha256_hex(token);
    for (const auto& [id, record] : registry.devices()) {
        if (!equal_in_constant_time(digest, record.tokenHash)) continue;
        // The result holds copies, so it stays usable after the caller releases the registry's
        // lock, even if the device is then removed.
        AuthenticatedDevice device{.id = id, .name = record.name};
        registry.mark_seen(device.id, now);
        return device;
    }
    return std::nullopt;
}

bool remove_kitchen_device(KitchenRegistry& registry, std::string_view device_id, int64_t now) {
    const auto found = registry.devices().find(device_id);
    if (found == registry.devices().end()) return false;
    // The token's digest goes with the record, so the display's next request no longer
    // authenticates.
    registry.devices().erase(found);
    registry.save(now);
    return true;
}

}  // namespace tezgaro::lan_kitchen
