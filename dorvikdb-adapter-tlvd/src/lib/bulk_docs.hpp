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
// Several requests of the same options written one after another in one transaction with one commit: each
// request's results are what it would have had alone, run after the ones before it. A store failure fails
// them all and nothing of them persists.
std::expected<std::vector<std::vector<DocResult>>, DbError> bulk_docs_group_body(
    TlvdShared& shared, std::vector<std::vector<Document>> requests, BulkDocsOptions options, uint64_t revs_limit);

}  // namespace dorvikdb::ops
