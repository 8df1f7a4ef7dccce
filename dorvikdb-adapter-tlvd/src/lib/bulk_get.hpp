// The two reads that moving revisions between databases rests on: named revisions of many documents with
// their history and attachment bodies, and which named revisions this database lacks.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"

#include <expected>
#include <vector>

namespace dorvikdb::ops {

std::expected<BulkGetResponse, DbError> bulk_get_body(const TlvdShared& shared, const std::vector<BulkGetItem>& items);
std::expected<RevsDiffResponse, DbError> revs_diff_body(const TlvdShared& shared, const RevsDiffRequest& request);

}  // namespace dorvikdb::ops
