// Where the hub replicates `alldata` to: the argument `target` of set_remote_sync, and what the cloud
// worker installs.
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

#include <string>

namespace tezgaro::backend {

struct RemoteSyncTarget {
    std::string url;    // the cloud database's address
    std::string token;  // its bearer token; a secret

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = RemoteSyncTarget;
        return common::json::record<R>("RemoteSyncTarget", required("url", &R::url), required("token", &R::token))
            .with(common::json::Overlong::fewer_elements);
    }
};

inline common::json::Read<RemoteSyncTarget> read_remote_sync_target(const boost::json::value& value) {
    return common::json::decode_value<RemoteSyncTarget>(value);
}

}  // namespace tezgaro::backend
