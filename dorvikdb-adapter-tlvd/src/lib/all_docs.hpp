// Listing documents by id: a range of ids in id order, one id, or a given list of ids, with the winning
// revision of each and, on request, its body.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"

#include <expected>

namespace dorvikdb::ops {

std::expected<AllDocsResponse, DbError> all_docs_body(const TlvdShared& shared, const AllDocsOptions& options);
// The documents the store holds, deleted ones too: the rows a listing of them all walks.
std::expected<uint64_t, DbError> stored_docs_body(const TlvdShared& shared);

}  // namespace dorvikdb::ops
