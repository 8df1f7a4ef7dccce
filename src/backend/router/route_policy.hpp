// Who may call a row of the hub's table, kept in the row's own policy field: the security layer decides on the
// row the router matched, so a path no row serves has no policy and stays closed to the LAN and to keyless callers.
#pragma once

#include <dorvikdb/server/router.hpp>

#include <cstdint>

namespace tezgaro::backend {

enum class LanClass : std::uint8_t {
    loopback_only = 0,  // the till's own machine (with the secret or a paired key); every untagged row
    keyed,              // a LAN caller with a paired key too
    surface,            // a LAN caller with a paired key, when the decoded path meets the row's condition
    public_,            // anyone, without a key
};

// What the decoded path of a `surface` row must look like.
enum class LanCondition : std::uint8_t {
    none = 0,
    database,        // its first segment is "alldata"
    document,        // "alldata", then one id: not beginning with "_", not "." or ".."
    attachment,      // a document's id as above, then plain segments
    local_document,  // "alldata", "_local", an id (not ".", ".." or "pos-guard-…"), further plain segments
    relayed_kind,    // a telemetry kind the relay forwards
};

struct HubPolicy {
    LanClass lan = LanClass::loopback_only;
    LanCondition condition = LanCondition::none;
    // A HEAD request, which the router serves with this GET row, is let through as the GET is.
    bool head_too = false;
};

constexpr dorvikdb::server::RoutePolicy encode_policy(HubPolicy policy) {
    return static_cast<dorvikdb::server::RoutePolicy>(static_cast<unsigned>(policy.lan) |
                                                      (static_cast<unsigned>(policy.condition) << 4U) |
                                                      (policy.head_too ? 1U << 12U : 0U));
}

constexpr HubPolicy decode_policy(dorvikdb::server::RoutePolicy policy) {
    return {.lan = static_cast<LanClass>(policy & 0xFU),
            .condition = static_cast<LanCondition>((policy >> 4U) & 0xFFU),
            .head_too = (policy & (1U << 12U)) != 0};
}

inline HubPolicy policy_of(const dorvikdb::server::Route& route) { return decode_policy(route.policy); }

}  // namespace tezgaro::backend
