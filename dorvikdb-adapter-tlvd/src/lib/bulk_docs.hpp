// The write path: a list of documents written in one write transaction with one commit, one result per
// document in request order. A per-document refusal never stops the others; a store failure fails the whole
// call and nothing of it persists.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace dorvikdb::ops {

std::expected<std::vector<DocResult>, DbError> bulk_docs_body(TlvdShared& shared, std::vector<Document> docs,
                                                              BulkDocsOptions options, uint64_t revs_limit);

}  // namespace dorvikdb::ops
