// A kitchen display's poll of its board: the device check, the printer filter of the query, the weak tag with
// its 304, the cache of computed boards, and the board itself.
#pragma once

#include "lan_kitchen/routes/kitchen_state.hpp"
#include "lan_kitchen/routes/ticket_projection.hpp"

#include <dorvikdb/server/http.hpp>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

namespace tezgaro::lan_kitchen {

// The names of the first "printers=" piece of the raw query, "+" a blank, then percent-decoded, split at ",",
// trimmed, empties dropped; none for no parameter, a malformed value or no name at all.
std::optional<PrinterFilter> parse_printer_filter(std::string_view raw_query);

// Whether `If-None-Match` names the tag exactly (its W/ and quotes included); a header with bytes other than
// visible ASCII, blanks and tabs names nothing.
bool if_none_match_names(std::optional<std::string_view> header, std::string_view tag);

// GET /_tezgaro/kitchen/tickets.
boost::asio::awaitable<dorvikdb::server::Reply> kitchen_ticket_feed(const KitchenState& state,
                                                                    const dorvikdb::server::Request& request);

// The 503 of a failed read, logged as the read's error.
dorvikdb::server::Reply kitchen_data_unavailable(const dorvikdb::DbError& error);

}  // namespace tezgaro::lan_kitchen
