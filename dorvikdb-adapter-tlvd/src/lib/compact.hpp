// Maintenance writes: compaction drops the bodies of inner revisions and the attachment bytes no remaining
// body names; destroy empties the database in place under a new identity and tells subscribers.
#pragma once

#include "shared.hpp"
#include "dorvikdb/error.hpp"

#include <expected>

namespace dorvikdb::ops {

std::expected<void, DbError> compact_body(TlvdShared& shared);
std::expected<void, DbError> destroy_body(TlvdShared& shared);

}  // namespace dorvikdb::ops
