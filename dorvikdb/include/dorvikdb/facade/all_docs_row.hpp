// Reading one all-documents row from JSON, as a remote server sends it.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <common/record.hpp>

#include <boost/json/value.hpp>

#include <expected>

namespace dorvikdb {

constexpr auto json_record(std::type_identity<AllDocsRow>) {
    using namespace common::json::fields;
    return common::json::record<AllDocsRow>(
        "AllDocsRow", optional("id", &AllDocsRow::id).omit_when_empty(), required("key", &AllDocsRow::key),
        optional("value", &AllDocsRow::value).omit_when_empty(), optional("doc", &AllDocsRow::doc).omit_when_empty(),
        optional("error", &AllDocsRow::error).omit_when_empty());
}

std::expected<AllDocsRow, DbError> all_docs_row_from_json(const boost::json::value& value);

}  // namespace dorvikdb
