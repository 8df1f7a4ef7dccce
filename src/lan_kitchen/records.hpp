// Records of the kitchen display registry: `lan-kitchen.json` and the pairing body of a kitchen display.
#pragma once

#include "common/record.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lan_kitchen {

inline constexpr std::string_view FILE_NAME = "lan-kitchen.json";

// One paired kitchen display, stored under its device id. Times are epoch milliseconds.
struct KitchenDeviceRecord {
    std::string name;
    std::string tokenHash;  // SHA-256 of the display's token, 64 lower-case hex digits; never the token
    int64_t pairedAt = 0;
    int64_t lastSeen = 0;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = KitchenDeviceRecord;
        return common::json::record<R>("KitchenDeviceRecord", required("name", &R::name),
                                       required("tokenHash", &R::tokenHash), required("pairedAt", &R::pairedAt),
                                       defaulted("lastSeen", &R::lastSeen));
    }
};

// The body of a kitchen display's pairing request.
struct PairBody {
    std::string code;
    std::optional<std::string> deviceName;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<PairBody>("PairBody", defaulted("code", &PairBody::code),
                                              defaulted("deviceName", &PairBody::deviceName));
    }
};

using Devices = std::map<std::string, KitchenDeviceRecord, std::less<>>;

// The whole of `lan-kitchen.json`.
struct Persisted {
    Devices devices;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<Persisted>("Persisted", required("devices", &Persisted::devices));
    }
};

}  // namespace tezgaro::lan_kitchen
