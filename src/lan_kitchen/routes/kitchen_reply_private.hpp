// The kitchen endpoints' JSON answers: never stored by a cache, since they carry tokens and live state.
#pragma once

#include "lan_hub/hub_error.hpp"
#include "lan_kitchen/device_pairing.hpp"

#include <dorvikdb/server/http.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tezgaro::lan_kitchen {

// The value as JSON with `Cache-Control: no-store`; a status outside 100 to 999 becomes 500.
dorvikdb::server::Reply kitchen_json_reply(unsigned status, const boost::json::value& value);
// The same reply over JSON text the caller wrote.
dorvikdb::server::Reply kitchen_json_text_reply(unsigned status, std::string text);
dorvikdb::server::Reply kitchen_json_reply(const KitchenReply& reply);
// {"error", "reason"} of the hub's row, `reason_tail` after the row's reason.
dorvikdb::server::Reply kitchen_error_reply(lan_hub::HubError kind, std::string_view reason_tail = {});

}  // namespace tezgaro::lan_kitchen
