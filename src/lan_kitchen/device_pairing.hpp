// A kitchen display's exchange of the pairing code for a device token, and the token check of every later
// request. Both run on a registry the caller holds locked; the token is handed out once and kept only as its
// digest, and neither a token nor a code ever reaches a log line or an error text.
#pragma once

#include "lan_hub/hub_error.hpp"
#include "lan_kitchen/kitchen_registry.hpp"
#include "lan_kitchen/records.hpp"

#include <dorvikdb/server/http.hpp>

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lan_kitchen {

inline constexpr size_t KITCHEN_DEVICES_MAX = 16;
inline constexpr size_t KITCHEN_PAIR_BODY_LIMIT = 16'384;
inline constexpr size_t KITCHEN_DEVICE_NAME_MAX = 60;  // Unicode scalar values
inline constexpr std::string_view DEFAULT_KITCHEN_DEVICE_NAME = "Mutfak ekranı";
inline constexpr std::string_view KITCHEN_DEVICE_ID_PREFIX = "kds-lan-";

// A status with the JSON object to answer with.
struct KitchenReply {
    boost::json::object body;
    uint16_t status = 200;
};

// {"error", "reason"} of the hub's error row; `reason_tail` follows the row's reason.
KitchenReply kitchen_refusal(lan_hub::HubError kind, std::string_view reason_tail = {});

// The code as typed, made comparable with the stored one: white space, "-" and "_" dropped, upper-cased. Only
// characters whose whole upper case is ASCII can still match, so those few are mapped and any other
// non-ASCII character is kept as it is (and fails the comparison).
std::string normalize_pairing_code(std::string_view typed);

// Equal length and equal bytes, looking at every byte whatever the first difference.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// The name a display is stored under: trimmed, cut to its first 60 characters, the default when blank.
std::string kitchen_device_name(const std::optional<std::string>& given);

// The pairing body, or none for one that is missing, too long, not JSON, not an object or of the wrong types.
std::optional<PairBody> read_pair_body(std::optional<std::string_view> body);

// Counts the attempt, checks the code and pairs a new display: 200 {deviceId, token} or the refusal.
KitchenReply pair_kitchen_device(KitchenRegistry& registry, const PairBody& body, std::string_view client_key,
                                 int64_t now);

struct AuthenticatedDevice {
    std::string id;
    std::string name;
};

// The token of an `Authorization: Device <token>` header, or none when the header is unusable.
std::optional<std::string_view> device_token(const dorvikdb::server::Headers& headers);

// The display holding that token, its `lastSeen` moved to now (saved when due); none for an unknown token.
std::optional<AuthenticatedDevice> authenticate_device(KitchenRegistry& registry, std::string_view token,
                                                       int64_t now);

// Removes the display and saves; false when there is none of that id.
bool remove_kitchen_device(KitchenRegistry& registry, std::string_view device_id, int64_t now);

}  // namespace tezgaro::lan_kitchen
