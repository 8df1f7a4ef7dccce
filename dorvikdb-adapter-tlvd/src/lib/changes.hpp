// Reading the change sequence after a given sequence: one row per changed document, at its latest change,
// from one snapshot of the store.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"

#include <cstdint>
#include <expected>

namespace dorvikdb::ops {

std::expected<ChangesResponse, DbError> changes_body(const TlvdShared& shared, const ChangesQuery& query);
// The last sequence the change log holds, 0 for an empty log.
std::expected<uint64_t, DbError> last_change_seq_body(const TlvdShared& shared);
// The entries changes_body would read for the range, counted by their keys alone.
std::expected<uint64_t, DbError> count_changes_body(const TlvdShared& shared, const ChangesCountQuery& query);

}  // namespace dorvikdb::ops
