// Records of the satellite registry: `lan-terminals.json` (the paired terminals and the satellites registered
// for the site on the cloud platform) and the pairing and check-in body a satellite sends.
#pragma once

#include "common/record.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::lan_terminals {

inline constexpr std::string_view FILE_NAME = "lan-terminals.json";

// One paired satellite register, stored under its terminal id. Times are epoch milliseconds.
struct TerminalRecord {
    std::string keyHash;  // SHA-256 of the pairing key, 64 lower-case hex digits; never the key
    int64_t lastSeen = 0;
    int64_t pairedAt = 0;
    std::string name;
    std::optional<std::string> deviceId;    // written as null when unknown
    std::optional<std::string> appVersion;  // left out when unknown

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = TerminalRecord;
        return common::json::record<R>("TerminalRecord", required("keyHash", &R::keyHash),
                                       required("lastSeen", &R::lastSeen), defaulted("pairedAt", &R::pairedAt),
                                       defaulted("name", &R::name), defaulted("deviceId", &R::deviceId),
                                       defaulted("appVersion", &R::appVersion).omit_when_empty());
    }
};

// A satellite registered for the site on the cloud platform; also the element of the heartbeat reply's list.
struct RegisteredSatellite {
    std::string deviceId;
    std::string name;
    std::string tokenHash;  // SHA-256 of the device token, as the sender gives it

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = RegisteredSatellite;
        return common::json::record<R>("RegisteredSatellite", required("deviceId", &R::deviceId),
                                       required("name", &R::name), required("tokenHash", &R::tokenHash));
    }
};

// The body of a pairing or check-in; an empty object is a valid body.
struct PairAndCheckInBody {
    std::string terminalId;
    std::optional<std::string> name;
    std::optional<std::string> deviceToken;  // a secret
    std::optional<std::string> appVersion;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = PairAndCheckInBody;
        return common::json::record<R>("PairAndCheckInBody", defaulted("terminalId", &R::terminalId),
                                       defaulted("name", &R::name), defaulted("deviceToken", &R::deviceToken),
                                       defaulted("appVersion", &R::appVersion));
    }
};

using Terminals = std::map<std::string, TerminalRecord, std::less<>>;

// The whole of `lan-terminals.json`. No list (absent or null) and an empty list are different states, and both
// survive a write: null and [].
struct Persisted {
    Terminals terminals;
    std::optional<std::vector<RegisteredSatellite>> registered;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<Persisted>("Persisted", required("terminals", &Persisted::terminals),
                                               defaulted("registered", &Persisted::registered));
    }
};

}  // namespace tezgaro::lan_terminals
