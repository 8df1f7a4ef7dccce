// Replies of the cloud platform that the cloud link reads: the replication grant, the heartbeat reply and the
// error body. Only read; what the link demands of the values beyond their kinds is the link's own.
#pragma once

#include "common/record.hpp"
#include "lan_terminals/records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::cloud {

// The reply of devices/me/couch-token. Empty texts read; the link refuses them itself.
struct CouchTokenGrant {
    std::string token;  // a secret
    std::string expiresAt;
    std::string dbName;
    std::string url;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = CouchTokenGrant;
        return common::json::record<R>("CouchTokenGrant", required("token", &R::token),
                                       required("expiresAt", &R::expiresAt), required("dbName", &R::dbName),
                                       required("url", &R::url));
    }
};

// The reply of devices/me/heartbeat: absent or null is no list (the registry keeps its own), [] an empty one.
struct HeartbeatResponse {
    std::optional<std::vector<lan_terminals::RegisteredSatellite>> satellites;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<HeartbeatResponse>("HeartbeatResponse",
                                                       defaulted("satellites", &HeartbeatResponse::satellites));
    }
};

// The body of a failed platform request; `type` is a URI whose last segment names the problem.
struct ProblemBody {
    std::optional<std::string> type;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<ProblemBody>("ProblemBody", optional("type", &ProblemBody::type));
    }
};

}  // namespace tezgaro::primary_workers::cloud
