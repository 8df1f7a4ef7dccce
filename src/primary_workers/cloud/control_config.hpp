// The cloud link's settings: the argument `config` of configure_primary_cloud, published to the Cloud worker.
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace tezgaro::primary_workers::cloud {

struct CloudControlConfig {
    std::string baseUrl;      // the cloud platform's base address
    std::string deviceToken;  // a secret
    std::string locationId;
    std::optional<std::string> appVersion;
    bool canSync = true;  // absent is true; null is refused

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = CloudControlConfig;
        return common::json::record<R>("CloudControlConfig", required("baseUrl", &R::baseUrl),
                                       required("deviceToken", &R::deviceToken), required("locationId", &R::locationId),
                                       defaulted("appVersion", &R::appVersion), defaulted("canSync", &R::canSync, true))
            .with(common::json::Overlong::fewer_elements);
    }
};

inline common::json::Read<CloudControlConfig> read_cloud_control_config(const boost::json::value& value) {
    return common::json::decode_value<CloudControlConfig>(value);
}

}  // namespace tezgaro::primary_workers::cloud
