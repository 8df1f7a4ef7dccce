/*
 * Finds a hub error's row by searching the table and turns it into a JSON reply with the row's
 * status, code and reason. A kind without a row is reported on stderr and ends the process.
 */
#include "lan_hub/hub_error.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tezgaro::lan_hub {

const HubErrorRow& hub_error_row(HubError kind) {
    const auto* row = std::ranges::find(HUB_ERRORS, kind, &HubErrorRow::kind);
    if (row == HUB_ERRORS.end()) {
        std::fprintf(stderr, "hub error %d has no row in HUB_ERRORS\n", static_cast<int>(kind));
        std::abort();
    }
    return *row;
}

dorvikdb::server::Reply hub_error_reply(HubError kind) {
    const HubErrorRow& row = hub_error_row(kind);
    return dorvikdb::server::json_reply(row.status, boost::json::object{{"error", row.code}, {"reason", row.reason}});
}

}  // namespace tezgaro::lan_hub
