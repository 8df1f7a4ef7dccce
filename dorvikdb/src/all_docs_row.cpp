/*
 * Decodes a row through the record description in its header and turns a decoding failure into a
 * DbError with the same message.
 */
#include "dorvikdb/facade/all_docs_row.hpp"

namespace dorvikdb {

std::expected<AllDocsRow, DbError> all_docs_row_from_json(const boost::json::value& value) {
    auto row = common::json::decode_value<AllDocsRow>(value);
    if (!row) return std::unexpected(DbError::json(row.error().message));
    return std::move(*row);
}

}  // namespace dorvikdb
