// A JSON request body read as a record of fixed shape: the content type and the JSON itself are checked as for
// every JSON body, then the record's field table reads the text, so that its refusals carry positions.
#pragma once

#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"

#include <common/json_deep.hpp>
#include <common/record.hpp>
#include <common/try.hpp>

namespace dorvikdb::server {

template <class T>
boost::asio::awaitable<std::expected<T, Reply>> record_body_extractor(const Request& request, const Context& context) {
    CO_TRY_ASSIGN(value, co_await json_body_extractor(request, context));
    // Bodies deeper than the reader's own limit were decoded on a large-stack thread; read those from the value.
    auto record = common::json::measure_depth(request.body) <= common::json::DEFAULT_DEPTH
        ? common::json::decode<T>(request.body, common::json::UNLIMITED_DEPTH)
        : common::json::decode_value<T>(value, common::json::UNLIMITED_DEPTH);
    if (!record) co_return std::unexpected(db_error_response(DbError::bad_request(record.error().text())));
    co_return std::move(*record);
}

}  // namespace dorvikdb::server
