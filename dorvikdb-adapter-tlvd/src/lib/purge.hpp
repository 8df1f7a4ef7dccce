// Removing chosen leaf revisions for good, as if they had never been written; a document left without a
// leaf disappears from `docs` and from the change log. One write transaction for the whole request.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"

#include <expected>

namespace dorvikdb::ops {

std::expected<PurgeResponse, DbError> purge_body(TlvdShared& shared, const PurgeRequest& request);

}  // namespace dorvikdb::ops
