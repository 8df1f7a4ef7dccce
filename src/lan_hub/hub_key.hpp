// The identity of a hub: the body of a hand-over and the form in which the hub reports itself.
#pragma once

#include "common/record.hpp"

#include <boost/json/object.hpp>

#include <compare>
#include <cstdint>
#include <string>

namespace tezgaro::lan_hub {

// Ordered by generation, then by device id byte for byte (a proper prefix first); a key is newer than
// another only when it is strictly greater.
struct HubKey {
    uint64_t generation = 0;
    std::string deviceId;

    auto operator<=>(const HubKey&) const = default;
    bool is_newer_than(const HubKey& other) const { return *this > other; }

    // As replies carry it: {"deviceId", "generation"}.
    boost::json::object to_json() const { return {{"generation", generation}, {"deviceId", deviceId}}; }

    static constexpr auto json_record() {
        using namespace common::json::fields;
        // An object only: a hand-over body or a registry member in another shape is refused.
        return common::json::record<HubKey>("HubKey", required("generation", &HubKey::generation),
                                            required("deviceId", &HubKey::deviceId))
            .with(common::json::Form::object);
    }
};

}  // namespace tezgaro::lan_hub
