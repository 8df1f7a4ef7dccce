// Listing documents by id: a range of ids in id order, one id, or a given list of ids, with the winning
// revision of each and, on request, its body.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"

#include <expected>

namespace dorvikdb::ops {

std::expected<AllDocsResponse, DbError> all_docs_body(const TlvdShared& shared, const AllDocsOptions& options);

}  // namespace dorvikdb::ops
