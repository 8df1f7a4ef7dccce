// The kitchen board: the live tickets of the last day with the status the displays reported, without the
// tickets of checks closed at a table, and with the quantities voided on the check since the ticket printed.
// It only reads, and any failed read fails the whole board.
#pragma once

#include "lan_kitchen/routes/recent_kitchen_docs.hpp"

#include <dorvikdb/error.hpp>
#include <dorvikdb/facade/database.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::lan_kitchen {

inline constexpr int64_t BOARD_DAY_MS = 86'400'000;
inline constexpr int64_t FINISHED_TICKET_SHOWN_MS = 600'000;  // READY and CANCELLED stay this long
inline constexpr size_t BOARD_ROWS_MAX = 1'000;
inline constexpr size_t BOARD_VIEWS_MAX = 200;
inline constexpr uint64_t LIFECYCLE_EVENTS_PER_CHECK = 20;
inline constexpr uint64_t LINE_VOIDS_MAX = 1'000;

using PrinterFilter = std::set<std::string, std::less<>>;
using BoardResult = boost::asio::awaitable<std::expected<std::vector<boost::json::value>, dorvikdb::DbError>>;

// The board for `now`, oldest ticket first; with a filter, only the tickets of those printers (and those
// without a printer).
BoardResult project_kitchen_tickets(dorvikdb::Database database, std::optional<PrinterFilter> filter, int64_t now);
// The same from the tickets and reports `held` keeps between boards (it reads only the changes since the last).
BoardResult project_kitchen_tickets(dorvikdb::Database database, std::shared_ptr<HeldKitchenDocs> held,
                                    std::optional<PrinterFilter> filter, int64_t now);

// The ticket as a display sees it; none when the ticket lacks a member the board needs.
std::optional<boost::json::object> kitchen_ticket_view(const boost::json::value& ticket, std::string_view status,
                                                       std::optional<std::string_view> status_at);

// The live documents under the ids, in id order of the rows; no ids reads nothing.
boost::asio::awaitable<std::expected<std::vector<boost::json::value>, dorvikdb::DbError>> read_docs_by_ids(
    const dorvikdb::Database& database, std::vector<std::string> ids);

}  // namespace tezgaro::lan_kitchen
