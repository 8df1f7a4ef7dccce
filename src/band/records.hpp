// The wristband gateway's reply to a waiter call, read by the band bridge.
#pragma once

#include "common/record.hpp"

#include <optional>
#include <string>

namespace tezgaro::band {

struct BandCallResult {
    bool ok = false;
    std::optional<std::string> result;  // "accepted", "muted" or "timeout", as the gateway reports it
    std::optional<std::string> accepted_by;
    std::optional<std::string> error;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = BandCallResult;
        return common::json::record<R>("BandCallResult", required("ok", &R::ok), defaulted("result", &R::result),
                                       defaulted("accepted_by", &R::accepted_by), defaulted("error", &R::error));
    }
};

}  // namespace tezgaro::band
