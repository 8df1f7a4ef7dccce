// The printer names a kitchen display may filter its board by: those of the till's newest "Printers" settings.
#pragma once

#include "lan_kitchen/routes/kitchen_state.hpp"

#include <dorvikdb/error.hpp>
#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/server/http.hpp>

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

namespace tezgaro::lan_kitchen {

// The non-empty text names of the saved printers in their order, duplicates kept; none saved: empty.
boost::asio::awaitable<std::expected<std::vector<std::string>, dorvikdb::DbError>> load_printer_names(
    const dorvikdb::Database& database);

// GET /_tezgaro/kitchen/printers.
boost::asio::awaitable<dorvikdb::server::Reply> kitchen_printers(const KitchenState& state,
                                                                 const dorvikdb::server::Request& request);

}  // namespace tezgaro::lan_kitchen
