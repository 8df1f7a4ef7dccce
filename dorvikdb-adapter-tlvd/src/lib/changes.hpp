// Reading the change sequence after a given sequence: one row per changed document, at its latest change,
// from one snapshot of the store.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"

#include <cstdint>
#include <expected>

namespace dorvikdb::ops {

std::expected<ChangesResponse, DbError> changes_body(const TlvdShared& shared, const ChangesQuery& query);
// The change log's length and its first and last sequences (0 for an empty log), read without walking it.
struct ChangeLogEnds {
    uint64_t rows = 0;
    uint64_t least = 0;
    uint64_t greatest = 0;
};
std::expected<ChangeLogEnds, DbError> change_log_ends_body(const TlvdShared& shared);
// The entries changes_body would read for the range, counted by their keys alone.
std::expected<uint64_t, DbError> count_changes_body(const TlvdShared& shared, const ChangesCountQuery& query);

}  // namespace dorvikdb::ops
