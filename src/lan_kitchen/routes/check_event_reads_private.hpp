// The check events one board reads, for the checks of its tickets: their opening, closing and reopening, then the
// voids of its shown tickets' checks.
#pragma once

#include <dorvikdb/error.hpp>
#include <dorvikdb/facade/database.hpp>

#include <pos_guard/guard.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tezgaro::lan_kitchen {

using CheckEventDocs = std::vector<const boost::json::value*>;

// Where the guard's check-day index lists the checks' events, they are read once for all of a board's finds
// (a later find's checks are among the first's), and a check id is matched by a lookup in the set, not by the
// selector's `$in` over hundreds of ids. A store without the guard, a check without an id (the index keeps
// none) or a find a query index serves gets the find itself. The documents live as long as the reader.
class CheckEventReader {
public:
    explicit CheckEventReader(const dorvikdb::Database& database);

    // The matches of `selector` with its `aggregateId` among `checks` added, at most `limit`, in the find's order.
    boost::asio::awaitable<std::expected<CheckEventDocs, dorvikdb::DbError>> find(
        boost::json::object selector, uint64_t limit, const std::set<std::string, std::less<>>& checks);
    // The live documents under the ids, in the ids' order, as a read of them gives them: those among the events
    // read for the finds are taken from there, only the others are read.
    boost::asio::awaitable<std::expected<CheckEventDocs, dorvikdb::DbError>> docs_by_ids(std::vector<std::string> ids);

private:
    const dorvikdb::Database& database_;
    std::shared_ptr<pos_guard::PosGuard> guard_;
    std::set<std::string, std::less<>> read_for_;  // the checks whose events `candidates_` holds
    const std::vector<boost::json::value>* candidates_ = nullptr;
    std::unordered_map<std::string_view, const boost::json::value*> candidate_ids_;  // of `candidates_`, once asked
    std::vector<std::unique_ptr<std::vector<boost::json::value>>> held_;             // every read's documents
};

}  // namespace tezgaro::lan_kitchen
