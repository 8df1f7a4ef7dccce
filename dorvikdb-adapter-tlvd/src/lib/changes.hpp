// Reading the change sequence after a given sequence: one row per changed document, at its latest change,
// from one snapshot of the store.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"

#include <expected>

namespace dorvikdb::ops {

std::expected<ChangesResponse, DbError> changes_body(const TlvdShared& shared, const ChangesQuery& query);

}  // namespace dorvikdb::ops
