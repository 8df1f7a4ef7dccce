// The write path: a list of documents written in one write transaction with one commit, one result per
// document in request order. A per-document refusal never stops the others; a store failure fails the whole
// call and nothing of it persists.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"
#include "write_queue.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace dorvikdb::ops {

// Whether a write takes its requests' documents, or reads them where they are and leaves them as they were
// (a grouped attempt, after whose failure each request is written again alone from the same documents).
enum class DocUse { taken, kept };

std::expected<std::vector<DocResult>, DbError> bulk_docs_body(TlvdShared& shared, std::vector<Document> docs,
                                                              BulkDocsOptions options, uint64_t revs_limit);
// Several requests of the same options written one after another in one transaction with one commit: each
// request's results are what it would have had alone, run after the ones before it. A store failure fails
// them all and nothing of them persists.
std::expected<std::vector<std::vector<DocResult>>, DbError> bulk_docs_group_body(TlvdShared& shared,
                                                                                 const std::vector<QueuedWrite*>& group,
                                                                                 DocUse use);

}  // namespace dorvikdb::ops
