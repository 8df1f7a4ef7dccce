/*
 * Answers a request for fresh ids with a JSON object holding an array of random hex strings, as
 * many as the query asks for up to a fixed cap. A query that cannot be read is turned down with a
 * plain-text 400 reply before any id is made.
 */
#include "dorvikdb/server/errors.hpp"
#include "extract/query.hpp"
#include "routes/handlers.hpp"

#include <common/random.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

namespace dorvikdb::server::routes {

namespace {

constexpr uint64_t MAX_UUIDS = 1000;

}  // namespace

Reply query_refusal(std::string reason) { return text_reply(400, std::move(reason)); }

awaitable<Reply> get_uuids(Request& request, Context&) {
    auto params = from_query<UuidsParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    boost::json::array uuids;
    // A count above the cap is cut without an error: 5000 gives 1000 ids, and 0 gives an empty
    // array.
    for (uint64_t n = std::min(params->count, MAX_UUIDS); n > 0; --n) {
        // Ids from a failed random source could collide: none is given out.
        auto id = common::random_uuid_hex();
        if (!id) co_return db_error_response(DbError::database(id.error().message));
        uuids.emplace_back(std::move(*id));
    }
    co_return json_reply(200, boost::json::object{{"uuids", std::move(uuids)}});
}

}  // namespace dorvikdb::server::routes
